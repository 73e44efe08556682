// Second-derivative overlap, kinetic and multipole integrals against
// Richardson differences of the first-derivative integrals, and the
// contribution S2*W0 + T2*D0 (with field and field-gradient terms) against
// differences of the force terms and of the first-order matrices.
#include "../gradient/grad_fixture.hpp"

#include "gradient/intder1.hpp"
#include "hessian/hess1e.hpp"
#include "hessian/ovkder2.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

class OvkDer2 : public gradtest::GradTest {};

// Directions of ovkder2's six components, each nf values long and stored in this order; component
// 3, for example, is yy and starts at 3 * nf.
constexpr std::array<std::array<int, 2>, 6> uv{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};

// ovkder2 of (ish, jsh) = d/dA_v of intder1's d/dA_u for every operator and
// selector.
void check_pair(const onetest::Tables& t, i64 ish, i64 jsh, std::int32_t igc, std::int32_t jgc)
{
    const i64 nf = t.inx.get(ish, 3) * t.inx.get(jsh, 3);
    std::array<double, zam::ovkder2_block_size> got;
    std::array<double, zam::intder1_block_size> first;
    // Operator 1 runs through selectors 0 to 10 and operator 2 has selector 0 only, so each call
    // checks twelve blocks.
    for (int op = 1; op <= 2; ++op)
        for (int sel = 0; sel <= (op == 1 ? 10 : 0); ++sel) {
            SCOPED_TRACE(testing::Message() << "shells " << ish << " " << jsh << " gc " << igc << " " << jgc << " op "
                                            << op << " selector " << sel);
            // Taken at the undisplaced geometry, before the movers below touch the shell.
            zam::ovkder2(ish, jsh, igc, jgc, t.basdat, got, t.inx, op, sel, 0);
            for (int v = 0; v < 3; ++v) {
                // Only the first shell moves, not its atom, so this is the derivative towards A
                // alone even if both shells sit on one atom.
                gradtest::Mover m{[&](double delta) { gradtest::move_shell(t, ish, v, delta); }};
                // intder1 overwrites the shared array first at each displacement, so the lambda
                // hands back a copy of its 3 * nf values.
                const std::vector<double> der = gradtest::richardson(std::ref(m), [&] {
                    zam::intder1(ish, jsh, igc, jgc, t.basdat, first, t.inx, op, sel);
                    return std::vector<double>(first.begin(), first.begin() + 3 * nf);
                });
                // Picks the components that contain direction v and takes u as the other one. For
                // v = 1 these are c = 1 (u = 0), c = 3 (u = 1) and c = 4 (u = 2). Over the three
                // values of v, an off-diagonal component is checked twice, once for each order of
                // differentiation.
                for (std::size_t c = 0; c < 6; ++c) {
                    if (uv[c][1] != v && uv[c][0] != v)
                        continue;
                    const int u = uv[c][1] == v ? uv[c][0] : uv[c][1];
                    const std::vector<double> want(der.begin() + u * nf, der.begin() + (u + 1) * nf);
                    const std::vector<double> have(got.begin() + i64(c) * nf, got.begin() + (i64(c) + 1) * nf);
                    gradtest::expect_close(have, want, 1e-8, "component " + std::to_string(c));
                }
            }
        }
}

TEST_F(OvkDer2, AllTypePairsAreDifferencesOfTheFirstDerivatives)
{
    const onetest::Tables t = onetest::build_tables(gradtest::all_types());
    for (i64 ish = 1; ish <= 12; ++ish)
        for (i64 jsh = 13; jsh <= 24; ++jsh) {
            // The derivatives act on the first shell, so both orders are needed for each shell to
            // be the differentiated one.
            check_pair(t, ish, jsh, 0, 0);
            check_pair(t, jsh, ish, 0, 0);
        }
}

// (Moving the bra shell moves the ket with it when they are one shell.)
TEST_F(OvkDer2, GeneralContractionsAndSpShells)
{
    const onetest::Tables t = onetest::build_tables(gradtest::contracted());
    // Different shells on the same atom stay in, because check_pair displaces one shell without
    // the other.
    for (i64 ish = 1; ish <= t.ncs; ++ish)
        for (i64 jsh = 1; jsh <= t.ncs; ++jsh)
            for (std::int32_t igc = 0; igc <= t.inx.get(ish, 4) && jsh != ish; ++igc)
                for (std::int32_t jgc = 0; jgc <= t.inx.get(jsh, 4); ++jgc)
                    check_pair(t, ish, jsh, igc, jgc);
}

