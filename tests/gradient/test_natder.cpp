// Attraction-derivative integrals and the electron-nucleus force: natder1
// for every pair of shell types up to Cartesian i against Richardson
// differences of the program's potential integrals moving either shell or
// the point; natgrad against differences of the attraction energy of a
// density; ghost centres, one-atom pairs, and the refusal of spherical i
// shells.
#include "grad_fixture.hpp"

#include "gradient/natder.hpp"
#include "integrals/oneel/boys.hpp"

#include <array>
#include <string>

namespace {

using namespace gradtest;

std::vector<double> potential_block(const onetest::Tables& t, std::int64_t i, std::int64_t j, int igc, int jgc,
                                    std::int64_t atom)
{
    std::vector<double> block(zam::onepair_block_size);
    zam::onepair(i, j, t.inx, t.basdat, t.nuc, block, 6, atom, 0, 0);
    const std::int64_t n = std::int64_t(t.inx.get(i, 3)) * t.inx.get(j, 3);
    const std::int64_t sub = std::int64_t(igc) * (t.inx.get(j, 4) + 1) + jgc;
    return {block.begin() + sub * n, block.begin() + (sub + 1) * n};
}

struct Derivatives {
    std::vector<double> dA, dB;
};

Derivatives analytic(const onetest::Tables& t, std::int64_t i, std::int64_t j, int igc, int jgc, std::int64_t atom)
{
    Derivatives d{std::vector<double>(zam::natder1_block_size, std::nan("")),
                  std::vector<double>(zam::natder1_block_size, std::nan(""))};
    zam::natder1(i, j, igc, jgc, t.basdat, d.dA, d.dB, t.inx, t.nuc.xyz(atom), t.nuc.charge(atom));
    const std::size_t n = 3 * std::size_t(t.inx.get(i, 3)) * std::size_t(t.inx.get(j, 3));
    d.dA.resize(n);
    d.dB.resize(n);
    return d;
}

void check_pair(const onetest::Tables& t, std::int64_t i, std::int64_t j, std::int64_t point)
{
    for (int igc = 0; igc <= t.inx.get(i, 4); ++igc)
        for (int jgc = 0; jgc <= t.inx.get(j, 4); ++jgc) {
            const Derivatives d = analytic(t, i, j, igc, jgc, point);
            std::vector<double> moved_a, moved_b, moved_point, minus_sum;
            for (int k = 0; k < 3; ++k) {
                const auto values = [&] { return potential_block(t, i, j, igc, jgc, point); };
                Mover a{[&](double delta) { move_shell(t, i, k, delta); }};
                Mover b{[&](double delta) { move_shell(t, j, k, delta); }};
                Mover c{[&](double delta) { move_atom(t, point, k, delta); }};
                const auto na = richardson(std::ref(a), values);
                const auto nb = richardson(std::ref(b), values);
                const auto nc = richardson(std::ref(c), values);
                moved_a.insert(moved_a.end(), na.begin(), na.end());
                moved_b.insert(moved_b.end(), nb.begin(), nb.end());
                moved_point.insert(moved_point.end(), nc.begin(), nc.end());
            }
            for (std::size_t v = 0; v < d.dA.size(); ++v)
                minus_sum.push_back(-(d.dA[v] + d.dB[v]));
            const std::string what = "types " + std::to_string(t.inx.get(i, 12)) + "/" +
                                     std::to_string(t.inx.get(j, 12)) + ", contractions " + std::to_string(igc) +
                                     "/" + std::to_string(jgc);
            expect_close(d.dA, moved_a, 1e-9, "dA, " + what);
            expect_close(d.dB, moved_b, 1e-9, "dB, " + what);
            expect_close(minus_sum, moved_point, 1e-9, "point, " + what);
        }
}

class NatDer : public GradTest {
protected:
    void SetUp() override
    {
        GradTest::SetUp();
        // Nothing neglected, so that the differences see the same terms.
        zam::boyscm().onethr = 0.0;
        zam::derivrun().thr1 = 0.0;
    }
};

TEST_F(NatDer, EveryTypePairMatchesDifferencesOfThePotential)
{
    const Basis basis = all_types();
    const auto t = onetest::build_tables(basis);
    for (std::int64_t i = 1; i <= 12; ++i)
        for (std::int64_t j = 13; j <= 24; ++j)
            check_pair(t, i, j, 3);
}

// Contracted shells, sp shells with their two coefficient columns, two
// shells on one atom and a point on one of the shells' atoms (a shell with
// itself cannot move one side alone; the energy test below covers it).
TEST_F(NatDer, ContractedShellsMatchDifferencesOfThePotential)
{
    const Basis basis = contracted();
    const auto t = onetest::build_tables(basis);
    for (std::int64_t i = 1; i <= t.ncs; ++i)
        for (std::int64_t j = 1; j <= t.ncs; ++j)
            for (std::int64_t point : {1, 3})
                if (i != j)
                    check_pair(t, i, j, point);
}

// The electron-nucleus force of a density is minus the derivative of
// sum_C -Z_C sum_ij D_ij <i|1/|r - R_C||j> with respect to each atom (its
// shells and its nucleus moving together).
TEST_F(NatDer, NatgradIsTheGradientOfTheAttractionEnergy)
{
    const Basis basis = contracted();
    const auto t = onetest::build_tables(basis);
    const std::int64_t ntri = t.ncf * (t.ncf + 1) / 2;
    std::vector<double> D(static_cast<std::size_t>(ntri));
    for (std::int64_t k = 0; k < ntri; ++k)
        D[std::size_t(k)] = 0.3 * std::sin(1.7 * double(k) + 0.4);

    std::vector<double> F(3 * std::size_t(t.na), 0.0);
    zam::natgrad(t.na, t.inx, t.basdat, t.nuc, t.ncs, D, F);

    const auto energy = [&] {
        double e = 0.0;
        std::vector<double> V(static_cast<std::size_t>(ntri));
        for (std::int64_t c = 1; c <= t.na; ++c) {
            zam::inton(zam::kind_nucpot, c, V, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
            std::int64_t k = 0;
            for (std::int64_t i = 1; i <= t.ncf; ++i)
                for (std::int64_t j = 1; j <= i; ++j, ++k)
                    e -= t.nuc.charge(c) * (i == j ? 1.0 : 2.0) * D[std::size_t(k)] * V[std::size_t(k)];
        }
        zam::boyscm().onethr = 0.0;
        return std::vector<double>{e};
    };
    zam::setrval("ithr", 0.0);
    std::vector<double> numeric;
    for (std::int64_t atom = 1; atom <= t.na; ++atom)
        for (int k = 0; k < 3; ++k) {
            Mover m{[&](double delta) {
                move_atom(t, atom, k, delta);
                for (std::int64_t s = 1; s <= t.ncs; ++s)
                    if (t.inx.get(s, 2) == atom)
                        move_shell(t, s, k, delta);
            }};
            numeric.push_back(-richardson(std::ref(m), energy)[0]);
        }
    expect_close(F, numeric, 1e-9, "electron-nucleus force");
}

// A ghost centre attracts nothing; with the run's threshold every pair
// fails the neglect test and natder1 gives zeros. With every shell and the
// nucleus on one atom the three shares cancel.
TEST_F(NatDer, GhostCentresAndOneAtomPairs)
{
    zam::derivrun().thr1 = 1.0e-11;
    Basis basis = contracted();
    basis.atoms.push_back({0.0, {0.5, 0.5, -0.9}});
    const auto t = onetest::build_tables(basis);
    const std::int64_t ntri = t.ncf * (t.ncf + 1) / 2;
    std::vector<double> D(static_cast<std::size_t>(ntri), 0.25);
    std::vector<double> F(3 * std::size_t(t.na), 0.0);
    zam::natgrad1(4, t.inx, t.basdat, t.nuc, t.ncs, D, F);
    for (double f : F)
        EXPECT_EQ(f, 0.0);
    const Derivatives d = analytic(t, 2, 3, 0, 1, 4);
    for (std::size_t v = 0; v < d.dA.size(); ++v) {
        EXPECT_EQ(d.dA[v], 0.0);
        EXPECT_EQ(d.dB[v], 0.0);
    }

    Basis one_atom;
    one_atom.atoms = {{8.0, {0.2, -0.1, 0.4}}, {1.0, {1.0, 1.0, 1.0}}};
    one_atom.shells = {{4, 1, {1.8, 0.5}, {{0.6, 0.5}, {1.0, -0.8}}}, {3, 1, {2.2, 0.7}, {{0.4, 0.7}, {0.5, 0.5}}}};
    zam::mmark();
    const auto u = onetest::build_tables(one_atom);
    std::vector<double> Du(std::size_t(u.ncf * (u.ncf + 1) / 2));
    for (std::size_t k = 0; k < Du.size(); ++k)
        Du[k] = 0.2 * std::cos(0.9 * double(k));
    std::vector<double> Fu(6, 0.0);
    zam::natgrad1(1, u.inx, u.basdat, u.nuc, u.ncs, Du, Fu);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(Fu[std::size_t(k)], 0.0, 1e-12);
    // The attraction of the other nucleus pulls on atom 1 and on atom 2.
    zam::natgrad1(2, u.inx, u.basdat, u.nuc, u.ncs, Du, Fu);
    EXPECT_GT(std::fabs(Fu[0]) + std::fabs(Fu[1]) + std::fabs(Fu[2]), 1e-3);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(Fu[std::size_t(k)] + Fu[std::size_t(3 + k)], 0.0, 1e-12);
    zam::retmark();
}

TEST_F(NatDer, SphericalIShellsAreRefused)
{
    Basis basis;
    basis.atoms = {{8.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.5}}};
    basis.shells = {{1, 2, {0.5}, {{1.0}}}, {13, 1, {0.9}, {{1.0}}}};
    const auto t = onetest::build_tables(basis);
    std::vector<double> dA(zam::natder1_block_size);
    std::vector<double> dB(zam::natder1_block_size);
    EXPECT_EXIT(zam::natder1(1, 2, 0, 0, t.basdat, dA, dB, t.inx, t.nuc.xyz(1), 8.0), testing::ExitedWithCode(1),
                "spherical i shells cannot be used in derivative integrals");
}

} // namespace
