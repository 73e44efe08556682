// Primitive pair data of a super-block's pair blocks against the closed
// form (a b)^(3/4)/(a + b) exp(-a b/(a + b) R^2) in long double: both
// routes' layouts, the cut at an exponent argument of 32, shells without a
// centre, check runs, and the angular class of a shell.
#include "integrals/blocks/primpairs.hpp"

#include "blockdriver_fixture.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using driver_test::Blocking;
using driver_test::DriverRun;
using driver_test::Shell;

// The reference is formed in long double, so its own rounding stays below the tolerances on
// platforms where that type is wider than double. With a = b = 1 and r2 = 0 it gives 1/2, the
// value of the "one centre" case.
long double closed_form(long double a, long double b, long double r2)
{
    return std::pow(a * b, 0.75L) / (a + b) * std::exp(-a * b / (a + b) * r2);
}

// Atoms count from 1. Centres must be set after start_run and before prepbra or prepket, because
// the prefactors are computed from them in those calls.
void place(const DriverRun& run, std::int64_t atom, double x, double y, double z)
{
    const std::array<double, 3> xyz = {x, y, z};
    run.basis.nuc.set_xyz(atom, xyz);
}

// Shells 1..3: two primitives (3.0, 0.5) on atoms 1..3; shell 4: two
// primitives (2.0, 0.25) on atom 4. Pair block 1 = (4,1), (4,2), (4,3);
// pair block 2 = (1,1).
DriverRun four_shells(std::int32_t route, const std::vector<double>& second_exponents = {3.0, 0.5})
{
    // The second field of a shell is its atom. Only shell 2's exponents can be replaced; it enters
    // pair block 1 through (4,2), so a different list makes the exponents vary inside one pair
    // block.
    const std::vector<Shell> shells = {Shell{1, 1, {3.0, 0.5}, {1, 1}}, Shell{1, 2, second_exponents, {1, 1}},
                                       Shell{1, 3, {3.0, 0.5}, {1, 1}}, Shell{1, 4, {2.0, 0.25}, {1, 1}}};
    // Two pair blocks make three super-blocks in the order (1|1), (2|1), (2|2), hence three
    // entries in each of the two lists after the pairs.
    const Blocking blocking{{{{4, 1}, {4, 2}, {4, 3}}, {{1, 1}}}, {9, 3, 1}, {1, 1, 1}};
    DriverRun run = driver_test::start_run(shells, {1, 1, 1, 1}, blocking, route);
    place(run, 1, 0.0, 0.0, 0.0);
    place(run, 2, 0.3, -0.4, 1.2);
    place(run, 3, 2.0, 1.0, -1.5);
    place(run, 4, 0.5, 0.5, 0.5);
    return run;
}

// Coordinates are widened before the subtraction, so the differences are not rounded to double
// first. Atoms 4 and 1 give 3 x 0.25 = 0.75.
long double dist2(const DriverRun& run, std::int64_t a, std::int64_t b)
{
    const auto p = run.basis.nuc.xyz(a);
    const auto q = run.basis.nuc.xyz(b);
    long double s = 0.0L;
    for (std::size_t d = 0; d < 3; ++d)
        s += (static_cast<long double>(p[d]) - q[d]) * (static_cast<long double>(p[d]) - q[d]);
    return s;
}

TEST(PrimPairs, RouteTwoSharesTheExponentsOfThePairBlock)
{
    DriverRun run = four_shells(2);
    // Read after start_run, so that the reservations of the setup do not count and the difference
    // is prepbra's alone.
    const std::int64_t requests = zam::memstat().requests;
    zam::prepbra(1, run.basis.inx, zam::pair_blocks());
    EXPECT_EQ(zam::memstat().requests, requests + 1);
    const zam::PrimPairData& pp = zam::intblk().brapp;
    EXPECT_EQ(pp.npairs, 3);
    EXPECT_EQ(pp.h, 4);
    EXPECT_EQ(pp.size, 12);
    // The block is 4 exponent sums, 4 reciprocals and 12 prefactors. Sums and reciprocals appear
    // once per primitive pair because all three pairs share them; only the prefactor depends on
    // the distance.
    const std::span<const double> block = zam::work_span(pp.index, 12 + 8);
    const long double alpha[2] = {2.0L, 0.25L}; // shell 4, the pairs' first shell
    const long double beta[2] = {3.0L, 0.5L};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const std::size_t k = std::size_t(i * 2 + j); // second shell fastest
            EXPECT_DOUBLE_EQ(block[k], double(alpha[i] + beta[j])) << k;
            EXPECT_DOUBLE_EQ(block[4 + k], double(1.0L / (alpha[i] + beta[j]))) << k;
            for (std::int64_t p = 1; p <= 3; ++p) {
                const long double expected = closed_form(alpha[i], beta[j], dist2(run, 4, p));
                // Within the prefactors the pair runs fastest: k = 2 and p = 3 land at 8 + 6 + 2 =
                // 16. The tolerance is absolute, which suits prefactors that all lie below 1.
                EXPECT_NEAR(block[8 + k * 3 + std::size_t(p - 1)], double(expected), 1.0e-15)
                    << "pair " << p << " primitive pair " << k + 1;
            }
        }
}

