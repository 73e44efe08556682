// Building blocks of the one-electron Hessian stage: the nuclear-repulsion term
// against its closed form, and the first-order overlap, kinetic and field
// matrices of a batch against Richardson differences of the one-electron
// integrals, the basis moving with each atom.
#include "../gradient/grad_fixture.hpp"
#include "hess_fixture.hpp"

#include "core/text.hpp"

#include "core/errors.hpp"
#include "hessian/hess1e.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <cmath>
#include <vector>

namespace {

using i64 = std::int64_t;
namespace fs = std::filesystem;

// Tests of the nuclear-repulsion term on small hand-made tables. The array behind a table is a
// member so that it outlives the call that fills it, and the next call of table reuses it, so each
// table is used up before another is made.
class HessNuc : public hesstest::HessTest {
protected:
    // A nuclear table of the centres (charge, x, y, z).
    zam::NucTable table(const std::vector<std::array<double, 4>>& centres)
    {
        // Starting from zero leaves every entry of a record other than charge and position at
        // zero, whatever an earlier table held.
        words.assign(centres.size() * zam::nuc_record_words, 0.0);
        const zam::NucTable nuc(words);
        for (std::size_t k = 0; k < centres.size(); ++k) {
            // Centres are numbered from 1 in the table, from 0 in the list.
            nuc.set_charge(i64(k + 1), centres[k][0]);
            nuc.set_xyz(i64(k + 1), std::array<double, 3>{centres[k][1], centres[k][2], centres[k][3]});
        }
        return nuc;
    }
    std::vector<double> words;
};

// For two unit charges a distance R apart along z the second derivatives are 2/R^3 along the axis
// and -1/R^3 across it. With R = 1.4, R^3 is 2.744, which gives 0.728863 and -0.364431; the block
// between the two atoms has the opposite signs.
TEST_F(HessNuc, HydrogenMoleculeAndItsEdges)
{
    // ndum1 counts the centres that follow the real atoms in the table; here there are none.
    zam::setival("ndum1", 0);
    std::vector<double> H(36, 0.0);
    zam::hessnuc(2, table({{1, 0, 0, 0}, {1, 0, 0, 1.4}}), H);
    // Storage is by columns, with coordinate 3 * (atom - 1) + direction counted from 0, so h(2, 5)
    // is z of atom 1 against z of atom 2.
    const auto h = [&](i64 r, i64 c) { return H[std::size_t(r + 6 * c)]; };
    EXPECT_NEAR(h(2, 2), 0.728863, 5e-7);  // z1 z1: 2/R^3
    EXPECT_NEAR(h(0, 0), -0.364431, 5e-7); // x1 x1: -1/R^3
    EXPECT_NEAR(h(2, 5), -0.728863, 5e-7); // z1 z2
    EXPECT_NEAR(h(5, 5), 0.728863, 5e-7);
    EXPECT_DOUBLE_EQ(h(2, 2), 2.0 / (1.4 * 1.4 * 1.4));
    // Only the upper triangle is filled: h(5, 2), the mirror of the nonzero h(2, 5), must still
    // hold its initial zero.
    for (i64 c = 0; c < 6; ++c)
        for (i64 r = c + 1; r < 6; ++r)
            EXPECT_EQ(h(r, c), 0.0) << r << " " << c;
    // One atom adds nothing.
    std::vector<double> one(9, 0.0);
    zam::hessnuc(1, table({{8, 0.1, 0.2, 0.3}}), one);
    for (const double x : one)
        EXPECT_EQ(x, 0.0);
    // A ghost on an atom and a point charge: the ghost adds nothing (no
    // NaN), the charge adds to the diagonal blocks only.
    zam::setival("ndum1", 2);
    std::vector<double> with(36, 0.0);
    // The ghost lies exactly on atom 1, at distance zero, so it has to be passed over before any
    // division by the distance. The atom count stays 2, so the result stays 6 x 6.
    zam::hessnuc(2, table({{1, 0, 0, 0}, {1, 0, 0, 1.4}, {0, 0, 0, 0}, {0.5, 3, 0, 0}}), with);
    std::vector<double> charge(36, 0.0);
    zam::setival("ndum1", 1);
    zam::hessnuc(2, table({{1, 0, 0, 0}, {1, 0, 0, 1.4}, {0.5, 3, 0, 0}}), charge);
    // The two runs differ only by the ghost, hence exact equality. A NaN would fail here too,
    // since it never equals itself.
    EXPECT_EQ(with, charge);
    for (std::size_t k = 0; k < 36; ++k)
        EXPECT_TRUE(std::isfinite(with[k]));
    // The block between atoms 1 and 2 depends on that pair alone, so it stays the same to the last
    // bit.
    for (i64 r = 0; r < 3; ++r)
        for (i64 c = 3; c < 6; ++c)
            EXPECT_EQ(with[std::size_t(r + 6 * c)], H[std::size_t(r + 6 * c)]);
    // The charge of 0.5 at x = 3 adds 2 * 0.5 / 27 = 0.037 to the x1 x1 element.
    EXPECT_NE(with[0], H[0]);
    // Two charged centres at one place.
    zam::setival("ndum1", 1);
    // Here the extra centre sits on atom 2 and does carry charge, so the repulsion is infinite and
    // the program must stop. The call runs in a child process, so the exit does not end the test
    // run.
    EXPECT_EXIT(zam::hessnuc(2, table({{1, 0, 0, 0}, {1, 0, 0, 1.4}, {0.5, 0, 0, 1.4}}), with),
                ::testing::ExitedWithCode(1), "two charged nuclei at one position");
    zam::setival("ndum1", 0);
}

class FirstOrder : public gradtest::GradTest {};

// Batch array of atoms first..last (identity list) as per-atom x, y, z
// matrices.
std::vector<double> slot_of(const std::vector<double>& F, i64 nb, i64 slot, i64 ntri)
{
    std::vector<double> out(std::size_t(3 * ntri));
    // In the batch array the direction runs fastest, then the slot, then the packed pair. With nb
    // = 3, slot 1, pair 2 and x, the source index is (2 * 3 + 1) * 3 + 0 = 21 and the target index
    // is 2.
    for (i64 c = 0; c < 3; ++c)
        for (i64 p = 0; p < ntri; ++p)
            out[std::size_t(c * ntri + p)] = F[std::size_t((p * nb + slot) * 3 + c)];
    return out;
}

TEST_F(FirstOrder, OverlapKineticAndFieldMatricesAreDifferencesOfTheIntegrals)
{
    const onetest::Tables t = onetest::build_tables(gradtest::contracted());
    zam::setrval("ithr", 0.0);
    const i64 ntri = t.ncf * (t.ncf + 1) / 2;
    const std::vector<std::int32_t> list{1, 2, 3};
    // The first three entries multiply the dipole components, the other six the second moments in
    // the order xx, xy, yy, xz, yz, zz of the table below; entry 6, for instance, goes with xz.
    const std::array<double, 9> field{0.01, -0.02, 0.03, 0.004, -0.005, 0.006, 0.007, -0.008, 0.009};
    const std::array<double, 9> none{};
    // S, and T + sum_k F_k M_k (M about the origin).
    const auto matrices = [&](const std::array<double, 9>& f) {
        const std::size_t n = static_cast<std::size_t>(ntri);
        std::vector<double> S(n), T(n), M(n);
        zam::inton(zam::kind_overlap, t.na, S, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
        zam::inton(zam::kind_kinetic, t.na, T, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
        static constexpr std::array<std::array<int, 2>, 6> second{{{1, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}}};
        for (int k = 0; k < 9; ++k) {
            if (f[std::size_t(k)] == 0.0)
                continue;
            if (k < 3)
                zam::inton(zam::kind_dipole, t.na, M, t.inx, k + 1, 0, t.basdat, t.nuc, t.ncs);
            else
                zam::inton(zam::kind_secmom, t.na, M, t.inx, second[std::size_t(k - 3)][0],
                           second[std::size_t(k - 3)][1], t.basdat, t.nuc, t.ncs);
            for (i64 p = 0; p < ntri; ++p)
                T[std::size_t(p)] += f[std::size_t(k)] * M[std::size_t(p)];
        }
        // Both matrices go into one vector so that a single differencing yields S' and h'
        // together.
        S.insert(S.end(), T.begin(), T.end());
        return S;
    };
    for (const bool with_field : {false, true}) {
        SCOPED_TRACE(with_field ? "field and field gradient" : "no field");
        const std::array<double, 9>& f = with_field ? field : none;
        std::vector<double> S1(std::size_t(9 * ntri), 0.0), F1(S1.size(), 0.0), F1B(S1.size(), 0.0);
        zam::over1mat(1, 3, t.inx, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, S1);
        zam::kinfderu(1, 3, t.inx, with_field ? 1 : 0, with_field ? 1 : 0, f, t.basdat, t.nuc, t.ncs, t.ncf, ntri,
                      list, F1, F1B);
        // kinfderu fills two arrays with the same one-electron terms; their equality lets the
        // checks of F1 below stand for F1B as well.
        EXPECT_EQ(F1, F1B);
        for (i64 atom = 1; atom <= 3; ++atom) {
            std::vector<double> num;
            for (int d = 0; d < 3; ++d) {
                gradtest::Mover m{[&](double delta) {
                    gradtest::move_atom(t, atom, d, delta);
                    // The centre and the shells that sit on it must move together. Moving the
                    // centre alone would leave out the derivatives of the basis functions.
                    for (i64 s = 1; s <= t.ncs; ++s)
                        if (t.inx.get(s, 2) == atom)
                            gradtest::move_shell(t, s, d, delta);
                }};
                const std::vector<double> der = gradtest::richardson(std::ref(m), [&] { return matrices(f); });
                num.insert(num.end(), der.begin(), der.end());
            }
            // num: per direction S' (ntri) then h' (ntri).
            std::vector<double> S_want, h_want;
            // Each direction takes 2 * ntri numbers: for d = 1, S' starts at 2 * ntri and h' at 3
            // * ntri.
            for (int d = 0; d < 3; ++d) {
                S_want.insert(S_want.end(), num.begin() + 2 * d * ntri, num.begin() + (2 * d + 1) * ntri);
                h_want.insert(h_want.end(), num.begin() + (2 * d + 1) * ntri, num.begin() + (2 * d + 2) * ntri);
            }
            gradtest::expect_close(slot_of(S1, 3, atom - 1, ntri), S_want, 1e-8, "S1");
            gradtest::expect_close(slot_of(F1, 3, atom - 1, ntri), h_want, 1e-8, "T1 + field");
        }
        // A batch of atom 2 alone holds atom 2's matrices (the differences
        // leave the coordinates within rounding of where they were).
        std::vector<double> two(std::size_t(3 * ntri), 0.0);
        // With one atom in the batch nb is 1 and atom 2 is in slot 0, whereas it is in slot 1 of
        // the batch of three.
        zam::kinfder(2, 2, t.inx, with_field ? 1 : 0, with_field ? 1 : 0, f, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list,
                     two);
        gradtest::expect_close(slot_of(two, 1, 0, ntri), slot_of(F1, 3, 1, ntri), 1e-13, "batch of one");
    }
}

// Moving the only atom carries the whole basis along, which changes neither overlap nor kinetic
// energy. A nonzero field would break this, because its moments are taken about a fixed origin.
TEST_F(FirstOrder, OneAtomGivesZeroMatricesWithoutAField)
{
    onetest::Basis b = gradtest::contracted();
    b.atoms.resize(1);
    // Every shell goes to the atom that is kept, so none refers to one that was removed.
    for (auto& s : b.shells)
        s.atom = 1;
    const onetest::Tables t = onetest::build_tables(b);
    const i64 ntri = t.ncf * (t.ncf + 1) / 2;
    const std::vector<std::int32_t> list{1};
    std::vector<double> S1(std::size_t(3 * ntri), 0.0), F1(S1.size(), 0.0);
    const std::array<double, 9> zero{};
    zam::over1mat(1, 1, t.inx, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, S1);
    // Both field switches are on but all strengths are zero, so the field terms too must
    // contribute exactly nothing.
    zam::kinfder(1, 1, t.inx, 1, 1, zero, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, F1);
    for (std::size_t k = 0; k < S1.size(); ++k) {
        EXPECT_EQ(S1[k], 0.0);
        EXPECT_EQ(F1[k], 0.0);
    }
}

// kinfder + enucfder = d(T + V)/dR, V the attraction of every atom and of a
// point charge, each atom moving with its basis functions; the point charge
// gets no slot but acts on the others.
TEST_F(FirstOrder, KineticAndAttractionTermsAreDifferencesOfTheCoreHamiltonian)
{
    onetest::Basis b = gradtest::contracted();
    b.atoms.push_back({0.7, {0.9, -1.1, 0.4}});
    const onetest::Tables t = onetest::build_tables(b);
    zam::setrval("ithr", 0.0);
    zam::setival("ndum1", 1);
    // na is written out because the table holds a fourth centre, the point charge, which is not
    // one of the atoms.
    const i64 na = 3, ntri = t.ncf * (t.ncf + 1) / 2;
    const std::vector<std::int32_t> list{1, 2, 3};
    const std::array<double, 9> none{};
    std::vector<double> F(std::size_t(9 * ntri), 0.0), Fa(F.size(), 0.0), Fb(F.size(), 0.0);
    zam::kinfder(1, 3, t.inx, 0, 0, none, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, F);
    // enucfder adds to what kinfder left in F, so F ends up as the derivative of T + V.
    zam::enucfder(na, 1, 3, t.inx, t.basdat, t.nuc, t.ncs, t.ncf, 0, list, F);
    // One centre at a time: atoms pass their own number as the one that receives the term, the
    // point charge passes 0 (n = 4 gives false, 4, 0).
    for (i64 n = 1; n <= 4; ++n)
        zam::enucfatu(n <= na, n, n <= na ? n : 0, 1, 3, t.inx, t.basdat, t.nuc, t.ncs, 0, 0, list, Fa, Fb);
    EXPECT_EQ(Fa, Fb);
    const auto h0 = [&] {
        std::vector<double> h(static_cast<std::size_t>(ntri));
        // The count of 4 brings the point charge into the attraction, while the loop below moves
        // only the three atoms.
        zam::inton(zam::kind_h0, 4, h, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
        return h;
    };
    for (i64 atom = 1; atom <= na; ++atom) {
        std::vector<double> want;
        for (int d = 0; d < 3; ++d) {
            gradtest::Mover m{[&](double delta) {
                gradtest::move_atom(t, atom, d, delta);
                for (i64 s = 1; s <= t.ncs; ++s)
                    if (t.inx.get(s, 2) == atom)
                        gradtest::move_shell(t, s, d, delta);
            }};
            const std::vector<double> der = gradtest::richardson(std::ref(m), h0);
            want.insert(want.end(), der.begin(), der.end());
        }
        gradtest::expect_close(slot_of(F, 3, atom - 1, ntri), want, 1e-8, "T1 + V1");
    }
    // The attraction alone of a batch holding atom 3 only.
    std::vector<double> V(F.size(), 0.0), three(std::size_t(3 * ntri), 0.0);
    zam::enucfder(na, 1, 3, t.inx, t.basdat, t.nuc, t.ncs, 0, 0, list, V);
    zam::enucfder(na, 3, 3, t.inx, t.basdat, t.nuc, t.ncs, 0, 0, list, three);
    gradtest::expect_close(slot_of(three, 1, 0, ntri), slot_of(V, 3, 2, ntri), 1e-13, "batch of one");
    // The four single-centre calls together must give what enucfder gives in one call.
    gradtest::expect_close(slot_of(Fa, 3, 1, ntri), slot_of(V, 3, 1, ntri), 1e-13, "enucfatu");
    zam::setival("ndum1", 0);
}

// -dTr(D<r>)/dR at fixed D, and the file of a neon atom.
TEST_F(FirstOrder, DipoleDerivativesAtFixedDensity)
{
    const onetest::Tables t = onetest::build_tables(gradtest::contracted());
    zam::setrval("ithr", 0.0);
    const fs::path dir = zamtest::test_scratch_directory();
    zam::setjobnam((dir / "dip").string());
    const i64 ntri = t.ncf * (t.ncf + 1) / 2;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> D(static_cast<std::size_t>(ntri));
    // The relation is linear in D, so random numbers serve as well as a real density; the fixed
    // seed keeps the run repeatable.
    for (double& x : D)
        x = u(rng);
    std::vector<double> P(std::size_t(9 * t.na));
    zam::dipder1e(t.na, t.inx, t.basdat, t.nuc, t.ncs, t.ncf, ntri, D, P);
    const auto dipole = [&] {
        std::vector<double> mu(3, 0.0), M(static_cast<std::size_t>(ntri));
        for (int k = 0; k < 3; ++k) {
            zam::inton(zam::kind_dipole, t.na, M, t.inx, k + 1, 0, t.basdat, t.nuc, t.ncs);
            i64 ij = 0;
            for (i64 i = 1; i <= t.ncf; ++i)
                for (i64 j = 1; j <= i; ++j, ++ij)
                    mu[std::size_t(k)] -= (i == j ? 1.0 : 2.0) * D[std::size_t(ij)] * M[std::size_t(ij)];
        }
        return mu;
    };
    for (i64 atom = 1; atom <= t.na; ++atom)
        for (int d = 0; d < 3; ++d) {
            gradtest::Mover m{[&](double delta) {
                gradtest::move_atom(t, atom, d, delta);
                for (i64 s = 1; s <= t.ncs; ++s)
                    if (t.inx.get(s, 2) == atom)
                        gradtest::move_shell(t, s, d, delta);
            }};
            const std::vector<double> der = gradtest::richardson(std::ref(m), dipole);
            // In P the dipole component runs slowest: with three atoms, component 1 of atom 2
            // along x is at 9 + 3 + 0 = 12.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(P[std::size_t(k * 3 * t.na + 3 * (atom - 1) + d)], der[std::size_t(k)], 1e-8)
                    << atom << " " << d << " " << k;
        }
    EXPECT_EQ(zamtest::split_lines(zamtest::slurp(dir / "dip.deriv_temp")).size(), std::size_t(3 * t.na));

    // Neon: a density of ten electrons on one atom gives -10 on the
    // diagonal and 0 elsewhere.
    onetest::Basis neon;
    neon.atoms = {{10.0, {0.2, -0.1, 0.3}}};
    neon.shells = {{1, 1, {12.0, 2.5}, {{0.4, 0.7}}}, {3, 1, {3.1, 0.6}, {{0.5, 0.6}, {0.5, 0.6}}},
                   {4, 1, {1.3}, {{1.0}}}};
    const onetest::Tables n = onetest::build_tables(neon);
    const i64 nt = n.ncf * (n.ncf + 1) / 2;
    std::vector<double> S(static_cast<std::size_t>(nt)), Dn(static_cast<std::size_t>(nt), 0.0);
    zam::inton(zam::kind_overlap, n.na, S, n.inx, 0, 0, n.basdat, n.nuc, n.ncs);
    double trace = 0.0;
    for (i64 i = 1; i <= n.ncf; ++i)
        trace += S[std::size_t(i * (i + 1) / 2 - 1)];
    // Only diagonal elements are set, scaled so that the sum of D times S is ten electrons. The
    // diagonal of row i is at i * (i + 1) / 2 - 1, for example 5 for i = 3.
    for (i64 i = 1; i <= n.ncf; ++i)
        Dn[std::size_t(i * (i + 1) / 2 - 1)] = 10.0 / trace;
    std::vector<double> Pn(9);
    // Shifting the atom shifts the centre of all ten electrons equally, hence -10. The nuclear
    // charge of +10 is not part of this term, or the diagonal would cancel.
    zam::dipder1e(1, n.inx, n.basdat, n.nuc, n.ncs, n.ncf, nt, Dn, Pn);
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(dir / "dip.deriv_temp"));
    // Three lines, not twelve: the file of the earlier molecule has been replaced, not extended.
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        // Ten blanks and three fields of 20 characters make 70; the fields start at 10, 30 and 50.
        ASSERT_EQ(lines[r].size(), 70u) << lines[r];
        EXPECT_EQ(lines[r].substr(0, 10), std::string(10, ' '));
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string field = lines[r].substr(10 + 20 * k, 20);
            EXPECT_EQ(field.size() - field.find('.') - 1, 14u) << field;
            EXPECT_NEAR(std::stod(field), r == k ? -10.0 : 0.0, 1e-11) << field;
        }
    }
}

} // namespace
