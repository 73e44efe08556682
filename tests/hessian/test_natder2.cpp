// Attraction second-derivative integrals against Richardson differences of
// the first-derivative integrals, and the V2*D0 term of one charge centre
// against differences of the attraction forces.
#include "../gradient/grad_fixture.hpp"

#include "gradient/dershell.hpp"
#include "gradient/natder.hpp"
#include "hessian/natder2.hpp"
#include "integrals/ecp/ecp_deriv.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

// Zeroes both thr1 thresholds before each test, so that small primitive pairs stay in the
// integrals. A pair dropped at one displacement and kept at the next would put a jump into
// differences that are compared to 1e-8.
class NatDer2 : public gradtest::GradTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so that the zeros below hold whatever it stores. Tests that
        // want screening set rspthr().thr1 again in their own body.
        gradtest::GradTest::SetUp();
        zam::rspthr().thr1 = 0.0;
        zam::derivrun().thr1 = 0.0;
    }
};

// Directions (u, v), u <= v, of the six packed components of AA and BB: component 4, for example,
// is (1, 2), that is yz. AB is not symmetric in u and v and keeps nine components at 3 * u + v.
constexpr std::array<std::array<int, 2>, 6> uv{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};

// AA = d/dA of natder1's dA, BB = d/dB of dB, AB(u, v) = d/dB_v of dA_u,
// and AA + AB + BA + BB = d/dC of -(dA + dB), for the shells ish (on one
// atom) and jsh (on another) towards C.
void check_pair(const onetest::Tables& t, i64 ish, i64 jsh, std::int32_t igc, std::int32_t jgc, zam::Vec3& C)
{
    SCOPED_TRACE(testing::Message() << "shells " << ish << " " << jsh << " gc " << igc << " " << jgc);
    // Functions in the shell-pair block, which is also the stride from one component to the next
    // in every block used here.
    const i64 nf = t.inx.get(ish, 3) * t.inx.get(jsh, 3);
    std::vector<double> AA(zam::natder2_block_size), BB(AA.size()), AB(AA.size());
    // The analytic blocks are taken once, before any mover displaces something. The factor -1.0
    // goes with the 1.0 given to natder1 below: with these opposite signs the blocks compare
    // without a further change of sign.
    zam::natder2(ish, jsh, igc, jgc, t.basdat, t.inx, C, -1.0, AA, BB, AB);
    std::array<double, zam::natder1_block_size> dA, dB;
    // Joins natder1's output into six components of nf values, dA as 0 to 2 and dB as 3 to 5. C is
    // captured by reference, so every call sees the displacement currently put into it.
    const auto first = [&] {
        zam::natder1(ish, jsh, igc, jgc, t.basdat, dA, dB, t.inx, C, 1.0);
        std::vector<double> v(dA.begin(), dA.begin() + 3 * nf);
        v.insert(v.end(), dB.begin(), dB.begin() + 3 * nf);
        return v;
    };
    const auto part = [&](const std::vector<double>& g, i64 c) {
        return std::vector<double>(g.begin() + c * nf, g.begin() + (c + 1) * nf);
    };
    for (int v = 0; v < 3; ++v) {
        // Each of these movers shifts one shell and not its atom, which keeps the derivatives
        // towards A, B and C apart.
        gradtest::Mover ma{[&](double delta) { gradtest::move_shell(t, ish, v, delta); }};
        gradtest::Mover mb{[&](double delta) { gradtest::move_shell(t, jsh, v, delta); }};
        // This one changes the caller's vector itself, hence the non-const reference parameter.
        gradtest::Mover mc{[&](double delta) { C[std::size_t(v)] += delta; }};
        const std::vector<double> da = gradtest::richardson(std::ref(ma), first);
        const std::vector<double> db = gradtest::richardson(std::ref(mb), first);
        const std::vector<double> dc = gradtest::richardson(std::ref(mc), first);
        for (int u = 0; u < 3; ++u) {
            // Packed index of (u, v) in either order, matching uv: (1, 2) and (2, 1) both give 1 +
            // 2 + 1 = 4, and (2, 0) gives 2. Off-diagonal components are therefore checked against
            // both orders of differentiation.
            const int c = u <= v ? (u == 0 ? v : u + v + 1) : (v == 0 ? u : u + v + 1);
            gradtest::expect_close(part(AA, c), part(da, u), 1e-8, "AA");
            // Moving B serves two blocks: components 3 to 5 of db are dB differentiated along B_v,
            // and components 0 to 2 are dA differentiated along B_v, which is AB.
            gradtest::expect_close(part(BB, c), part(db, 3 + u), 1e-8, "BB");
            gradtest::expect_close(part(AB, 3 * u + v), part(db, u), 1e-8, "AB");
            // d2/dC_u dC_v = AA + AB + BA + BB.
            std::vector<double> cc(static_cast<std::size_t>(nf)), want(cc.size());
            for (i64 e = 0; e < nf; ++e) {
                // BA(u, v) is not stored; it is AB with the directions exchanged, so the last term
                // reads 3 * v + u.
                cc[std::size_t(e)] = AA[std::size_t(c * nf + e)] + BB[std::size_t(c * nf + e)] +
                                     AB[std::size_t((3 * u + v) * nf + e)] + AB[std::size_t((3 * v + u) * nf + e)];
                // Moving both shells and the charge together changes nothing, so the derivative
                // towards C_u is -(dA_u + dB_u). dc holds dA_u at u and dB_u at 3 + u.
                want[std::size_t(e)] = -(dc[std::size_t(u * nf + e)] + dc[std::size_t((3 + u) * nf + e)]);
            }
            gradtest::expect_close(cc, want, 1e-8, "CC");
        }
    }
}

