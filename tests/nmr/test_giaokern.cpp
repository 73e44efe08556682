// The GIAO one-electron kernels of one primitive pair against the
// long-double oracle of their defining integrals (every block of kinds 1,
// 2, 3, 5 for all pairs s..h; kind 4 for a sample up to h with h), the
// nucleus-moment blocks against mixed central differences of the
// attraction block, gauge-origin (in)dependence, closed forms, and the
// refusal of pairs beyond the tables.
#include "oracle_giao.hpp"

#include "integrals/oneel/gauss_hermite.hpp"
#include "nmr/giaokern.hpp"
#include "nmr/nmrpar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using giaoracle::Pow;
using giaoracle::real;
using zam::Vec3;

// Runs the one-electron kernels on a fixed primitive pair and compares their output blocks with
// values obtained another way: oracle integrals, numerical derivatives, closed forms or a second
// run. Pair supplies the exponents, the centres and the prefactor the kernels take as an argument,
// while oracle values are multiplied by Pair::norm() to reach the same scale. For the moment,
// kinetic and attraction kernels, the first three blocks have the bra power raised in x, y and z,
// and the fourth is the plain integral. The GIAO switch and gauge origin reach the kernels through
// the global zam::nmrpar(), so tests set them before the call.
constexpr std::array<int, 6> classes{1, 2, 4, 5, 6, 7}; // s p d f g h

// A, B and C differ in every coordinate and the two exponents differ, so a mix-up of axes, centres
// or bra and ket is not hidden by symmetry.
struct Pair {
    double a = 0.9, b = 1.4;
    Vec3 A{0.12, -0.31, 0.45};
    Vec3 B{-0.52, 0.63, 1.08};
    Vec3 C{0.71, 0.18, -0.47};

    // Equals norm() * exp(-mu r2) / (a+b)^(3/2), the factor common to all integrals of the pair.
    // With the default values mu = 1.26/2.3 = 0.548, r2 = 1.690 and s = 0.311, giving 0.173 *
    // 0.396 = 0.0686. It depends on A and B, so it must be taken again whenever either centre
    // moves; C has no influence.
    double prefactor() const
    {
        const double mu = a * b / (a + b);
        const double r2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
        const double s = (2.0 / std::numbers::pi) * std::sqrt(a * b) / (a + b);
        return s * std::sqrt(s) * std::exp(-mu * r2);
    }
    // The s-type normalisation the kernels carry: out = norm * integral.
    double norm() const { return std::pow(4.0 * a * b / (std::numbers::pi * std::numbers::pi), 0.75); }
};

oracle::Point point(const Vec3& v)
{
    return {v[0], v[1], v[2]};
}

Pow powers(const std::array<std::int8_t, 3>& c)
{
    return {c[0], c[1], c[2]};
}

// The parameters are process-wide, so they are saved before each test and restored after it, even
// when an assertion ended the test early. Without this a nogiao of 1 would leak into the next
// test.
class GiaoKernels : public testing::Test {
protected:
    void SetUp() override { saved = zam::nmrpar(); }
    void TearDown() override { zam::nmrpar() = saved; }
    zam::NmrPar saved;
};

// Every block of `got` (nblocks of nA nB, ket fastest) against `want`, to
// tol of the block's largest oracle value.
void expect_blocks(const std::vector<double>& got, const std::vector<real>& want, std::size_t nblocks, std::size_t m,
                   double tol, const std::string& what)
{
    // Only the first nblocks * m values are read, so both vectors may be longer than that. A
    // failing assertion leaves this function alone; the calling test carries on with its next
    // comparison.
    for (std::size_t k = 0; k < nblocks; ++k) {
        real largest = 0.0L;
        for (std::size_t e = 0; e < m; ++e)
            largest = std::max(largest, std::fabs(want[k * m + e]));
        // Scaling by the block's largest value keeps elements that nearly cancel from being held
        // to an unreachable relative error. For a block whose oracle values are all zero, the
        // tolerance falls to 1e-300, which in effect demands zeros.
        for (std::size_t e = 0; e < m; ++e)
            ASSERT_NEAR(got[k * m + e], double(want[k * m + e]), tol * double(largest) + 1e-300)
                << what << " block " << k + 1 << " element " << e;
    }
}

