// Coefficient order and magnitude statistics: the per-function order of the
// orbitals by coefficient size (ties, within rounding, keep their order), and
// the class counts at their limits.
#include "mp2/local/lmp2tabs.hpp"

#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Lmp2Tables : public lmp2test::ModuleEnvironment {};

TEST_F(Lmp2Tables, ColumnsSortedByMagnitude)
{
    struct Case {
        const char* name;
        std::vector<double> column;
        std::vector<std::int32_t> order;
    };
    const std::vector<Case> cases{
        {"equal magnitudes keep their order", {0.3, -0.3, 0.3}, {1, 2, 3}},
        {"already sorted", {-0.9, 0.5, 0.1}, {1, 2, 3}},
        {"reversed", {0.1, -0.5, 0.9}, {3, 2, 1}},
        {"ties among larger ones", {0.1, -0.4, 0.4, 0.2}, {2, 3, 4, 1}},
        {"zeros", {0.0, 0.0, -1e-300}, {3, 1, 2}},
        // Images of one orbital have equal magnitudes but for the rounding
        // of the SCF that made them, which a rerun rounds otherwise.
        {"magnitudes equal but for rounding keep their order", {0.3, -(0.3 + 1e-13), 0.1}, {1, 2, 3}},
        {"the same, rounded the other way", {0.3 + 1e-13, -0.3, 0.1}, {1, 2, 3}},
        {"a difference above the tie is sorted", {0.3, -(0.3 + 1e-9), 0.1}, {2, 1, 3}},
        {"the tie is a share of the magnitude", {2e-6, 1e-6, -(1e-6 + 1e-18)}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.column;
        std::vector<std::int32_t> ix(x.size(), 0);
        zam::srtcols(1, std::int64_t(x.size()), x, ix);
        EXPECT_EQ(ix, c.order);
        for (std::size_t r = 0; r < x.size(); ++r)
            EXPECT_EQ(x[r], c.column[std::size_t(ix[r] - 1)]);
    }
    // Columns are sorted each on its own.
    std::vector<double> x{0.1, 0.9, 0.8, 0.2};
    std::vector<std::int32_t> ix(4, 0);
    zam::srtcols(2, 2, x, ix);
    EXPECT_EQ(ix, (std::vector<std::int32_t>{2, 1, 1, 2}));
}

TEST_F(Lmp2Tables, CoefficientClasses)
{
    // Coefficients at the limits belong to the class below them: 0.1 to
    // the second class, 0.01 to the third, 0.0001 to the last.
    const std::vector<double> c{0.5, 0.1, -0.05, 0.01, 0.005, 0.001, 0.0005, -0.0001, 0.0, 1e-5};
    zam::coefstat(c, 2, 5);
    const std::string printed = report();
    for (const char* line : {"  1.0000000000000000E+001  % of coeffcients > 0.1\n",
                             "  2.0000000000000000E+001  % of coeffcients > 0.01 and <0.1\n",
                             "  2.0000000000000000E+001  % of coeffcients > 0.001 and <0.01\n",
                             "  2.0000000000000000E+001  % of coeffcients > 0.0001 and <0.001\n",
                             "  3.0000000000000000E+001  % of coeffcients < 0.0001\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
}

TEST_F(Lmp2Tables, DensityClasses)
{
    struct Case {
        const char* name;
        int mode;
        std::int64_t n;
        std::vector<double> a; // n x n, only the lower triangle is counted
        std::vector<std::int64_t> counts;
    };
    const double square_limit = 0.1 * 0.1;
    const std::vector<Case> cases{
        {"limits are strict; negative values count last", 0, 3,
         {0.2, 0.1, 0.01, 99.0, 0.001, 0.0001, 99.0, 99.0, -5.0}, {1, 1, 1, 1, 2}},
        {"squared limits", 1, 3,
         {square_limit, 0.01, 1e-4 * 1.5, 99.0, 1e-6 * 1.5, 1e-8, 99.0, 99.0, 1.0}, {1, 3, 1, 0, 1}},
        {"empty", 0, 0, {}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zam::DstatCounts counts = zam::dstat_counts(c.n, c.a, c.mode);
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_EQ(counts.classes[k], c.counts[k]) << k;
        EXPECT_EQ(counts.total, c.n * (c.n + 1) / 2);
    }
    const std::size_t before = report().size();
    zam::dstat(0, {}, 0);
    EXPECT_EQ(report().substr(before),
              " 0  number of D elements > 0.1\n 0  number of D elements > 0.01 and < 0.1\n"
              " 0  number of D elements > 0.001 and < 0.01\n 0  number of D elements > 0.0001 and < 0.001\n"
              " 0  number of D elements < 0.0001\n total number of elements:  0\n");
}

} // namespace
