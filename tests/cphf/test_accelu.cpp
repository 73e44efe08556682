// The open-shell subspace acceleration against a linear model: per
// component a matrix L over the alpha-beta pair (2m x 2m, coupling the
// spins), the solver's updates r_K = L(p_K) and directions in the vector
// files (pass position k: alpha record 2k-1, beta record 2k), the base pair
// in two direct files, and the exact solution of x = p1 + L(x).
#include "common/test_scratch.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/accel.hpp"
#include "cphf/direct.hpp"
#include "cphf/vecfiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;
constexpr i64 m = 3;             // values per component and spin
constexpr i64 k = 2;             // pass position: base record 2, vector records 3 and 4
constexpr int unita = 66, unitb = 76;

// (I - A) x = b, n x n (A by rows), Gaussian elimination with pivoting.
Vec solve(i64 n, const Vec& l, const Vec& p)
{
    Vec a(std::size_t(n * n)), b(p);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            a[std::size_t(i * n + j)] = (i == j ? 1.0 : 0.0) - l[std::size_t(i * n + j)];
    for (i64 c = 0; c < n; ++c) {
        i64 piv = c;
        for (i64 i = c + 1; i < n; ++i)
            if (std::abs(a[std::size_t(i * n + c)]) > std::abs(a[std::size_t(piv * n + c)]))
                piv = i;
        for (i64 j = 0; j < n; ++j)
            std::swap(a[std::size_t(c * n + j)], a[std::size_t(piv * n + j)]);
        std::swap(b[std::size_t(c)], b[std::size_t(piv)]);
        for (i64 i = c + 1; i < n; ++i) {
            const double f = a[std::size_t(i * n + c)] / a[std::size_t(c * n + c)];
            for (i64 j = c; j < n; ++j)
                a[std::size_t(i * n + j)] -= f * a[std::size_t(c * n + j)];
            b[std::size_t(i)] -= f * b[std::size_t(c)];
        }
    }
    Vec x(static_cast<std::size_t>(n));
    for (i64 i = n - 1; i >= 0; --i) {
        double s = b[std::size_t(i)];
        for (i64 j = i + 1; j < n; ++j)
            s -= a[std::size_t(i * n + j)] * x[std::size_t(j)];
        x[std::size_t(i)] = s / a[std::size_t(i * n + i)];
    }
    return x;
}

struct Pair {
    Vec a, b; // 3 m values each
};

class AccelU : public ::testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        dir = zamtest::test_scratch_directory();
        zam::setchval("scrf", (dir / "job").string());
        for (const int u : {unita, unitb, 63})
            zam::io::open_unit(u, (dir / ("base" + std::to_string(u))).string(), zam::io::Status::Replace,
                               zam::io::Form::Unformatted, zam::io::Access::Direct, 8 * 3 * m);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-0.25, 0.25);
        for (auto& lc : l) {
            lc.assign(std::size_t(4 * m * m), 0.0);
            for (double& v : lc)
                v = u(rng);
        }
        p1.a.resize(std::size_t(3 * m));
        p1.b.resize(std::size_t(3 * m));
        for (double& v : p1.a)
            v = u(rng) + 1.0;
        for (double& v : p1.b)
            v = u(rng) - 1.0;
    }
    void TearDown() override
    {
        for (const int u : {unita, unitb, 63})
            zam::io::close_unit(u);
    }

    // r = L(p): per component, (alpha; beta) = L_c (alpha; beta).
    Pair apply(const Pair& p) const
    {
        Pair r{Vec(std::size_t(3 * m), 0.0), Vec(std::size_t(3 * m), 0.0)};
        for (i64 c = 0; c < 3; ++c)
            for (i64 i = 0; i < 2 * m; ++i) {
                double s = 0.0;
                for (i64 j = 0; j < 2 * m; ++j) {
                    const double v = j < m ? p.a[std::size_t(c * m + j)] : p.b[std::size_t(c * m + j - m)];
                    s += l[std::size_t(c)][std::size_t(i * 2 * m + j)] * v;
                }
                (i < m ? r.a[std::size_t(c * m + i)] : r.b[std::size_t(c * m + i - m)]) = s;
            }
        return r;
    }

    // Iterations 1..n of the accelerated open-shell solver for position k.
    void iterate(i64 n)
    {
        zam::wrdirect(unita, k, 3 * m, p1.a);
        zam::wrdirect(unitb, k, 3 * m, p1.b);
        Pair p = p1;
        Vec wa(std::size_t(3 * m)), wb(wa.size());
        for (i64 it = 1; it <= n; ++it) {
            Pair r = apply(p);
            std::string rl, ro;
            zam::rlroname(it, rl, ro);
            zam::file4cphf_o(3 * m, 2 * k - 1, rl, r.a, "write");
            zam::file4cphf_o(3 * m, 2 * k, rl, r.b, "write");
            zam::roorthou(unita, unitb, it, m, k, 2 * k - 1, 2 * k, wa, wb, r.a, r.b);
            zam::file4cphf_o(3 * m, 2 * k - 1, ro, r.a, "write");
            zam::file4cphf_o(3 * m, 2 * k, ro, r.b, "write");
            p = r;
        }
    }

    zam::CphfCoefficients extrapolate(i64 n, Pair& x) const
    {
        Vec wa(std::size_t(3 * m)), wb(wa.size());
        x = {Vec(std::size_t(3 * m)), Vec(std::size_t(3 * m))};
        return zam::cphfextru(unita, unitb, 2 * k - 1, 2 * k, n, m, k, wa, wb, x.a, x.b);
    }

    std::filesystem::path dir;
    std::array<Vec, 3> l;
    Pair p1;
};