TEST_F(GiaoKernels, KindsOneTwoThreeFiveMatchTheOracleForAllPairsUpToH)
{
    const Pair q;
    const double p = q.prefactor(), c = q.norm();
    const auto A = point(q.A), B = point(q.B), C = point(q.C);
    const Vec3 O{0.3, -0.8, 0.25};
    const auto gauge = point(O);
    // Class 3 is left out of the list. The largest pair, 7-7, has lA + lB = 5 + 5 = 10, exactly
    // the limit that the refusal test steps over.
    for (const int cA : classes)
        for (const int cB : classes) {
            const auto bra = zam::cart_powers(cA), ket = zam::cart_powers(cB);
            const std::size_t nA = bra.size(), nB = ket.size(), m = nA * nB;
            const std::string pair = std::to_string(cA) + "-" + std::to_string(cB);
            std::vector<double> out(12 * m);
            // Four blocks are enough for every kind in this test. Kind 3 fills three and leaves
            // the fourth holding kind 2 values, which is harmless because its comparison is told
            // to read three blocks.
            std::vector<real> want(4 * m);
            // Kind 1 with no operator, a dipole and two second moments.
            for (const int component : {0, 1, 5, 9}) {
                zam::giaokher(cA, cB, zam::giao_moment, component, q.a, q.b, p, q.A, q.B, out);
                // The order of this table is the kernel's component numbering: the second moments
                // run xx, xy, yy, xz, yz, zz from index 4. Components 5 and 9 are therefore xy and
                // zz.
                const std::array<Pow, 10> op{Pow{0, 0, 0}, Pow{1, 0, 0}, Pow{0, 1, 0}, Pow{0, 0, 1}, Pow{2, 0, 0},
                                             Pow{1, 1, 0}, Pow{0, 2, 0}, Pow{1, 0, 1}, Pow{0, 1, 1}, Pow{0, 0, 2}};
                for (std::size_t i = 0; i < nA; ++i)
                    for (std::size_t j = 0; j < nB; ++j) {
                        const Pow l = powers(bra[i]), n = powers(ket[j]);
                        // Raising adds one to the bra's power along d, which multiplies the bra by
                        // the coordinate measured from A. The bra exponent and the ket stay as
                        // they are.
                        for (int d = 0; d < 3; ++d)
                            want[std::size_t(d) * m + i * nB + j] =
                                c * oracle::overlap_moment(giaoracle::raise(l, d), n, q.a, q.b, A, B, op[std::size_t(component)]);
                        want[3 * m + i * nB + j] = c * oracle::overlap_moment(l, n, q.a, q.b, A, B, op[std::size_t(component)]);
                    }
                expect_blocks(out, want, 4, m, 1e-10, "kind 1 component " + std::to_string(component) + " " + pair);
            }
            // Kind 2.
            zam::giaokher(cA, cB, zam::giao_kinetic, 0, q.a, q.b, p, q.A, q.B, out);
            for (std::size_t i = 0; i < nA; ++i)
                for (std::size_t j = 0; j < nB; ++j) {
                    const Pow l = powers(bra[i]), n = powers(ket[j]);
                    for (int d = 0; d < 3; ++d)
                        want[std::size_t(d) * m + i * nB + j] = c * oracle::kinetic(giaoracle::raise(l, d), n, q.a, q.b, A, B);
                    want[3 * m + i * nB + j] = c * oracle::kinetic(l, n, q.a, q.b, A, B);
                }
            expect_blocks(out, want, 4, m, 1e-10, "kind 2 " + pair);
            // Kind 3 about the ket's centre, then about a gauge origin.
            for (const int nogiao : {0, 1}) {
                // The gauge origin is set in both passes, but the oracle receives it only when
                // nogiao is 1. The first pass therefore also shows that the kernel ignores the
                // origin when GIAOs are on.
                zam::nmrpar().nogiao = nogiao;
                zam::nmrpar().gauge = O;
                zam::giaokher(cA, cB, zam::giao_angular, 0, q.a, q.b, p, q.A, q.B, out);
                for (std::size_t i = 0; i < nA; ++i)
                    for (std::size_t j = 0; j < nB; ++j)
                        for (int k = 0; k < 3; ++k)
                            want[std::size_t(k) * m + i * nB + j] =
                                c * giaoracle::angular(powers(bra[i]), powers(ket[j]), q.a, q.b, A, B, k,
                                                       nogiao != 0 ? &gauge : nullptr);
                expect_blocks(out, want, 3, m, 1e-10, "kind 3 nogiao " + std::to_string(nogiao) + " " + pair);
            }
            // The loop above ends with nogiao at 1; this returns to the GIAO setting before kind 5
            // and the next pair.
            zam::nmrpar().nogiao = 0;
            // Kind 5.
            zam::giaoknuc(cA, cB, q.a, q.b, p, q.A, q.B, q.C, out);
            for (std::size_t i = 0; i < nA; ++i)
                for (std::size_t j = 0; j < nB; ++j) {
                    const Pow l = powers(bra[i]), n = powers(ket[j]);
                    for (int d = 0; d < 3; ++d)
                        want[std::size_t(d) * m + i * nB + j] = c * oracle::potential(giaoracle::raise(l, d), n, q.a, q.b, A, B, C);
                    want[3 * m + i * nB + j] = c * oracle::potential(l, n, q.a, q.b, A, B, C);
                }
            expect_blocks(out, want, 4, m, 1e-10, "kind 5 " + pair);
        }
}

