// The pieces of the shielding run that need no SCF: the translation
// searches (a vector that minimises the weighted cross products, the cases
// with no vector), the denominators of the magnetic CPHF, the top list of
// the orbital analysis, and the orbital-space steps against their closed
// forms.
#include "nmr_fixture.hpp"

#include "core/params.hpp"
#include "nmr/d1mag.hpp"
#include "nmr/nmrshield.hpp"
#include "nmr/nmrtrans.hpp"

#include <cmath>
#include <random>

namespace {

using nmrtest::NmrTest;

class NmrTrans : public NmrTest {
protected:
    // Atoms at the positions, one shell of nf functions each.
    void atoms(const std::vector<std::array<double, 3>>& xyz, std::int32_t nf = 2)
    {
        std::vector<double> charges(xyz.size(), 1.0);
        molecule(charges);
        const zam::NucTable nuc = zam::nuctable(std::int64_t(xyz.size()));
        for (std::size_t a = 0; a < xyz.size(); ++a)
            nuc.set_xyz(std::int64_t(a + 1), xyz[a]);
        const auto ncs = std::int64_t(xyz.size());
        inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
        for (std::int64_t s = 1; s <= ncs; ++s) {
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                inx.set(s, w, 0);
            inx.set(s, 2, std::int32_t(s));
            inx.set(s, 3, nf + std::int32_t(s % 2));
        }
        int present = 0;
        zam::tstrval("acc", present);
        if (present == 0)
            zam::setrval("acc", 1.0e-15);
    }

    // sum over pairs of (n_A n_B)^2 |(r_A + T) x (r_B + T)|^2
    double objective(const std::array<double, 3>& t) const
    {
        const std::int64_t na = zam::basdim().na;
        const zam::NucTable nuc = zam::nuctable(na);
        const std::vector<std::int64_t> w = zam::nmrpairwts(na, inx);
        double f = 0.0;
        for (std::int64_t b = 1; b <= na; ++b)
            for (std::int64_t a = b + 1; a <= na; ++a) {
                auto ra = nuc.xyz(a), rb = nuc.xyz(b);
                for (std::size_t k = 0; k < 3; ++k) {
                    ra[k] += t[k];
                    rb[k] += t[k];
                }
                const double c[3] = {ra[1] * rb[2] - ra[2] * rb[1], ra[2] * rb[0] - ra[0] * rb[2],
                                     ra[0] * rb[1] - ra[1] * rb[0]};
                const double n = double(w[std::size_t((a - 1) + na * (b - 1))]);
                f += n * n * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            }
        return f;
    }

    zam::InxTable inx;
};

TEST_F(NmrTrans, FitMinimisesTheWeightedCrossProducts)
{
    atoms({{{1.3, 0.4, -2.0}}, {{2.9, 1.1, -1.2}}, {{1.0, 2.6, -3.1}}, {{2.2, -0.7, -2.6}}});
    // Pair weights: functions 3, 2, 3, 2 on atoms 1..4.
    const std::vector<std::int64_t> w = zam::nmrpairwts(4, inx);
    EXPECT_EQ(w[1], 6);      // (2, 1)
    EXPECT_EQ(w[2], 9);      // (3, 1)
    EXPECT_EQ(w[4 + 2], 6);  // (3, 2)
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[4], 0);      // upper triangle
    std::array<double, 3> t{};
    std::int32_t mode = 1;
    zam::trslfit(4, zam::nuctable(4), t, inx, mode);
    ASSERT_EQ(mode, 1);
    EXPECT_GT(std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]), 0.1);
    const double best = objective(t);
    EXPECT_LT(best, objective({0.0, 0.0, 0.0}));
    for (std::size_t k = 0; k < 3; ++k)
        for (const double step : {-1e-3, 1e-3}) {
            std::array<double, 3> moved = t;
            moved[k] += step;
            EXPECT_GT(objective(moved), best) << k << " " << step;
        }
}