TEST_F(NatDer2, AllTypePairsAreDifferencesOfTheFirstDerivatives)
{
    const onetest::Tables t = onetest::build_tables(gradtest::all_types());
    zam::Vec3 C{-0.4, 0.9, 0.8};
    // Type 10 (Cartesian i) is refused; every other pair up to h-h.
    for (i64 ish = 1; ish <= 12; ++ish)
        for (i64 jsh = 13; jsh <= 24; ++jsh)
            if (ish != 10 && jsh != 22)
                check_pair(t, ish, jsh, 0, 0, C);
    std::vector<double> AA(zam::natder2_block_size), BB(AA.size()), AB(AA.size());
    // The refusal ends the process with status 1, so the call runs in the child process of a death
    // test and the remaining tests still run.
    EXPECT_EXIT(zam::natder2(10, 13, 0, 0, t.basdat, t.inx, C, -1.0, AA, BB, AB), ::testing::ExitedWithCode(1),
                "attraction second derivatives of i shells not available");
}

// Two s primitives: V = N (2 pi / p) exp(-xi |A-B|^2) F0(T), N = (2a/pi)^(3/4)
// (2b/pi)^(3/4), differentiated by hand (dF_n/dT = -F_(n+1), F0 from erf);
// a pair on two centres and one on a single centre. The prefactor's 2/pi
// has 13 decimals (2e-13 relative).
TEST_F(NatDer2, SPrimitivesFollowTheClosedForm)
{
    struct Case {
        double a, b;
        zam::Vec3 A, B, C;
    };
    // The second case has A = B: R, r2 and every Ex vanish there, and only the delta term of Exy
    // is left.
    const Case cases[] = {{1.3, 0.45, {0.1, -0.3, 0.2}, {0.9, 0.4, -0.6}, {-0.5, 0.7, 1.1}},
                          {0.8, 2.2, {0.3, 0.2, -0.1}, {0.3, 0.2, -0.1}, {1.2, -0.4, 0.5}}};
    for (const Case& c : cases) {
        const double a = c.a, b = c.b, p = a + b, xi = a * b / p;
        zam::Vec3 R, Q;
        double r2 = 0.0, T = 0.0;
        for (std::size_t d = 0; d < 3; ++d) {
            R[d] = c.A[d] - c.B[d];
            Q[d] = (a * c.A[d] + b * c.B[d]) / p - c.C[d];
            r2 += R[d] * R[d];
            T += p * Q[d] * Q[d];
        }
        const double e = std::exp(-T);
        const double F0 = 0.5 * std::sqrt(std::numbers::pi / T) * std::erf(std::sqrt(T));
        // Upward recursion F_(n+1) = ((2n + 1) F_n - e) / (2T). It divides by T, so a case must
        // keep C away from the product centre; in the second one p = 3 and Q = (-0.9, 0.6, -0.6),
        // giving T = 4.59.
        const double F1 = (F0 - e) / (2.0 * T), F2 = (3.0 * F1 - e) / (2.0 * T);
        const double N = std::pow(2.0 * a / std::numbers::pi, 0.75) * std::pow(2.0 * b / std::numbers::pi, 0.75);
        const double E = N * 2.0 * std::numbers::pi / p * std::exp(-xi * r2);
        // Variables: centre (0 A, 1 B) and direction.
        const auto Ex = [&](int X, std::size_t u) { return (X == 0 ? -2.0 : 2.0) * xi * R[u] * E; };
        // Q moves by a/p when A moves by one, so the p in T = p Q^2 cancels and leaves 2 a Q_u;
        // likewise with b for B.
        const auto Tx = [&](int X, std::size_t u) { return 2.0 * (X == 0 ? a : b) * Q[u]; };
        const auto second = [&](int X, std::size_t u, int Y, std::size_t v) {
            const double delta = u == v ? 1.0 : 0.0;
            const double sign = X == Y ? 1.0 : -1.0;
            const double Exy = sign * (4.0 * xi * xi * R[u] * R[v] - 2.0 * xi * delta) * E;
            const double Txy = 2.0 * (X == 0 ? a : b) * (Y == 0 ? a : b) / p * delta;
            const double F0x = -F1 * Tx(X, u), F0y = -F1 * Tx(Y, v);
            const double F0xy = F2 * Tx(X, u) * Tx(Y, v) - F1 * Txy;
            // Product rule for E * F0, where E carries the overlap factor and F0 depends on the
            // centres through T alone.
            return Exy * F0 + Ex(X, u) * F0y + Ex(Y, v) * F0x + E * F0xy;
        };
        std::vector<double> AA(6), BB(6), AB(9);
        zam::natprim2(1, 1, 1, 1, a, b, zam::derpref(a, b, c.A, c.B), c.A, c.B, c.C, AA, BB, AB);
        // The tolerance is relative to the largest element, because single components may be zero
        // or nearly so. 5e-13 leaves room for the prefactor's 2e-13.
        double scale = 0.0;
        for (const std::vector<double>* g : {&AA, &BB, &AB})
            for (const double x : *g)
                scale = std::max(scale, std::fabs(x));
        ASSERT_GT(scale, 0.0);
        for (std::size_t k = 0; k < 6; ++k) {
            const auto [u, v] = uv[k];
            EXPECT_NEAR(AA[k], second(0, std::size_t(u), 0, std::size_t(v)), 5e-13 * scale) << "AA " << k;
            EXPECT_NEAR(BB[k], second(1, std::size_t(u), 1, std::size_t(v)), 5e-13 * scale) << "BB " << k;
        }
        for (std::size_t u = 0; u < 3; ++u)
            for (std::size_t v = 0; v < 3; ++v)
                EXPECT_NEAR(AB[3 * u + v], second(0, u, 1, v), 5e-13 * scale) << "AB " << u << v;
    }
}