TEST_F(GiaoKernels, KindFourMatchesTheOracleWithAndWithoutGiaos)
{
    const Pair q;
    const double p = q.prefactor(), c = q.norm();
    const auto A = point(q.A), B = point(q.B), C = point(q.C);
    const Vec3 O{-0.4, 0.9, 0.35};
    const auto gauge = point(O);
    // Mixed pairs such as 1-2 and 2-1 appear in both orders because the bra and ket play different
    // parts in these blocks.
    const std::vector<std::pair<int, int>> sample{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {4, 2}, {1, 4},
                                                  {4, 5}, {5, 6}, {7, 4}, {7, 7}};
    for (const auto& [cA, cB] : sample) {
        const auto bra = zam::cart_powers(cA), ket = zam::cart_powers(cB);
        const std::size_t nA = bra.size(), nB = ket.size(), m = nA * nB;
        const int la = zam::class_power(cA), lb = zam::class_power(cB);
        // The oracle's potential table depends on the pair and on C but not on the gauge origin,
        // so it is built once and serves both passes. For 7-7 the arguments are 7, 7 and 14.
        const giaoracle::Potential V(la + 2, lb + 2, la + lb + 4, q.a, q.b, A, B, C);
        for (const int nogiao : {0, 1}) {
            zam::nmrpar().nogiao = nogiao;
            zam::nmrpar().gauge = O;
            std::vector<double> out(12 * m);
            zam::giaokmom(cA, cB, q.a, q.b, p, q.A, q.B, q.C, out);
            std::vector<real> want(12 * m);
            for (std::size_t i = 0; i < nA; ++i)
                for (std::size_t j = 0; j < nB; ++j) {
                    const auto v = giaoracle::nucmom(V, powers(bra[i]), powers(ket[j]), q.b, A, B,
                                                     nogiao != 0 ? &gauge : nullptr);
                    for (std::size_t k = 0; k < 12; ++k)
                        want[k * m + i * nB + j] = c * v[k];
                }
            expect_blocks(out, want, 12, m, 1e-10,
                          "kind 4 nogiao " + std::to_string(nogiao) + " " + std::to_string(cA) + "-" + std::to_string(cB));
        }
    }
}

