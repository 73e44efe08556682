// Small steps of the open-shell Hessian CPHF: the level-shift correction
// against dense products.
#include "cphf/hesscphfu.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// F1_c - shift S D1_c S with S and D1_c expanded to full matrices.
TEST(LevelShift, SubtractsTheFullShiftTimesSDS)
{
    // Each packed lower triangle holds nt = 5 * 6 / 2 = 15 elements, and the three components of
    // d1 and f1 follow one another, 45 in all.
    const i64 n = 5, nt = n * (n + 1) / 2;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec s(static_cast<std::size_t>(nt)), d1(static_cast<std::size_t>(3 * nt)), f1(d1.size());
    for (double& v : s)
        v = u(rng);
    for (double& v : d1)
        v = u(rng);
    for (double& v : f1)
        v = u(rng);
    // Mirrors the packed triangle starting at off into both halves of a square matrix, so the
    // result is symmetric and row or column order does not matter.
    const auto full = [&](const Vec& p, i64 off) {
        Vec m(static_cast<std::size_t>(n * n));
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j)
                m[std::size_t(i * n + j)] = m[std::size_t(j * n + i)] = p[std::size_t(off + i * (i + 1) / 2 + j)];
        return m;
    };
    const double shift = 0.37;
    // lvshcorr changes got in place, so f1 stays as the uncorrected reference; w is work space for
    // three n by n matrices.
    Vec got = f1, w(static_cast<std::size_t>(3 * n * n));
    zam::lvshcorr(w, n, nt, s, d1, shift, got);
    const Vec sf = full(s, 0);
    for (i64 c = 0; c < 3; ++c) {
        const Vec df = full(d1, c * nt);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j) {
                double sds = 0.0;
                for (i64 k = 0; k < n; ++k)
                    for (i64 l = 0; l < n; ++l)
                        sds += sf[std::size_t(i * n + k)] * df[std::size_t(k * n + l)] * sf[std::size_t(l * n + j)];
                // Packed position of (i,j) in component c: c = 2, i = 4, j = 1 gives 30 + 10 + 1 =
                // 41.
                const std::size_t q = std::size_t(c * nt + i * (i + 1) / 2 + j);
                EXPECT_NEAR(got[q], f1[q] - shift * sds, 1e-13) << "component " << c << " (" << i << "," << j << ")";
            }
    }
}

} // namespace