TEST_F(NatDer2, GeneralContractionsSpShellsAndSwappedPairs)
{
    const onetest::Tables t = onetest::build_tables(gradtest::contracted());
    zam::Vec3 C{0.5, 0.1, -0.3};
    for (i64 ish = 1; ish <= t.ncs; ++ish)
        for (i64 jsh = 1; jsh <= t.ncs; ++jsh)
            if (t.inx.get(ish, 2) != t.inx.get(jsh, 2))
                for (std::int32_t igc = 0; igc <= t.inx.get(ish, 4); ++igc)
                    for (std::int32_t jgc = 0; jgc <= t.inx.get(jsh, 4); ++jgc)
                        check_pair(t, ish, jsh, igc, jgc, C);
    // Swapping bra and ket: AB(u, v)(i, j) = AB(v, u)(j, i).
    std::vector<double> AA(zam::natder2_block_size), BB(AA.size()), AB(AA.size()), AB2(AA.size());
    // The contraction indices change places together with the shells: contraction 1 belongs to
    // shell 3 in both calls.
    zam::natder2(3, 1, 1, 0, t.basdat, t.inx, C, -1.0, AA, BB, AB);
    zam::natder2(1, 3, 0, 1, t.basdat, t.inx, C, -1.0, AA, BB, AB2);
    const i64 ni = t.inx.get(3, 3), nj = t.inx.get(1, 3);
    for (i64 u = 0; u < 3; ++u)
        for (i64 v = 0; v < 3; ++v)
            for (i64 i = 0; i < ni; ++i)
                for (i64 j = 0; j < nj; ++j)
                    EXPECT_NEAR(AB[std::size_t(((3 * u + v) * ni + i) * nj + j)],
                                AB2[std::size_t(((3 * v + u) * nj + j) * ni + i)], 1e-13);
}