TEST(PrimPairs, RouteOneKeepsEveryPairsOwnExponents)
{
    // Shell 2 has other exponents: route 1 must use each pair's own.
    DriverRun run = four_shells(1, {1.5, 0.1});
    zam::prepket(1, run.basis.inx, zam::pair_blocks());
    const zam::PrimPairData& pp = zam::intblk().ketpp;
    ASSERT_EQ(pp.size, 12);
    // Here all three parts have a value for each pair and primitive pair, so the length is 3 x 12
    // = 36 instead of 20.
    const std::span<const double> block = zam::work_span(pp.index, 36);
    const long double alpha[2] = {2.0L, 0.25L};
    // Row 0 is filler, so that the pair number p, counted from 1, can index the table directly.
    const long double beta[4][2] = {{0, 0}, {3.0L, 0.5L}, {1.5L, 0.1L}, {3.0L, 0.5L}};
    for (std::int64_t p = 1; p <= 3; ++p)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                // For p = 2, i = 1, j = 0 this is 2 x 3 + 1 = 7: the sum 0.25 + 1.5 is at 7, its
                // reciprocal at 19 and the prefactor at 31.
                const std::size_t at = std::size_t((i * 2 + j) * 3 + p - 1);
                const long double a = alpha[i];
                const long double b = beta[p][j];
                EXPECT_DOUBLE_EQ(block[at], double(a + b)) << p;
                EXPECT_DOUBLE_EQ(block[12 + at], double(1.0L / (a + b))) << p;
                EXPECT_NEAR(block[24 + at], double(closed_form(a, b, dist2(run, 4, p))), 1.0e-15) << p;
            }
}

TEST(PrimPairs, UnitExponentsAtOneCentreAndTheCutAtThirtyTwo)
{
    struct Case {
        const char* name;
        double alpha, beta;
        std::array<double, 3> b_centre; // A at the origin
        double sum, recip, prefactor;
    };
    // alpha = beta = 2: rho = 1, so R^2 is the exponent argument.
    const double at_cut = std::pow(4.0, 0.75) / 4.0 * std::exp(-32.0);
    // An argument of exactly 32 must be kept, only a larger one dropped. The offset of 1e-6 adds
    // 1e-12 to R^2, far above the spacing of doubles near 32, so the last case really is above the
    // cut.
    const Case cases[] = {
        {"one centre", 1.0, 1.0, {0.0, 0.0, 0.0}, 2.0, 0.5, 0.5},
        {"argument exactly 32", 2.0, 2.0, {4.0, 4.0, 0.0}, 4.0, 0.25, at_cut},
        {"argument just above 32", 2.0, 2.0, {4.0, 4.0, 1.0e-6}, 4.0, 0.25, 0.0},
    };
    for (std::int32_t route : {1, 2})
        for (const Case& c : cases) {
            // With one pair and one primitive per shell, both routes' layouts reduce to the same
            // three words: sum, reciprocal, prefactor.
            const std::vector<Shell> shells = {Shell{1, 1, {c.alpha}, {1}}, Shell{1, 2, {c.beta}, {1}}};
            const Blocking blocking{{{{2, 1}}}, {1}, {1}};
            DriverRun run = driver_test::start_run(shells, {1, 1}, blocking, route);
            place(run, 1, 0.0, 0.0, 0.0);
            place(run, 2, c.b_centre[0], c.b_centre[1], c.b_centre[2]);
            zam::prepbra(1, run.basis.inx, zam::pair_blocks());
            const std::span<const double> block = zam::work_span(zam::intblk().brapp.index, 3);
            EXPECT_DOUBLE_EQ(block[0], c.sum) << c.name << " route " << route;
            EXPECT_DOUBLE_EQ(block[1], c.recip) << c.name << " route " << route;
            // A dropped pair must hold a true zero. The kept value at the cut is only about 9e-15,
            // so it is compared in units of the last place; an absolute tolerance such as 1e-14
            // would accept zero there too.
            if (c.prefactor == 0.0)
                EXPECT_EQ(block[2], 0.0) << c.name << " route " << route;
            else
                EXPECT_DOUBLE_EQ(block[2], c.prefactor) << c.name << " route " << route;
        }
}

