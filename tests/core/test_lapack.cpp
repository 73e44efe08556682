// The bindings reach the installed libraries with the right calling convention:
// a wrong hidden-length or integer width shows up as garbage or a crash here.
#include "core/lapack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(Lapack, BlasLevel1And3)
{
    std::vector<double> x{1, 2, 3}, y{4, 5, 6};
    EXPECT_DOUBLE_EQ(zam::la::ddot(3, x.data(), 1, y.data(), 1), 32.0);
    zam::la::daxpy(3, 2.0, x.data(), 1, y.data(), 1);
    EXPECT_EQ(y, (std::vector<double>{6, 9, 12}));
    EXPECT_EQ(zam::la::idamax(3, y.data(), 1), 3);
    // (2x2) * (2x2), column-major: A = [1 3; 2 4], B = I*2 -> C = 2A, then C += A^T B
    std::vector<double> a{1, 2, 3, 4}, b{2, 0, 0, 2}, c(4, 0.0);
    zam::la::dgemm('N', 'N', 2, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2);
    EXPECT_EQ(c, (std::vector<double>{2, 4, 6, 8}));
    zam::la::dgemm('T', 'N', 2, 2, 2, 1.0, a.data(), 2, b.data(), 2, 1.0, c.data(), 2);
    EXPECT_EQ(c, (std::vector<double>{4, 10, 10, 16}));
}

TEST(Lapack, EigenSolversAndSolve)
{
    // [[2,1],[1,2]] has eigenvalues 1 and 3.
    std::vector<double> a{2, 1, 1, 2}, w(2), work(64);
    ASSERT_EQ(zam::la::dsyev('V', 'U', 2, a.data(), 2, w.data(), work.data(), 64), 0);
    EXPECT_NEAR(w[0], 1.0, 1e-14);
    EXPECT_NEAR(w[1], 3.0, 1e-14);
    EXPECT_NEAR(std::abs(a[0]), std::sqrt(0.5), 1e-14);

    // Packed upper triangle, same matrix, through dspevx.
    std::vector<double> ap{2, 1, 2}, z(4), work8(16);
    std::vector<zam::la::Int> iwork(10), ifail(2);
    zam::la::Int m = 0;
    ASSERT_EQ(zam::la::dspevx('V', 'A', 'U', 2, ap.data(), 0, 0, 0, 0, 0.0, &m, w.data(), z.data(), 2, work8.data(), iwork.data(),
                              ifail.data()),
              0);
    EXPECT_EQ(m, 2);
    EXPECT_NEAR(w[1], 3.0, 1e-14);

    std::vector<double> g{4, 2, 1, 3}, rhs{1, 2};
    std::vector<zam::la::Int> ipiv(2);
    ASSERT_EQ(zam::la::dgesv(2, 1, g.data(), 2, ipiv.data(), rhs.data(), 2), 0);
    // 4x + y = 1, 2x + 3y = 2 -> x = 0.1, y = 0.6
    EXPECT_NEAR(rhs[0], 0.1, 1e-15);
    EXPECT_NEAR(rhs[1], 0.6, 1e-15);
    EXPECT_DOUBLE_EQ(zam::la::dlamch('E'), 0x1p-53);
}

}  // namespace