// The directions span the 2m-dimensional test space after 2m iterations:
// the subspace step then gives the exact solution of both spins in every
// component, with one coefficient per direction for both.
TEST_F(AccelU, SubspaceStepIsExactInBothSpins)
{
    iterate(2 * m);
    Pair x;
    const zam::CphfCoefficients coef = extrapolate(2 * m, x);
    for (i64 c = 0; c < 3; ++c) {
        Vec p(std::size_t(2 * m));
        for (i64 i = 0; i < m; ++i) {
            p[std::size_t(i)] = p1.a[std::size_t(c * m + i)];
            p[std::size_t(m + i)] = p1.b[std::size_t(c * m + i)];
        }
        const Vec want = solve(2 * m, l[std::size_t(c)], p);
        for (i64 i = 0; i < m; ++i) {
            EXPECT_NEAR(x.a[std::size_t(c * m + i)], want[std::size_t(i)], 1e-12) << "component " << c;
            EXPECT_NEAR(x.b[std::size_t(c * m + i)], want[std::size_t(m + i)], 1e-12) << "component " << c;
        }
        EXPECT_EQ(i64(coef[std::size_t(c)].size()), 2 * m);
    }
    // The directions are orthogonal in the product summed over both spins
    // (not within each spin).
    Vec da(std::size_t(3 * m)), db(da.size()), ea(da.size()), eb(da.size());
    zam::file4cphf_o(3 * m, 2 * k - 1, "ro1 ", da, "read");
    zam::file4cphf_o(3 * m, 2 * k, "ro1 ", db, "read");
    zam::file4cphf_o(3 * m, 2 * k - 1, "ro2 ", ea, "read");
    zam::file4cphf_o(3 * m, 2 * k, "ro2 ", eb, "read");
    for (i64 c = 0; c < 3; ++c) {
        double s1 = 0.0, s2 = 0.0, salpha = 0.0;
        for (i64 i = c * m; i < (c + 1) * m; ++i) {
            s1 += da[std::size_t(i)] * p1.a[std::size_t(i)] + db[std::size_t(i)] * p1.b[std::size_t(i)];
            s2 += da[std::size_t(i)] * ea[std::size_t(i)] + db[std::size_t(i)] * eb[std::size_t(i)];
            salpha += da[std::size_t(i)] * p1.a[std::size_t(i)];
        }
        EXPECT_NEAR(s1, 0.0, 1e-14);
        EXPECT_NEAR(s2, 0.0, 1e-14);
        EXPECT_GT(std::abs(salpha), 1e-6) << "the alpha parts alone are not orthogonal";
    }
    zam::delcphfscr(3 * m, 2 * m);
}

// No beta anywhere (base and L): the beta result stays zero and the alpha
// result is that of the closed-shell step on the alpha vectors alone.
TEST_F(AccelU, ZeroBetaPartGivesTheAlphaOnlyStep)
{
    for (auto& lc : l)
        for (i64 i = 0; i < 2 * m; ++i)
            for (i64 j = 0; j < 2 * m; ++j)
                if (i >= m || j >= m)
                    lc[std::size_t(i * 2 * m + j)] = 0.0;
    std::fill(p1.b.begin(), p1.b.end(), 0.0);
    iterate(2);
    Pair x;
    extrapolate(2, x);
    for (const double v : x.b)
        EXPECT_EQ(v, 0.0);
    // The closed-shell twin on the alpha vectors: record 1 of unit 63 and
    // of fresh vector files.
    zam::wrdirect(63, 1, 3 * m, p1.a);
    Vec p = p1.a, w1(std::size_t(3 * m)), w2(w1.size()), want(w1.size());
    for (i64 it = 1; it <= 2; ++it) {
        Vec r = apply({p, Vec(std::size_t(3 * m), 0.0)}).a;
        std::string rl, ro;
        zam::rlroname(it, rl, ro);
        zam::file4cphf_o(3 * m, 1, rl, r, "write");
        zam::roortho(63, it, m, 1, w1, r);
        zam::file4cphf_o(3 * m, 1, ro, r, "write");
        p = r;
    }
    zam::cphfextr(63, 2, m, 1, w1, w2, want);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(x.a[i], want[i], 1e-15);
    zam::delcphfscr(3 * m, 2);
}