// Where there is no vector: one atom, a linear molecule (the normal matrix
// is singular), a vector below 0.1 bohr in every component.
TEST_F(NmrTrans, NoVectorMeansModeZero)
{
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> xyz;
        bool average; // trslavg instead of trslfit
    };
    const std::vector<Case> cases{
        {"one atom", {{{0.3, 0.2, 0.1}}}, false},
        {"one atom, average", {{{0.3, 0.2, 0.1}}}, true},
        {"linear", {{{0.0, 0.0, -2.2}}, {{0.0, 0.0, 0.0}}, {{0.0, 0.0, 2.2}}}, false},
        {"linear off the axis", {{{1.0, 2.0, -2.2}}, {{1.0, 2.0, 0.0}}, {{1.0, 2.0, 2.2}}}, false},
        {"centred triangle", {{{0.0, 1.0, 0.0}}, {{0.866025403784, -0.5, 0.0}}, {{-0.866025403784, -0.5, 0.0}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atoms(c.xyz, 1);
        for (std::int64_t s = 1; s <= inx.nshells(); ++s)
            inx.set(s, 3, 1);
        std::array<double, 3> t{9.0, 9.0, 9.0};
        std::int32_t mode = c.average ? 2 : 1;
        if (c.average)
            zam::trslavg(std::int64_t(c.xyz.size()), zam::nuctable(std::int64_t(c.xyz.size())), t, inx, mode);
        else
            zam::trslfit(std::int64_t(c.xyz.size()), zam::nuctable(std::int64_t(c.xyz.size())), t, inx, mode);
        EXPECT_EQ(mode, 0);
        for (const double x : t)
            EXPECT_TRUE(std::isfinite(x));
    }
}

// Two atoms beside the axis through the origin: the pair average moves them
// onto a line through the origin.
TEST_F(NmrTrans, AverageOfOnePairPutsItThroughTheOrigin)
{
    atoms({{{1.0, 1.0, 0.0}}, {{1.0, -1.0, 0.0}}});
    std::array<double, 3> t{};
    std::int32_t mode = 2;
    zam::trslavg(2, zam::nuctable(2), t, inx, mode);
    EXPECT_EQ(mode, 2);
    EXPECT_DOUBLE_EQ(t[0], -1.0);
    EXPECT_EQ(t[1], 0.0);
    EXPECT_EQ(t[2], 0.0);
}

TEST(NmrTopList, KeepsTheNineLargestLaterFirstAmongEqual)
{
    zam::NmrTopList top;
    for (int k = 1; k <= 12; ++k)
        top.insert(k % 2 == 0 ? double(k) : -double(k), 1, k);
    ASSERT_EQ(top.entries.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(top.entries[i].k, 12 - std::int64_t(i));
    // Equal magnitude: the later candidate goes first; smaller than all
    // nine: dropped.
    top.insert(-10.0, 2, 99);
    EXPECT_EQ(top.entries[2].k, 99);
    EXPECT_EQ(top.entries[3].k, 10);
    top.insert(0.5, 3, 100);
    for (const auto& e : top.entries)
        EXPECT_NE(e.k, 100);
}

// Denominators the shift or the Malkin matrix bring to zero end the run,
// naming the orbitals; those that stay open pass.
TEST(MagDenomsDeathTest, ZeroDenominatorsAreFatal)
{
    const std::vector<double> eps{-1.0, -0.5, 0.25, 0.75};
    const std::vector<double> malkin{0.0, 0.0, -0.75, 0.0}; // (a, i) at (i - 1) nvirt + a
    zam::magdenom_check(4, 2, {eps, 0.0, {}});
    zam::magdenom_check(4, 2, {eps, 0.2, {}});
    EXPECT_EXIT(zam::magdenom_check(4, 2, {eps, -0.75, {}}), testing::ExitedWithCode(1),
                "occupied orbital 2 and virtual orbital 3");
    EXPECT_EXIT(zam::magdenom_check(4, 2, {eps, 0.0, malkin}), testing::ExitedWithCode(1),
                "occupied orbital 2 and virtual orbital 3");
    const std::vector<double> closed{-1.0, 0.25, 0.25, 0.75};
    EXPECT_EXIT(zam::magdenom_check(4, 2, {closed, 0.0, {}}), testing::ExitedWithCode(1), "zero orbital-energy gap");
}

// The update of one component against its closed form: with orthonormal
// orbitals X(i, a) = (C_o^T F C_v)(i, a) / (e_i - e_a) and the density
// f (C_v X^T C_o^T)^T - f C_v X^T C_o^T in the stored convention; the level
// shift taken back reproduces the unshifted update at the fixed point.
TEST(MagUpdate, MatchesItsClosedForm)
{
    const std::int64_t n = 5, nocc = 2, ntri = n * (n + 1) / 2;
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Orthonormal orbitals: a Givens product of the unit matrix.
    std::vector<double> c(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        c[std::size_t(i * n + i)] = 1.0;
    for (std::int64_t p = 0; p < n; ++p)
        for (std::int64_t q = p + 1; q < n; ++q) {
            const double th = u(random), cs = std::cos(th), sn = std::sin(th);
            for (std::int64_t k = 0; k < n; ++k) {
                const double a = c[std::size_t(k * n + p)], b = c[std::size_t(k * n + q)];
                c[std::size_t(k * n + p)] = cs * a - sn * b;
                c[std::size_t(k * n + q)] = sn * a + cs * b;
            }
        }
    const std::vector<double> eps{-1.1, -0.4, 0.3, 0.8, 1.7};
    std::vector<double> f(static_cast<std::size_t>(ntri), 0.0);
    for (std::int64_t i = 1; i < n; ++i)
        for (std::int64_t j = 0; j < i; ++j)
            f[std::size_t(i * (i + 1) / 2 + j)] = u(random);
    std::vector<double> d(static_cast<std::size_t>(ntri)), c1(static_cast<std::size_t>(n * nocc));
    zam::d1magupd(2.0, n, nocc, f, c, {eps, 0.0, {}}, d, c1);
    // Full F: F(i, j) = -P(ij), F(j, i) = P(ij), i > j.
    const auto full = [&](const std::vector<double>& p, std::int64_t i, std::int64_t j) {
        if (i == j)
            return 0.0;
        return i > j ? -p[std::size_t(i * (i + 1) / 2 + j)] : p[std::size_t(j * (j + 1) / 2 + i)];
    };
    std::vector<double> x(static_cast<std::size_t>(nocc * (n - nocc)));
    for (std::int64_t i = 0; i < nocc; ++i)
        for (std::int64_t a = nocc; a < n; ++a) {
            double s = 0.0;
            for (std::int64_t p = 0; p < n; ++p)
                for (std::int64_t q = 0; q < n; ++q)
                    s += c[std::size_t(i * n + p)] * full(f, p, q) * c[std::size_t(a * n + q)];
            x[std::size_t(i * (n - nocc) + a - nocc)] = s / (eps[std::size_t(i)] - eps[std::size_t(a)]);
        }
    for (std::int64_t p = 0; p < n; ++p)
        for (std::int64_t q = 0; q < p; ++q) {
            // A = -2 C_v X^T C_o^T, stored A(p, q) - A(q, p).
            double apq = 0.0, aqp = 0.0;
            for (std::int64_t i = 0; i < nocc; ++i)
                for (std::int64_t a = nocc; a < n; ++a) {
                    const double xi = x[std::size_t(i * (n - nocc) + a - nocc)];
                    apq += -2.0 * c[std::size_t(a * n + p)] * xi * c[std::size_t(i * n + q)];
                    aqp += -2.0 * c[std::size_t(a * n + q)] * xi * c[std::size_t(i * n + p)];
                }
            EXPECT_NEAR(d[std::size_t(p * (p + 1) / 2 + q)], apq - aqp, 1e-13) << p << "," << q;
        }
    // The shifted update of F plus the shift taken back through the update
    // itself equals the unshifted update: d = upd_s(F + s/2 S D S) with S =
    // 1 holds for d = upd_0(F).
    std::vector<double> unit(static_cast<std::size_t>(ntri), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        unit[std::size_t(i * (i + 1) / 2 + i)] = 1.0;
    const auto t = static_cast<std::size_t>(ntri);
    std::vector<double> f3(3 * t, 0.0), d3(3 * t, 0.0), back(t);
    std::copy(f.begin(), f.end(), f3.begin());
    std::copy(d.begin(), d.end(), d3.begin());
    zam::magshiftback(n, ntri, 0.3, unit, d3, f3);
    zam::d1magupd(2.0, n, nocc, std::span<const double>(f3).first(std::size_t(ntri)), c, {eps, 0.3, {}}, back, {});
    for (std::int64_t k = 0; k < ntri; ++k)
        EXPECT_NEAR(back[std::size_t(k)], d[std::size_t(k)], 1e-13) << k;
}

} // namespace
