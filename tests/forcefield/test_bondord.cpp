// Bond-order helpers: bond summaries and the aromatic conversion of
// over-valent carbon and nitrogen.
#include "forcefield/bondord.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Atom numbers i and j count from 1. The code is 1 for single, 2 for double, 3 for triple and 5
// for aromatic, which adds 1.5 to a valence sum; -1 marks an open bond.
struct Bond {
    int i, j, code;
};

// Builds the full n by n matrix, with 0 for each pair that is not listed; a pair listed twice
// keeps its last code.
std::vector<std::int32_t> matrix(int n, const std::vector<Bond>& bonds)
{
    std::vector<std::int32_t> m(static_cast<std::size_t>(n * n), 0);
    for (const Bond& b : bonds) {
        // Both triangles are filled so that the matrix is symmetric: with n = 5, bond 1-2 goes to
        // elements 5 and 1.
        m[static_cast<std::size_t>((b.j - 1) * n + b.i - 1)] = b.code;
        m[static_cast<std::size_t>((b.i - 1) * n + b.j - 1)] = b.code;
    }
    return m;
}

TEST(BondOrder, BondSummaryCountsOnlyAssignedBondsAndRoundsHalvesUp)
{
    // Atom 1: double, aromatic, single -> sum 4.5 -> 5; an open bond (-1) is ignored.
    const auto m = matrix(5, {{1, 2, 2}, {1, 3, 5}, {1, 4, 1}, {1, 5, -1}, {2, 3, 3}});
    std::int32_t highest = 0, neighbours = 0, valence = 0;
    zam::bondsum(5, m, 1, highest, neighbours, valence);
    // This is the largest bond code, not the largest order: aromatic 5 outranks double 2.
    EXPECT_EQ(highest, 5);
    EXPECT_EQ(neighbours, 3);
    EXPECT_EQ(valence, 5);
    zam::bondsum(5, m, 2, highest, neighbours, valence);
    EXPECT_EQ(highest, 3);
    EXPECT_EQ(neighbours, 2);
    EXPECT_EQ(valence, 5);
    // The outputs still hold 3, 2 and 5 here, so a zero sum shows that a call with no atoms resets
    // them.
    zam::bondsum(0, m, 1, highest, neighbours, valence);
    EXPECT_EQ(highest + neighbours + valence, 0);
}

// Atom 1 is the centre of each case, and z holds the atomic numbers in atom order.
struct AromCase {
    const char* name;
    std::vector<std::int32_t> z;
    std::vector<Bond> bonds;
    std::vector<Bond> expected; // bonds after the conversion
};

TEST(BondOrder, AromaticConversionOfOvervalentAtoms)
{
    const std::vector<AromCase> cases{
        {"carbon with two C=C and a single bond", {6, 6, 6, 1}, {{1, 2, 2}, {1, 3, 2}, {1, 4, 1}},
         {{1, 2, 5}, {1, 3, 5}, {1, 4, 1}}},
        // Sum 4.5 is not above the limit, but the 4.4 rule turns C=O aromatic.
        {"C=O beside an aromatic and a single bond", {6, 8, 6, 1}, {{1, 2, 2}, {1, 3, 5}, {1, 4, 1}},
         {{1, 2, 5}, {1, 3, 5}, {1, 4, 1}}},
        {"nitrogen with C=N and two single bonds", {7, 6, 1, 1}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}},
         {{1, 2, 5}, {1, 3, 1}, {1, 4, 1}}},
        {"carbon with a C=O and two single bonds stays", {6, 8, 1, 1}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}},
         {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}}},
        {"five neighbours are left unchanged", {6, 6, 6, 1, 1, 1},
         {{1, 2, 2}, {1, 3, 2}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}},
         {{1, 2, 2}, {1, 3, 2}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}}},
    };
    for (const AromCase& c : cases) {
        const int n = static_cast<int>(c.z.size());
        auto m = matrix(n, c.bonds);
        zam::arombond(n, c.z, m);
        // Comparing whole matrices also catches a bond changed in one triangle only, or a change
        // to an unrelated pair.
        EXPECT_EQ(m, matrix(n, c.expected)) << c.name;
    }
}

TEST(BondOrder, CrossProduct)
{
    std::array<double, 3> c{};
    zam::crossff({1.0, 2.0, 3.0}, {-4.0, 0.5, 2.0}, c);
    // Exact comparison works because the inputs and products are exact in binary: the result is
    // (2.5, -14, 8.5).
    EXPECT_EQ(c, (std::array<double, 3>{2.0 * 2.0 - 3.0 * 0.5, 3.0 * -4.0 - 1.0 * 2.0, 1.0 * 0.5 - 2.0 * -4.0}));
}

} // namespace
