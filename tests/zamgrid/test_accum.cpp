// The accumulation kernels: each of the 34 lengths clears, initialises and
// accumulates exactly its n values (NaN guards on both sides), and the
// selectors map every pair of type codes to the member of its length.
#include "grid_support.hpp"
#include "zamgrid/accum.hpp"
#include "zamgrid/molecule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace zamgrid;

// Every comparison with NaN is false, even with itself, so the guards have to be tested with isnan
// and not with ==.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int guard = 4;

// A block of n values between guard cells of NaN.
struct Guarded {
    std::vector<double> cells;
    // With n = 3 there are 11 cells: 0 to 3 are NaN, 4 to 6 hold fill and 7 to 10 are NaN.
    explicit Guarded(int n, double fill) : cells(static_cast<std::size_t>(n + 2 * guard), nan)
    {
        std::fill_n(cells.begin() + guard, n, fill);
    }
    double* block() { return cells.data() + guard; }
    // Needs the same n as the constructor, since the upper guard is found at guard + n.
    bool guards_intact(int n) const
    {
        for (int k = 0; k < guard; ++k)
            if (!std::isnan(cells[static_cast<std::size_t>(k)]) ||
                !std::isnan(cells[static_cast<std::size_t>(guard + n + k)]))
                return false;
        return true;
    }
};

TEST(Accum, EveryLengthWritesExactlyItsValues)
{
    // The loop pairs these with accum_members by index, so both must keep the same order. Each
    // length is a product of two component counts, for instance 84 = 3 x 28 = 4 x 21.
    const int lengths[] = {1,  3,  4,  6,   9,   10,  12,  15,  16,  18,  21,  24,  28,  30,  36,  40,  45,
                           60, 63, 84, 90, 100, 112, 126, 150, 168, 210, 225, 280, 315, 420, 441, 588, 784};
    // Checked first because lengths[m] would otherwise be read past its end if the table had
    // grown.
    ASSERT_EQ(accum_members.size(), std::size(lengths));
    std::mt19937_64 random(41);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (std::size_t m = 0; m < accum_members.size(); ++m) {
        const AccumMember& member = accum_members[m];
        const int n = lengths[m];
        SCOPED_TRACE("n = " + std::to_string(n));
        // A fatal check: a member of another length would run over the buffers sized with n below.
        ASSERT_EQ(member.n, n);
        std::vector<double> a(static_cast<std::size_t>(n)), b(a.size()), a2(a.size()), b2(a.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            a[k] = value(random), b[k] = value(random), a2[k] = value(random), b2[k] = value(random);

        // The fill differs from zero, so a value that zero() skips stays 9.0 and is noticed.
        Guarded out(n, 9.0);
        member.zero(out.block());
        EXPECT_TRUE(out.guards_intact(n));
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(out.block()[k], 0.0) << k;

        Guarded set(n, 9.0); // init overwrites whatever the block held
        member.init(a.data(), b.data(), set.block());
        EXPECT_TRUE(set.guards_intact(n));
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(set.block()[k], a[k] * b[k]) << k;
        // Runs on the block that init just filled, so the expected value is the sum of both
        // products.
        member.accum(a2.data(), b2.data(), set.block());
        EXPECT_TRUE(set.guards_intact(n));
        // The comparison is exact, so the kernel has to round like this expression does; a
        // tolerance would hide a changed order of operations.
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(set.block()[k], a[k] * b[k] + a2[k] * b2[k]) << k;
    }
}

TEST(Accum, SelectorsChooseTheMemberOfTheBlockLength)
{
    for (int type_a = 1; type_a <= max_shell_type; ++type_a)
        for (int type_b = 1; type_b <= max_shell_type; ++type_b) {
            const int n = cart_count[static_cast<std::size_t>(type_a)] * cart_count[static_cast<std::size_t>(type_b)];
            const auto member = std::find_if(accum_members.begin(), accum_members.end(),
                                             [n](const AccumMember& m) { return m.n == n; });
            // Must stop the test here, as the lines below dereference the iterator.
            ASSERT_NE(member, accum_members.end()) << n;
            // Function pointers are compared, so a different function with the same effect would
            // not pass.
            EXPECT_EQ(which_intc_zero(type_a, type_b), member->zero);
            EXPECT_EQ(which_intc_init(type_a, type_b), member->init);
            EXPECT_EQ(which_intc_accum(type_a, type_b), member->accum);
        }
    // Dereferences the search result unchecked, so call it only with lengths that are in the
    // table.
    const auto zero_of = [](int n) {
        return std::find_if(accum_members.begin(), accum_members.end(), [n](const AccumMember& m) {
                   return m.n == n;
               })->zero;
    };
    EXPECT_EQ(which_intc_zero(1, 10), zero_of(28));
    EXPECT_EQ(which_intc_zero(10, 10), zero_of(784));
    EXPECT_EQ(which_intc_zero(13, 13), zero_of(784)); // spherical i counts its 28 components
    EXPECT_EQ(which_intc_accum(2, 10), which_intc_accum(3, 9)); // 3 x 28 and 4 x 21
    EXPECT_EQ(which_intc_init(5, 7), which_intc_init(3, 11));  // 6 x 10 and 4 x 15
}

TEST(AccumDeath, ATypeWithoutComponentsSelectsNothing)
{
    // Code 0 is tried in the first place, the second and both; 14 lies just past 13, the highest
    // code used above.
    EXPECT_GRID_FATAL(which_intc_zero(0, 2), "Accum which_intc_zero: cannot select function");
    EXPECT_GRID_FATAL(which_intc_init(3, 0), "Accum which_intc_init: cannot select function");
    EXPECT_GRID_FATAL(which_intc_accum(0, 0), "Accum which_intc_accum: cannot select function");
    EXPECT_GRID_FATAL(which_intc_accum(14, 1), "Accum which_intc_accum: cannot select function");
}

} // namespace