// Two s primitives on one centre: xx = yy = zz = -2 xi (2 sqrt(ab)/(a+b))^(3/2)
// to the precision of the 13-decimal 2/pi, xy = xz = yz = 0.
TEST_F(OvkDer2, OneCentreSClosedForm)
{
    onetest::Basis b;
    b.atoms = {{1.0, {0.3, -0.2, 0.5}}};
    const double a = 1.7, c = 0.45;
    b.shells = {{1, 1, {a}, {{1.0}}}, {1, 1, {c}, {{1.0}}}};
    const onetest::Tables t = onetest::build_tables(b);
    // Unit coefficients as the primitive sees them, whatever the card's
    // normalisation did.
    t.basdat.set(1, 2, 1.0);
    t.basdat.set(2, 2, 1.0);
    std::array<double, zam::ovkder2_block_size> got;
    zam::ovkder2(1, 2, 0, 0, t.basdat, got, t.inx, 1, 0, 0);
    const double xi = a * c / (a + c);
    // The overlap goes as exp(-xi R^2), whose second derivative has the factor 4 xi^2 R_u R_v - 2
    // xi delta_uv. At R = 0 only the delta part is left. Here xi is about 0.356 and the overlap
    // about 0.734, so want is about -0.522.
    const double want = -2.0 * xi * std::pow(2.0 * std::sqrt(a * c) / (a + c), 1.5);
    // With one function per shell nf is 1, and got[k] is component k itself: 0, 3 and 5 are the
    // diagonal ones.
    for (std::size_t k : {0, 3, 5})
        EXPECT_NEAR(got[k], want, 2e-13 * std::fabs(want)) << k;
    for (std::size_t k : {1, 2, 4})
        EXPECT_NEAR(got[k], 0.0, 1e-15 * std::fabs(want)) << k;
}

class HessOvk : public gradtest::GradTest {};

