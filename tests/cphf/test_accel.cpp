// Subspace acceleration against a linear model: per component a matrix L
// (4 x 4), the solver's sequence of updates r_K = L(p_K) and directions
// written to the vector files, and the exact solution of x = p1 + L(x).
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
constexpr i64 m = 4;
constexpr int start_unit = 63;

// (I - L) x = p by Gaussian elimination with partial pivoting.
std::vector<double> exact(const std::vector<double>& l, const std::vector<double>& p)
{
    std::vector<double> a(static_cast<std::size_t>(m * m)), b(p);
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j < m; ++j)
            a[static_cast<std::size_t>(i * m + j)] = (i == j ? 1.0 : 0.0) - l[static_cast<std::size_t>(i * m + j)];
    for (i64 k = 0; k < m; ++k) {
        i64 piv = k;
        for (i64 i = k + 1; i < m; ++i)
            if (std::abs(a[static_cast<std::size_t>(i * m + k)]) > std::abs(a[static_cast<std::size_t>(piv * m + k)]))
                piv = i;
        for (i64 j = 0; j < m; ++j)
            std::swap(a[static_cast<std::size_t>(k * m + j)], a[static_cast<std::size_t>(piv * m + j)]);
        std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(piv)]);
        for (i64 i = k + 1; i < m; ++i) {
            const double f = a[static_cast<std::size_t>(i * m + k)] / a[static_cast<std::size_t>(k * m + k)];
            for (i64 j = k; j < m; ++j)
                a[static_cast<std::size_t>(i * m + j)] -= f * a[static_cast<std::size_t>(k * m + j)];
            b[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(k)];
        }
    }
    std::vector<double> x(static_cast<std::size_t>(m));
    for (i64 i = m - 1; i >= 0; --i) {
        double s = b[static_cast<std::size_t>(i)];
        for (i64 j = i + 1; j < m; ++j)
            s -= a[static_cast<std::size_t>(i * m + j)] * x[static_cast<std::size_t>(j)];
        x[static_cast<std::size_t>(i)] = s / a[static_cast<std::size_t>(i * m + i)];
    }
    return x;
}

class Accel : public ::testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        dir = zamtest::test_scratch_directory();
        zam::setchval("scrf", (dir / "job").string());
        zam::io::open_unit(start_unit, (dir / "job.dens1").string(), zam::io::Status::Replace,
                           zam::io::Form::Unformatted, zam::io::Access::Direct, 8 * 3 * m);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-0.3, 0.3);
        for (auto& lc : l) {
            lc.resize(static_cast<std::size_t>(m * m));
            for (double& v : lc)
                v = u(rng);
        }
        // Component 2 has no response (every update negligible); component
        // 3 is the identity (a singular projected system).
        std::fill(l[1].begin(), l[1].end(), 0.0);
        std::fill(l[2].begin(), l[2].end(), 0.0);
        for (i64 i = 0; i < m; ++i)
            l[2][static_cast<std::size_t>(i * m + i)] = 1.0;
        p1.resize(static_cast<std::size_t>(3 * m));
        for (double& v : p1)
            v = u(rng) + 1.0;
        zam::wrdirect(start_unit, 2, 3 * m, p1);
    }
    void TearDown() override { zam::io::close_unit(start_unit); }

    std::vector<double> apply(const std::vector<double>& v) const
    {
        std::vector<double> r(static_cast<std::size_t>(3 * m), 0.0);
        for (i64 c = 0; c < 3; ++c)
            for (i64 i = 0; i < m; ++i)
                for (i64 j = 0; j < m; ++j)
                    r[static_cast<std::size_t>(c * m + i)] += l[static_cast<std::size_t>(c)][static_cast<std::size_t>(i * m + j)] * v[static_cast<std::size_t>(c * m + j)];
        return r;
    }

    // Iterations 1..n of the accelerated solver for record 2.
    void iterate(i64 n)
    {
        std::vector<double> p = p1, w(static_cast<std::size_t>(3 * m));
        for (i64 k = 1; k <= n; ++k) {
            std::vector<double> r = apply(p);
            std::string rl, ro;
            zam::rlroname(k, rl, ro);
            zam::file4cphf_o(3 * m, 2, rl, r, "write");
            zam::roortho(start_unit, k, m, 2, w, r);
            zam::file4cphf_o(3 * m, 2, ro, r, "write");
            p = r;
        }
    }

    std::filesystem::path dir;
    std::array<std::vector<double>, 3> l;
    std::vector<double> p1;
};

// N = m: the exact solution in component 1; component 2 (no response) is
// zero; component 3 (singular) takes coefficients 1 of directions that
// vanish after p1.
TEST_F(Accel, SubspaceStepSolvesTheLinearModel)
{
    iterate(m);
    std::vector<double> w1(static_cast<std::size_t>(3 * m)), w2(w1.size()), x(w1.size());
    zam::cphfextr(start_unit, m, m, 2, w1, w2, x);
    const auto want = exact(l[0], std::vector<double>(p1.begin(), p1.begin() + m));
    for (i64 i = 0; i < m; ++i)
        EXPECT_NEAR(x[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 1e-12);
    for (i64 i = 0; i < m; ++i)
        EXPECT_EQ(x[static_cast<std::size_t>(m + i)], 0.0);
    // Component 3: r_1 = p1, later directions are zero and their updates
    // negligible, so one vector with the singular equation 0 alpha = -<p1, p1>.
    for (i64 i = 0; i < m; ++i)
        EXPECT_NEAR(x[static_cast<std::size_t>(2 * m + i)], p1[static_cast<std::size_t>(2 * m + i)], 1e-14);
    zam::delcphfscr(3 * m, m);
}

// Directions are orthogonal to p1 and each other; rlsum is the start
// record plus every update, w holding the last.
TEST_F(Accel, DirectionsAndPlainSum)
{
    iterate(3);
    std::vector<double> d(static_cast<std::size_t>(3 * m)), e(d.size());
    zam::file4cphf_o(3 * m, 2, "ro1 ", d, "read");
    zam::file4cphf_o(3 * m, 2, "ro2 ", e, "read");
    for (i64 i = 0; i < 1; ++i) {
        double s1 = 0.0, s2 = 0.0;
        for (i64 k = 0; k < m; ++k) {
            s1 += d[static_cast<std::size_t>(k)] * p1[static_cast<std::size_t>(k)];
            s2 += d[static_cast<std::size_t>(k)] * e[static_cast<std::size_t>(k)];
        }
        EXPECT_NEAR(s1, 0.0, 1e-14);
        EXPECT_NEAR(s2, 0.0, 1e-14);
    }
    std::vector<double> x(static_cast<std::size_t>(3 * m)), w(x.size()), want = p1, r3;
    for (i64 k = 1; k <= 3; ++k) {
        std::vector<double> r(static_cast<std::size_t>(3 * m));
        std::string rl, ro;
        zam::rlroname(k, rl, ro);
        zam::file4cphf_o(3 * m, 2, rl, r, "read");
        for (std::size_t q = 0; q < r.size(); ++q)
            want[q] += r[q];
        r3 = r;
    }
    zam::rlsum(start_unit, 3, m, 2, x, w);
    EXPECT_EQ(x, want);
    EXPECT_EQ(w, r3);
    zam::delcphfscr(3 * m, 3);
}

} // namespace
