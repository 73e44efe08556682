// Matrix and list utilities of the local MP2 set-up: the gathers, the
// column normalisation, S^(-1/2) against its defining property, the core
// functions (distinct even when two core orbitals peak on one function), the
// functions of largest weight, and the 2-byte sort.
#include "mp2/local/lmp2util.hpp"

#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class Lmp2Utilities : public lmp2test::ModuleEnvironment {};

TEST_F(Lmp2Utilities, Gathers)
{
    // A(r, c) = 10 r + c, 3 x 3.
    const std::vector<double> a{11, 21, 31, 12, 22, 32, 13, 23, 33};
    std::vector<double> b(6, 0.0);
    zam::gathcol2(a, b, 3, 2, std::vector<std::int16_t>{3, 1});
    EXPECT_EQ(b, (std::vector<double>{13, 23, 33, 11, 21, 31}));
    zam::gathrow2(a, b, 3, 3, 2, std::vector<std::int16_t>{2, 2});
    EXPECT_EQ(b, (std::vector<double>{21, 21, 22, 22, 23, 23}));
    std::vector<double> sq(6, 0.0);
    zam::gathrowsq(a, sq, 3, 2, std::vector<std::int16_t>{1, 2});
    EXPECT_EQ(sq, (std::vector<double>{11, 21, 12, 22, 13, 23}));
    std::vector<double> columns{3, 4, 0, 2};
    zam::colnorm(columns, 2, 2);
    EXPECT_EQ(columns, (std::vector<double>{0.6, 0.8, 0.0, 1.0}));
}

TEST_F(Lmp2Utilities, InverseSquareRootOfAnOverlap)
{
    // Packed (upper by columns) 3 x 3 overlap.
    const std::vector<double> packed{1.0, 0.3, 1.0, 0.1, 0.2, 1.0};
    const std::vector<double> full{1.0, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 1.0};
    std::vector<double> x(9), v(9), e(3);
    zam::sinvhalf(packed, x, v, e, 3);
    // X S X = 1.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    sum += x[std::size_t(k * 3 + i)] * full[std::size_t(l * 3 + k)] * x[std::size_t(j * 3 + l)];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-13);
            EXPECT_EQ(x[std::size_t(j * 3 + i)], x[std::size_t(i * 3 + j)]);
        }
    EXPECT_EQ(report().find("WARNING"), std::string::npos);
    const std::vector<double> singular{1.0, 1.0, 1.0};
    std::vector<double> x2(4), v2(4), e2(2);
    zam::sinvhalf(singular, x2, v2, e2, 2);
    EXPECT_NE(report().find("  ********* WARNING   EIGENVALUE OF OVERLAP:"), std::string::npos);
}

TEST_F(Lmp2Utilities, CoreFunctionsAndWeights)
{
    // Both core orbitals peak on function 2; the second takes its next one.
    std::vector<double> a{0.1, 0.9, 0.3, 0.0, 0.2, -0.8, 0.5, 0.1};
    std::vector<std::int32_t> list(2, 0);
    zam::coreaos(a, 2, 4, list, 2);
    EXPECT_EQ(list, (std::vector<std::int32_t>{3, 2}));
    EXPECT_NE(report().find(" CORE AOS: 3 2\n"), std::string::npos);

    // Weights of three functions (the m columns of A are orbitals; only the
    // first has weight): 0.04, 0.49, 0.25.
    std::vector<double> w(3), index(3);
    const std::vector<double> two{0.2, -0.7, 0.5, 0.0, 0.0, 0.0};
    zam::rmvsel(2, two, 3, w, index);
    EXPECT_EQ(std::vector<double>(index.begin(), index.begin() + 2), (std::vector<double>{3.0, 2.0}));
    const std::vector<double> three{0.2, -0.7, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    zam::rmvsel(3, three, 3, w, index);
    EXPECT_EQ(index, (std::vector<double>{3.0, 2.0, 1.0}));

    std::vector<std::int16_t> l{5, -2, 9, 0, 5};
    zam::isort2(l, 5);
    EXPECT_EQ(l, (std::vector<std::int16_t>{-2, 0, 5, 5, 9}));
    std::vector<std::int16_t> one{7, 3};
    zam::isort2(one, 1);
    EXPECT_EQ(one, (std::vector<std::int16_t>{7, 3}));
}

} // namespace