// Contribution 3 = d/dY_v of sum D h1(X_u) - W S1(X_u), h1 and S1 the
// first-order matrices (checked against the integrals elsewhere), with and
// without field and field gradient; without the field gradient also minus
// the differences of the overlap, kinetic and field forces.
TEST_F(HessOvk, SecondDerivativesAreDifferencesOfTheFirst)
{
    const onetest::Tables t = onetest::build_tables(gradtest::contracted());
    zam::setrval("ithr", 0.0);
    const i64 na = t.na, ntri = t.ncf * (t.ncf + 1) / 2, n3 = 3 * na;
    // D and W are independent random matrices, since the identity holds for any pair kept fixed
    // during the displacements. Being unrelated, they also keep an error in one term from being
    // offset by the other.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> r(-0.5, 0.5);
    std::vector<double> D(static_cast<std::size_t>(ntri)), W(D.size());
    for (std::size_t k = 0; k < D.size(); ++k) {
        D[k] = r(rng);
        W[k] = r(rng);
    }
    // Atom numbers start at 1; the list asks for the first-order matrices of all atoms.
    std::vector<std::int32_t> list(static_cast<std::size_t>(na));
    for (i64 a = 0; a < na; ++a)
        list[std::size_t(a)] = std::int32_t(a + 1);
    const std::array<double, 9> none{};
    // The first three numbers are the field, the other six the field gradient.
    const std::array<double, 9> dipole{0.01, -0.02, 0.03, 0, 0, 0, 0, 0, 0};
    const std::array<double, 9> both{0.01, -0.02, 0.03, 0.004, -0.005, 0.006, 0.007, -0.008, 0.009};
    struct Case {
        const char* name;
        const std::array<double, 9>& f;
        int field_on, gradient_on;
    };
    // The last case keeps nonzero numbers but sets both switches to 0. Its forces are computed
    // with a zero field, so any use of f in hessovk would show up as a difference.
    for (const Case& c : {Case{"no field", none, 0, 0}, Case{"field", dipole, 1, 0}, Case{"field gradient", both, 1, 1},
                          Case{"switches off", both, 0, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> H(std::size_t(n3 * n3), 0.0);
        zam::hessovk(na, t.inx, c.field_on, c.gradient_on, c.f, t.basdat, t.nuc, t.ncs, t.ncf, ntri, D, W, H);
        // g(X_u) = sum_p weight (D h1 - W S1).
        const auto gradient = [&] {
            // Both matrices are rebuilt at each displaced geometry, while D and W keep their
            // values; a response of the densities is no part of this contribution.
            std::vector<double> S1(std::size_t(3 * na * ntri), 0.0), F1(S1.size(), 0.0);
            zam::over1mat(1, na, t.inx, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, S1);
            zam::kinfder(1, na, t.inx, c.field_on, c.gradient_on, c.f, t.basdat, t.nuc, t.ncs, t.ncf, ntri, list, F1);
            std::vector<double> g(static_cast<std::size_t>(n3), 0.0);
            i64 p = 0;
            for (i64 i = 1; i <= t.ncf; ++i)
                for (i64 j = 1; j <= i; ++j, ++p)
                    for (i64 x = 0; x < n3; ++x) {
                        // The n3 coordinates of one function pair lie together. With n3 = 9, the
                        // pair (2, 2) has p = 2 and its elements start at 18.
                        const auto e = std::size_t(p * n3 + x);
                        // Only i >= j is stored, so an off-diagonal pair counts twice to stand for
                        // (i, j) and (j, i).
                        g[std::size_t(x)] += (i == j ? 1.0 : 2.0) *
                                             (D[std::size_t(p)] * F1[e] - W[std::size_t(p)] * S1[e]);
                    }
            return g;
        };
        // stforc receives the field but no field gradient, so its forces are comparable unless
        // both switches are on.
        const bool forces = c.gradient_on == 0 || c.field_on == 0;
        const zam::Vec3 field{c.field_on ? c.f[0] : 0.0, c.field_on ? c.f[1] : 0.0, c.field_on ? c.f[2] : 0.0};
        const auto minus_forces = [&] {
            std::vector<double> F(static_cast<std::size_t>(n3), 0.0);
            zam::stforc(t.inx, c.field_on, field, t.basdat, t.ncs, D, W, F);
            // H holds derivatives of the gradient, which is the negative of the force.
            for (double& x : F)
                x = -x;
            return F;
        };
        for (i64 atom = 1; atom <= na; ++atom)
            for (int v = 0; v < 3; ++v) {
                // The atom's position and its shells have to move together, as the first-order
                // matrices are derivatives for an atom carrying its functions.
                gradtest::Mover m{[&](double delta) {
                    gradtest::move_atom(t, atom, v, delta);
                    for (i64 s = 1; s <= t.ncs; ++s)
                        if (t.inx.get(s, 2) == atom)
                            gradtest::move_shell(t, s, v, delta);
                }};
                // H is stored by columns: the column belongs to the displaced coordinate, the row
                // to the coordinate of the first derivative.
                const i64 col = 3 * (atom - 1) + v;
                const std::vector<double> want = gradtest::richardson(std::ref(m), gradient);
                const std::vector<double> have(H.begin() + col * n3, H.begin() + (col + 1) * n3);
                gradtest::expect_close(have, want, 1e-8, "first-order matrices, column " + std::to_string(col));
                if (forces) {
                    const std::vector<double> f = gradtest::richardson(std::ref(m), minus_forces);
                    gradtest::expect_close(have, f, 1e-8, "forces, column " + std::to_string(col));
                }
            }
        // The columns above were checked one by one to 1e-8; this compares the two triangles
        // directly and more tightly.
        for (i64 x = 0; x < n3; ++x)
            for (i64 y = 0; y < x; ++y)
                EXPECT_NEAR(H[std::size_t(x + n3 * y)], H[std::size_t(y + n3 * x)], 1e-12) << x << " " << y;
    }
}

// Without a field the contribution is translation-invariant: every row
// sums to zero over the atoms in each direction.
TEST_F(HessOvk, NoFieldRowsSumToZeroOverTheAtoms)
{
    const onetest::Tables t = onetest::build_tables(gradtest::all_types());
    const i64 na = t.na, ntri = t.ncf * (t.ncf + 1) / 2, n3 = 3 * na;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> r(-0.5, 0.5);
    std::vector<double> D(static_cast<std::size_t>(ntri)), W(D.size());
    for (std::size_t k = 0; k < D.size(); ++k) {
        D[k] = r(rng);
        W[k] = r(rng);
    }
    const std::array<double, 9> none{};
    std::vector<double> H(std::size_t(n3 * n3), 0.0);
    zam::hessovk(na, t.inx, 0, 0, none, t.basdat, t.nuc, t.ncs, t.ncf, ntri, D, W, H);
    double scale = 0.0;
    for (const double x : H)
        scale = std::max(scale, std::fabs(x));
    // An H of zeros would pass the sums below trivially, so its largest element must be of a
    // sensible size; it also sets their tolerance.
    EXPECT_GT(scale, 0.1);
    for (i64 row = 0; row < n3; ++row)
        for (int v = 0; v < 3; ++v) {
            // Adds the columns of one direction over the atoms: for v = 1 these are columns 1, 4,
            // 7 and so on.
            double s = 0.0;
            for (i64 atom = 0; atom < na; ++atom)
                s += H[std::size_t(row + n3 * (3 * atom + v))];
            EXPECT_NEAR(s, 0.0, 1e-10 * scale) << row << " " << v;
        }
}

} // namespace
