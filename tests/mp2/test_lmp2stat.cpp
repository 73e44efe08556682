// The routines of the local MP2 set-up that the module does not call, once
// each: the direct screening matrix equals the one of dsmxloc, the element
// fetch, the inclusive histogram limits, the bisections, the pair report and
// the table dump.
#include "mp2/local/lmp2stat.hpp"

#include "mp2/local/lmp2screen.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

class Lmp2Uncalled : public lmp2test::ModuleEnvironment {};

TEST_F(Lmp2Uncalled, DirectScreeningMatrixEqualsTheStagedOne)
{
    const std::int64_t n = 6, m = 3, ncs = 3;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    std::vector<double> c(std::size_t(n * m));
    for (double& v : c)
        v = value(random);
    const std::vector<std::int8_t> ns{0, 0, -1, 0, 0, 0, -1, 0, 0};
    const std::vector<std::int32_t> nfun{1, 3, 2};
    std::vector<double> b(36), w(18), staged(9), d(36), direct(9);
    double staged_max = 0.0, direct_max = 0.0;
    zam::dsmxloc(b, staged, n, ncs, m, ns, c, staged_max, 1, w, nfun);
    zam::dmaxpair(d, direct, n, ncs, m, ns, c, direct_max, 1, nfun);
    EXPECT_EQ(direct, staged);
    EXPECT_EQ(direct_max, staged_max);
    EXPECT_EQ(d, b);

    double element = 0.0;
    zam::matelem(6, d, 2, 3, element);
    EXPECT_EQ(element, d[13]);
}

TEST_F(Lmp2Uncalled, HistogramAndBisections)
{
    double c1 = 1, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
    zam::coefhist(std::vector<double>{0.1, 0.05, -0.001, 0.00005, 0.2}, 5, 1.0, c1, c2, c3, c4, c5);
    EXPECT_EQ(std::vector<double>({c1, c2, c3, c4, c5}), (std::vector<double>{3, 1, 1, 0, 1}));

    // v by decreasing magnitude through the list 3, 1, 4, 2.
    const std::vector<double> v{-0.5, 0.01, 0.9, 0.2};
    // Lists (entry, j, k) with dim1 5 and dim2 2: list (2, 1) is the second.
    std::vector<std::int16_t> lists(10, 0);
    const std::vector<std::int16_t> list{4, 3, 1, 4, 2};
    std::copy(list.begin(), list.end(), lists.begin() + 5);
    std::int64_t position = -1;
    for (const auto& [b, passing] : std::vector<std::pair<double, std::int64_t>>{
             {2.0, 0}, {1.8, 1}, {0.4, 3}, {0.02, 4}, {0.0, 4}, {1.0, 2}}) {
        zam::cutsrch2(v, 2.0, lists, 1, position, 5, 2, b, 2);
        EXPECT_EQ(position, passing) << b;
    }
    // Row 2 of a 2 x 4 matrix, its columns by decreasing magnitude 3, 1, 4, 2.
    const std::vector<double> a{0, -0.5, 0, 0.01, 0, 0.9, 0, 0.2};
    const std::vector<std::int32_t> columns{9, 9, 9, 9, 3, 1, 4, 2};
    zam::cutsrch4(a, 1.0, columns, 2, position, 2, 4, 0.3);
    EXPECT_EQ(position, 2);
}

TEST_F(Lmp2Uncalled, Reports)
{
    // Two orbitals over two functions (orbitals x functions).
    const std::vector<double> coef{0.5, 0.001, 0.1, 0.2};
    std::vector<std::int32_t> work(3, 0);
    zam::aopairs(coef, work, 2, 2);
    const std::vector<std::int32_t> table{1, 2, 3, 4, 5, 6};
    zam::sortindices(table, 2, 3);
    const std::string printed = report();
    for (const char* line : {" AO no:  1  contributes to:  2  pairs\n 1 2\n", " AO no:  2  contributes to:  3  pairs\n 1 2 3\n",
                             " Each AO contributes to an average of   2.5000000000000000E+000  pairs\n",
                             " Total number of pairs =  3\n", " sortindices:\n 1 2 3\n 4 5 6\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
}

} // namespace