TEST(PrimPairs, ShellWithoutCentreSitsOnItsPartner)
{
    for (std::int32_t route : {1, 2}) {
        // Pairs (2,1): shell 2 on atom 2, shell 1 without a centre; (3,1):
        // neither has one; (3,2) would put shell 3 on atom 2 as well.
        const std::vector<Shell> shells = {Shell{1, 0, {1.0}, {1}}, Shell{1, 2, {1.0}, {1}}, Shell{1, 0, {1.0}, {1}}};
        const Blocking blocking{{{{2, 1}, {3, 1}, {3, 2}}}, {6}, {1}};
        DriverRun run = driver_test::start_run(shells, {1, 1}, blocking, route);
        // Atom 1 belongs to no shell and is placed far off. Taking it for a missing centre would
        // give R^2 = 149 and the argument 74.5, hence a prefactor of 0 instead of 0.5.
        place(run, 1, 9.0, 9.0, 9.0);
        place(run, 2, 1.0, 2.0, 3.0);
        zam::prepbra(1, run.basis.inx, zam::pair_blocks());
        const zam::PrimPairData& pp = zam::intblk().brapp;
        // The prefactors follow the sums and reciprocals, which take 2 x 3 words on route 1 and 2
        // x 1 on route 2.
        const std::span<const double> x =
            zam::work_span(pp.index + (route == 1 ? 2 * pp.size : 2 * pp.h), pp.size);
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_DOUBLE_EQ(x[p], 0.5) << "pair " << p + 1 << " route " << route;
    }
}

TEST(PrimPairs, CheckRunReservesAnEmptyBlock)
{
    DriverRun run = four_shells(2);
    zam::inttask().chec = 1;
    const zam::MemStat before = zam::memstat();
    zam::prepbra(1, run.basis.inx, zam::pair_blocks());
    EXPECT_EQ(zam::memstat().requests, before.requests + 1);
    // The request is counted but the pool does not grow. The index still points one past the top,
    // so it marks a position with no words behind it.
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::intblk().brapp.index, before.top + 1);
    EXPECT_EQ(zam::intblk().brapp.size, 0);
}

TEST(PrimPairs, DiagonalSuperBlockUsesTheBraDataForTheKet)
{
    DriverRun run = four_shells(2);
    driver_test::reset_fakes();
    driver_test::Call c;
    // Super-block 3 = (2|2) is diagonal, 2 = (2|1) is not.
    driver_test::call(run, 3, "fock", c);
    EXPECT_EQ(zam::intblk().ketpp.index, zam::intblk().brapp.index);
    EXPECT_EQ(zam::intblk().ketpp.npairs, 1);
    // The order of the two calls matters: the second shows that the ket gets data of its own again
    // after a diagonal super-block had made it share the bra's.
    driver_test::call(run, 2, "fock", c);
    EXPECT_NE(zam::intblk().ketpp.index, zam::intblk().brapp.index);
    EXPECT_EQ(zam::intblk().brapp.npairs, 1);
    EXPECT_EQ(zam::intblk().ketpp.npairs, 3);
}

TEST(PrimPairsDeathTest, PairBlockWithUnequalContractions)
{
    // The threadsafe style starts the test binary anew for the child process instead of continuing
    // from a bare fork, so the child repeats the setup before it reaches the failing call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::int32_t route : {1, 2}) {
        // Pair (1,1) has 2 x 2 = 4 primitive pairs and (2,2) has one. The layouts use a single
        // count h for a whole pair block, so prepbra must stop with exit code 1 on either route.
        const std::vector<Shell> shells = {Shell{1, 1, {1.0, 2.0}, {1, 1}}, Shell{1, 2, {1.0}, {1}}};
        const Blocking blocking{{{{1, 1}, {2, 2}}}, {3}, {1}};
        DriverRun run = driver_test::start_run(shells, {1, 1}, blocking, route);
        EXPECT_EXIT(zam::prepbra(1, run.basis.inx, zam::pair_blocks()), testing::ExitedWithCode(1),
                    "primitive pairs differ within a pair block parameters:1 2");
    }
}

TEST(Shclass, AngularClassOfEveryShellType)
{
    blocking_test::fresh_run();
    std::vector<Shell> shells;
    for (std::int32_t type = 1; type <= 13; ++type)
        shells.push_back(Shell{type, 1});
    const blocking_test::Basis basis = blocking_test::make_basis(shells, {1.0});
    // Indexed by shell number, which equals the type here; entry 0 is the absent shell, with class
    // 0. Several types share a class: 4 and 5 both give 4, while 8 and 11 both give 6.
    const std::int32_t expected[14] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};
    for (std::int64_t shell = 0; shell <= 13; ++shell)
        EXPECT_EQ(zam::shclass(basis.inx, shell), expected[shell]) << shell;
}

} // namespace
