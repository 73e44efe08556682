// The frozen-core count: the cut itself counts as core, and the ends of the
// range (no core orbital, every orbital below the cut, an empty list).
#include "mp2/mp2pass.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FrozenCore, CountsEnergiesAtOrBelowTheCut)
{
    const std::vector<double> e{-20.55, -11.2, -1.35, -0.7, -0.5};
    struct Case {
        double cut;
        int n;
        int expect;
    };
    const Case cases[] = {
        {-30.0, 5, 0}, // cut below the lowest energy
        {-3.0, 5, 2},  // water-like: the 1s orbitals
        {-11.2, 5, 2}, // equal to the cut: core
        {0.0, 5, 5},   // nothing above the cut
        {-3.0, 0, 0},  // no orbitals
        {-3.0, -1, 0},
        {-3.0, 1, 1},  // only the first energy looked at
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::ncoreorb(c.n, e, c.cut), c.expect) << c.cut << " " << c.n;
}

} // namespace
