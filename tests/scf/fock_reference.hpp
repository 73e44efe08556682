// The plain two-electron contraction against which the Fock-build tests
// check the kernels and the whole build, over any integral tensor, and the
// element-wise comparison of packed matrices that names the first element
// off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fockref {

// Position (1-based) of element (i, j) in a packed lower triangle, either
// order of the indices.
inline std::int64_t packed(std::int64_t i, std::int64_t j)
{
    return std::max(i, j) * (std::max(i, j) - 1) / 2 + std::min(i, j);
}

// sum_kl [cj Dj(kl) (ij|kl) - ck Dk(kl) (ik|jl)] as a packed triangle over n
// functions; eri(i, j, k, l) gives (ij|kl), indices 1-based.
template <class Eri>
std::vector<double> contraction(std::int64_t n, Eri&& eri, const std::vector<double>& dj, const std::vector<double>& dk,
                                double cj, double ck)
{
    std::vector<double> g(std::size_t(n * (n + 1) / 2), 0.0);
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t k = 1; k <= n; ++k)
                for (std::int64_t l = 1; l <= n; ++l)
                    sum += cj * dj[std::size_t(packed(k, l) - 1)] * eri(i, j, k, l) -
                           ck * dk[std::size_t(packed(k, l) - 1)] * eri(i, k, j, l);
            g[std::size_t(packed(i, j) - 1)] = sum;
        }
    return g;
}

inline void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        ASSERT_NEAR(got[k], want[k], tol) << "element " << k + 1;
}

} // namespace fockref