// Blocks 10-12 are (d/dAg d/dBh - d/dAh d/dBg) of the plain attraction
// block, by translational invariance.
TEST_F(GiaoKernels, NucleusMomentBlocksAreMixedDifferencesOfTheAttraction)
{
    for (const auto& [cA, cB] : std::vector<std::pair<int, int>>{{1, 1}, {2, 4}, {4, 1}, {5, 5}}) {
        const Pair q;
        const std::size_t m = std::size_t(zam::class_ncart(cA) * zam::class_ncart(cB));
        std::vector<double> mom(12 * m);
        zam::giaokmom(cA, cB, q.a, q.b, q.prefactor(), q.A, q.B, q.C, mom);
        // Returns the plain attraction block with A moved by sa along g and B by sb along h. The
        // prefactor is recomputed from the shifted copy; reusing the one of q would lose the
        // derivative of the exponential. The plain integral is the fourth block, hence the start
        // at 3 * m.
        const auto plain = [&](int g, double sa, int h, double sb) {
            Pair s = q;
            s.A[std::size_t(g)] += sa;
            s.B[std::size_t(h)] += sb;
            std::vector<double> out(4 * m);
            zam::giaoknuc(cA, cB, s.a, s.b, s.prefactor(), s.A, s.B, s.C, out);
            return std::vector<double>(out.begin() + std::ptrdiff_t(3 * m), out.end());
        };
        // Central mixed difference with one Richardson step.
        const auto mixed = [&](int g, int h) {
            // The four-point formula has an error that grows with the square of the step, which
            // the combination of two steps below removes.
            const auto at = [&](double step) {
                const auto pp = plain(g, step, h, step), pm = plain(g, step, h, -step);
                const auto mp = plain(g, -step, h, step), mm = plain(g, -step, h, -step);
                std::vector<double> d(m);
                for (std::size_t e = 0; e < m; ++e)
                    d[e] = (pp[e] - pm[e] - mp[e] + mm[e]) / (4.0 * step * step);
                return d;
            };
            const auto d1 = at(1.0e-3), d2 = at(2.0e-3);
            std::vector<double> d(m);
            // If d1 = D + c and d2, at twice the step, is D + 4c, then d1 + (d1 - d2)/3 = D + c -
            // c = D. The leading error cancels and only fourth-order terms and rounding remain.
            for (std::size_t e = 0; e < m; ++e)
                d[e] = d1[e] + (d1[e] - d2[e]) / 3.0;
            return d;
        };
        for (int k = 0; k < 3; ++k) {
            // Cyclic axes: k = 0 gives y, z; k = 1 gives z, x; k = 2 gives x, y. Swapping g and h
            // would flip the sign of the expected block.
            const int g = (k + 1) % 3, h = (k + 2) % 3;
            const auto first = mixed(g, h), second = mixed(h, g);
            double largest = 0.0;
            for (std::size_t e = 0; e < m; ++e)
                largest = std::max(largest, std::fabs(first[e] - second[e]));
            for (std::size_t e = 0; e < m; ++e)
                EXPECT_NEAR(mom[std::size_t(9 + k) * m + e], first[e] - second[e], 1e-7 * largest)
                    << cA << "-" << cB << " block " << 10 + k << " element " << e;
        }
    }
}

TEST_F(GiaoKernels, GaugeOriginMovesOnlyTheCommonOriginBlocks)
{
    const Pair q;
    // Classes 4 and 5 have 6 and 10 Cartesian components.
    const std::size_t m = 6 * 10;
    const auto run = [&](int nogiao, const Vec3& O) {
        zam::nmrpar().nogiao = nogiao;
        zam::nmrpar().gauge = O;
        std::vector<double> out(12 * m);
        zam::giaokmom(4, 5, q.a, q.b, q.prefactor(), q.A, q.B, q.C, out);
        return out;
    };
    const Vec3 here{0.0, 0.0, 0.0}, there{1.7, -2.2, 0.9};
    const auto blocks_differ = [&](const std::vector<double>& x, const std::vector<double>& y, std::size_t k) {
        for (std::size_t e = 0; e < m; ++e)
            if (std::fabs(x[k * m + e] - y[k * m + e]) > 1e-12)
                return true;
        return false;
    };
    // With GIAOs the origin must drop out of all twelve blocks.
    const auto g1 = run(0, here), g2 = run(0, there);
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_FALSE(blocks_differ(g1, g2, k)) << "GIAO block " << k + 1;
    const auto c1 = run(1, here), c2 = run(1, there);
    // With a common origin the first nine blocks must really change, which proves that the setting
    // reaches the kernel. The last three contain only the derivatives of the attraction and stay
    // put.
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_TRUE(blocks_differ(c1, c2, k)) << "common-origin block " << k + 1;
    for (std::size_t k = 9; k < 12; ++k)
        EXPECT_FALSE(blocks_differ(c1, c2, k)) << "common-origin block " << k + 1;
}