// A primitive pair whose screening value equals thr1 is computed, one just
// below it is dropped.
TEST_F(NatDer2, ScreeningIsStrict)
{
    onetest::Basis b;
    b.atoms = {{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.2}}};
    b.shells = {{1, 1, {0.8}, {{1.0}}}, {1, 2, {1.3}, {{1.0}}}};
    const onetest::Tables t = onetest::build_tables(b);
    const zam::Vec3 A{0, 0, 0}, B{0, 0, 1.2};
    // K |Z| max(sqrt a, sqrt b) with Z = 2.
    const double K = zam::derpref(1.3, 0.8, B, A) * 2.0 * std::sqrt(1.3);
    std::vector<double> AA(zam::natder2_block_size), BB(AA.size()), AB(AA.size());
    const zam::Vec3 C{0.3, 0.0, 0.5};
    zam::rspthr().thr1 = K;
    zam::natder2(2, 1, 0, 0, t.basdat, t.inx, C, -2.0, AA, BB, AB);
    const double at = AA[0];
    EXPECT_NE(at, 0.0);
    // A relative step of 1e-12 is far above the rounding of a double (about 2e-16), yet small
    // enough to show where the limit lies.
    zam::rspthr().thr1 = K * (1.0 + 1e-12);
    zam::natder2(2, 1, 0, 0, t.basdat, t.inx, C, -2.0, AA, BB, AB);
    // AA still held the value from the call before, so an exact zero also shows that natder2
    // clears its output when it drops the pair.
    EXPECT_EQ(AA[0], 0.0);
}

// Inherits the zero thresholds, which the differences of natgrad1's forces rely on too.
class NatHess : public NatDer2 {};

// One charge centre: minus the differences of natgrad1's force, every atom
// moving with its functions; a real atom's rows sum to zero over the atoms;
// a point charge touches no row of its own (it has none) and a zero charge
// adds nothing.
TEST_F(NatHess, OneCentreIsMinusTheDifferencesOfItsForce)
{
    onetest::Basis basis = gradtest::contracted();
    // These two centres lie beyond na = 3, so they have no rows in H: centre 4 is a point charge
    // of 0.7 and centre 5 has charge zero.
    basis.atoms.push_back({0.7, {0.9, -1.1, 0.4}});
    basis.atoms.push_back({0.0, {0.1, -0.2, 0.3}});
    const onetest::Tables t = onetest::build_tables(basis);
    const i64 na = 3, ntri = t.ncf * (t.ncf + 1) / 2, n3 = 3 * na;
    // The fixed seed repeats the same numbers in each run. D need not be a converged density: both
    // sides are linear in it, and it is held fixed while the atoms move.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> r(-0.5, 0.5);
    std::vector<double> D(static_cast<std::size_t>(ntri));
    for (double& x : D)
        x = r(rng);
    for (i64 centre = 1; centre <= 4; ++centre) {
        SCOPED_TRACE(centre);
        const bool real = centre <= na;
        std::vector<double> H(std::size_t(n3 * n3), 0.0);
        zam::nathess(real, centre, t.inx, t.basdat, t.nuc, na, t.ncs, t.ncf, ntri, D, H);
        const auto minus_force = [&] {
            // F has room for all five centres, but only the rows of the na atoms are copied out,
            // to match a column of H.
            std::vector<double> F(std::size_t(3 * (na + 2)), 0.0);
            zam::natgrad1(centre, t.inx, t.basdat, t.nuc, t.ncs, D, F);
            std::vector<double> out(F.begin(), F.begin() + n3);
            for (double& x : out)
                x = -x;
            return out;
        };
        for (i64 atom = 1; atom <= na; ++atom)
            for (int v = 0; v < 3; ++v) {
                // Position and shells move together, so when the atom is itself the charge centre,
                // the charge moves with its functions.
                gradtest::Mover m{[&](double delta) {
                    gradtest::move_atom(t, atom, v, delta);
                    for (i64 s = 1; s <= t.ncs; ++s)
                        if (t.inx.get(s, 2) == atom)
                            gradtest::move_shell(t, s, v, delta);
                }};
                const i64 col = 3 * (atom - 1) + v;
                const std::vector<double> want = gradtest::richardson(std::ref(m), minus_force);
                gradtest::expect_close(std::vector<double>(H.begin() + col * n3, H.begin() + (col + 1) * n3), want,
                                       1e-8, "column " + std::to_string(col));
            }
        // Centre 4 is left out because its charge stays where it is when all atoms shift together,
        // so its rows need not sum to zero.
        if (real)
            for (i64 row = 0; row < n3; ++row)
                for (int v = 0; v < 3; ++v) {
                    double s = 0.0;
                    for (i64 atom = 0; atom < na; ++atom)
                        s += H[std::size_t(row + n3 * (3 * atom + v))];
                    EXPECT_NEAR(s, 0.0, 1e-10) << row << " " << v;
                }
    }
    // A centre of charge zero adds nothing (thr1 > 0 screens every pair).
    zam::rspthr().thr1 = 1e-12;
    std::vector<double> H(std::size_t(n3 * n3), 0.0);
    // With thr1 = 0 these pairs would still be computed, since a screening value of 0 is not below
    // 0; 1e-12 drops them.
    zam::nathess(false, 5, t.inx, t.basdat, t.nuc, na, t.ncs, t.ncf, ntri, D, H);
    for (const double x : H)
        EXPECT_EQ(x, 0.0);
}

} // namespace