// Equal alpha and beta parts in every stored pair and in d: each part is
// reduced as the closed-shell step reduces one vector.
TEST_F(AccelU, EqualSpinsOrthogonaliseLikeOneVector)
{
    p1.b = p1.a;
    zam::wrdirect(unita, k, 3 * m, p1.a);
    zam::wrdirect(unitb, k, 3 * m, p1.b);
    zam::wrdirect(63, k, 3 * m, p1.a);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec dir1(std::size_t(3 * m)), d(std::size_t(3 * m));
    for (double& v : dir1)
        v = u(rng);
    for (double& v : d)
        v = u(rng);
    // ro1 holds one more stored pair (equal parts).
    zam::file4cphf_o(3 * m, 2 * k - 1, "ro1 ", dir1, "write");
    zam::file4cphf_o(3 * m, 2 * k, "ro1 ", dir1, "write");
    Vec da = d, db = d, wa(d.size()), wb(d.size());
    zam::roorthou(unita, unitb, 2, m, k, 2 * k - 1, 2 * k, wa, wb, da, db);
    // The closed-shell twin reads its record k of ro1: the same values.
    zam::file4cphf_o(3 * m, k, "ro1 ", dir1, "write");
    Vec want = d, w(d.size());
    zam::roortho(63, 2, m, k, w, want);
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_NEAR(da[i], want[i], 1e-15);
        EXPECT_NEAR(db[i], want[i], 1e-15);
    }
    zam::delcphfscr(3 * m, 1);
}

// Singular projected system (L the identity in every component: r_1 = p1,
// the next direction vanishes): coefficient 1.0, the result p1.
TEST_F(AccelU, SingularSystemTakesUnitCoefficients)
{
    for (auto& lc : l) {
        std::fill(lc.begin(), lc.end(), 0.0);
        for (i64 i = 0; i < 2 * m; ++i)
            lc[std::size_t(i * 2 * m + i)] = 1.0;
    }
    iterate(2);
    Pair x;
    const zam::CphfCoefficients coef = extrapolate(2, x);
    for (i64 c = 0; c < 3; ++c) {
        ASSERT_EQ(coef[std::size_t(c)].size(), 1u) << "the negligible second update drops";
        EXPECT_EQ(coef[std::size_t(c)][0], 1.0);
    }
    for (std::size_t i = 0; i < x.a.size(); ++i) {
        EXPECT_NEAR(x.a[i], p1.a[i], 1e-15);
        EXPECT_NEAR(x.b[i], p1.b[i], 1e-15);
    }
    zam::delcphfscr(3 * m, 2);
}

// rlsumu with N = 3: each spin's base plus its three updates; the work
// vectors hold the last updates.
TEST_F(AccelU, PlainSumOfBothSpins)
{
    iterate(3);
    Pair want = p1, last;
    for (i64 it = 1; it <= 3; ++it) {
        std::string rl, ro;
        zam::rlroname(it, rl, ro);
        Pair r{Vec(std::size_t(3 * m)), Vec(std::size_t(3 * m))};
        zam::file4cphf_o(3 * m, 2 * k - 1, rl, r.a, "read");
        zam::file4cphf_o(3 * m, 2 * k, rl, r.b, "read");
        for (std::size_t i = 0; i < r.a.size(); ++i) {
            want.a[i] += r.a[i];
            want.b[i] += r.b[i];
        }
        last = r;
    }
    Vec xa(std::size_t(3 * m)), xb(xa.size()), wa(xa.size()), wb(xa.size());
    zam::rlsumu(unita, unitb, 3, m, k, 2 * k - 1, 2 * k, xa, xb, wa, wb);
    EXPECT_EQ(xa, want.a);
    EXPECT_EQ(xb, want.b);
    EXPECT_EQ(wa, last.a);
    EXPECT_EQ(wb, last.b);
    zam::delcphfscr(3 * m, 3);
}

} // namespace