TEST_F(GiaoKernels, ClosedFormsOfSPairs)
{
    Pair q;
    const double p = q.prefactor();
    std::vector<double> out(12);
    // s-s overlap: p pi^(3/2).
    zam::giaokher(1, 1, zam::giao_moment, 0, q.a, q.b, p, q.A, q.B, out);
    // An s-s pair has one element per block, so index 3 is the plain integral. The norm() *
    // (pi/zeta)^(3/2) of the overlap reduces to p * pi^(3/2) because p already holds zeta^(-3/2).
    EXPECT_NEAR(out[3], p * std::pow(std::numbers::pi, 1.5), 1e-14 * p);
    // Component 10 and above: no operator.
    std::vector<double> beyond(4 * 6);
    zam::giaokher(1, 4, zam::giao_moment, 12, q.a, q.b, p, q.A, q.B, beyond);
    std::vector<double> none(4 * 6);
    zam::giaokher(1, 4, zam::giao_moment, 0, q.a, q.b, p, q.A, q.B, none);
    // Exact equality is meant: component 12 must give the same result as component 0 in all four
    // blocks.
    EXPECT_EQ(beyond, none);
    // Attraction with C at the product centre: 2 pi sqrt(zeta) p.
    const double zeta = q.a + q.b;
    // With C at the product centre the Boys function has argument zero and value 1, so no special
    // function is left in the closed form.
    const Vec3 P{(q.a * q.A[0] + q.b * q.B[0]) / zeta, (q.a * q.A[1] + q.b * q.B[1]) / zeta,
                 (q.a * q.A[2] + q.b * q.B[2]) / zeta};
    zam::giaoknuc(1, 1, q.a, q.b, p, q.A, q.B, P, out);
    EXPECT_NEAR(out[3], 2.0 * std::numbers::pi * std::sqrt(zeta) * p, 1e-13 * p);
    // One centre: kinetic = 3ab/(a+b) overlap.
    q.B = q.A;
    // On one centre the exponential is 1, so the earlier p no longer fits. The exponents are
    // unchanged, so zeta still does, and the ratio is 3 * 1.26 / 2.3 = 1.643.
    const double p1 = q.prefactor();
    std::vector<double> kin(4), ovl(4);
    zam::giaokher(1, 1, zam::giao_kinetic, 0, q.a, q.b, p1, q.A, q.B, kin);
    zam::giaokher(1, 1, zam::giao_moment, 0, q.a, q.b, p1, q.A, q.B, ovl);
    EXPECT_NEAR(kin[3], 3.0 * q.a * q.b / zeta * ovl[3], 1e-14 * kin[3]);
    // No angular momentum of an s ket about its own centre.
    std::vector<double> ang(3 * 10);
    // The gradient of an s function points along r - B, so its cross product with r - B vanishes
    // for any bra. The expected values are zero whatever the prefactor, so p need not match the
    // centre given here.
    zam::giaokher(5, 1, zam::giao_angular, 0, q.a, q.b, p, q.A, Vec3{1.0, 2.0, -1.0}, ang);
    EXPECT_EQ(ang, std::vector<double>(30, 0.0));
}

TEST_F(GiaoKernels, PairsBeyondTheTablesAreRefused)
{
    const Pair q;
    // Large enough for twelve blocks of 28 by 28, so the refusals come from the angular momentum,
    // 6 + 5 = 11 and 6 + 6 = 12, and not from the length. EXPECT_EXIT runs each call in a child
    // process, so the exit does not end the test program.
    std::vector<double> out(12 * 28 * 28);
    EXPECT_EXIT(zam::giaokmom(8, 7, q.a, q.b, q.prefactor(), q.A, q.B, q.C, out), testing::ExitedWithCode(1),
                "lA \\+ lB above 10");
    EXPECT_EXIT(zam::giaokher(8, 8, zam::giao_kinetic, 0, q.a, q.b, q.prefactor(), q.A, q.B, out),
                testing::ExitedWithCode(1), "lA \\+ lB above 10");
    // A 2-2 pair needs 4 * 3 * 3 = 36 values, and its angular momentum is well within the limit,
    // so only the length can trigger this refusal.
    std::vector<double> short_out(3);
    EXPECT_EXIT(zam::giaoknuc(2, 2, q.a, q.b, q.prefactor(), q.A, q.B, q.C, short_out), testing::ExitedWithCode(1),
                "output area too short");
}

} // namespace
