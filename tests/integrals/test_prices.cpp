// Super-block prices: recursion counts evaluated by hand from the price
// model, the 64-bit range of long contractions, costs and extremes of a
// blocking, and the listing of a high print level.
#include "integrals/setup/prices.hpp"

#include "blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using blocking_test::Basis;
using blocking_test::fresh_run;
using blocking_test::identical_shells;
using blocking_test::make_basis;
using blocking_test::Shell;

zam::PriceShells shells_of(std::array<std::int32_t, 4> type, std::int64_t prims = 1,
                           std::array<std::int32_t, 4> gcon = {})
{
    zam::PriceShells shells;
    shells.type = type;
    shells.prims = {prims, prims, prims, prims};
    shells.gcon = gcon;
    return shells;
}

TEST(Prices, HandEvaluatedRecursionCounts)
{
    struct Case {
        const char* name;
        zam::PriceShells shells;
        std::int64_t recursion, nfunc, price;
    };
    const Case cases[] = {
        {"(ss|ss)", shells_of({1, 1, 1, 1}), 39, 1, 39},
        {"(ps|ss)", shells_of({2, 1, 1, 1}), 54, 3, 18},
        {"(ls|ss)", shells_of({3, 1, 1, 1}), 56, 4, 14},
        {"(sl|ss) reads the largest type code", shells_of({1, 3, 1, 1}), 56, 4, 14},
        // Both pairs hold an s shell: no transfer terms.
        {"(ps|ps)", shells_of({2, 1, 2, 1}), 96, 9, 10},
        {"(pp|ss)", shells_of({2, 2, 1, 1}), 114, 9, 12},
        {"(pp|ps)", shells_of({2, 2, 2, 1}), 338, 27, 12},
        {"(pp|pp)", shells_of({2, 2, 2, 2}), 1184, 81, 14},
        {"(ff|ff)", shells_of({6, 7, 6, 7}), 83661 + 135024, 10000, 21},
        // Two primitives per shell multiply the per-quartet part by 16 only.
        {"(ff|ff) two primitives", shells_of({6, 6, 6, 6}, 2), 16 * 83661 + 135024, 10000, 147},
        // One extra contraction: (16 g div G2) = 32 div 24 = 1, then div g = 2.
        {"(ps|ss) one extra contraction", shells_of({2, 1, 1, 1}, 1, {1, 0, 0, 0}), 54, 3, 9},
    };
    for (const Case& c : cases) {
        const zam::QuartetPrice price = zam::quartet_price(c.shells);
        EXPECT_EQ(price.recursion, c.recursion) << c.name;
        EXPECT_EQ(price.nfunc, c.nfunc) << c.name;
        EXPECT_EQ(price.price, c.price) << c.name;
    }
}

// Twenty primitives per shell: 160000 primitive quartets push the count of
// one (ff|ff) quartet past 2^31 (and past 2^32).
TEST(Prices, LongContractionsStayExact)
{
    const zam::QuartetPrice price = zam::quartet_price(shells_of({7, 7, 7, 7}, 20));
    EXPECT_EQ(price.recursion, std::int64_t{160000} * 83661 + 135024);
    EXPECT_EQ(price.recursion, 13385895024);
    EXPECT_EQ(price.price, 1338589);
    // Thirty primitives on four i shells, the largest the tables allow,
    // still give a price that fits its 4-byte slot.
    const zam::QuartetPrice largest = zam::quartet_price(shells_of({13, 13, 13, 13}, 30, {8, 8, 8, 8}));
    EXPECT_GT(largest.recursion, std::int64_t{1} << 32);
    EXPECT_GT(largest.price, 0);
    EXPECT_LT(largest.price, std::int64_t{1} << 31);
}

// Four like s shells and a p shell with limxmem = 1000 (so that the first
// super-block is split), prices listed with print level 4.
struct Priced {
    zam::BlockingResult result;
    std::vector<std::int32_t> price;
    std::vector<double> cost;
    std::string listing;
};

Priced priced_blocking(std::int32_t iprn)
{
    fresh_run();
    zam::intopt().limxmem = 1000;
    const std::string listing_path = (blocking_test::scratch_dir() / "listing.txt").string();
    zam::io::open_unit(6, listing_path, zam::io::Status::Replace);
    std::vector<Shell> shells = identical_shells(4);
    shells.push_back(Shell{2, 5});
    const Basis basis = make_basis(shells, {6, 6, 6, 6, 6});
    const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    Priced priced;
    priced.result = zam::blkpass1(2000000, iprn, basis.ncs, basis.inx, nbl1);
    zam::io::close_unit(6);
    const zam::IntCtl& ctl = zam::intctl();
    priced.price = blocking_test::ints_at(ctl.iprice, 6);
    const std::span<double> cost = zam::work_span(ctl.iprice + 6, 6);
    priced.cost.assign(cost.begin(), cost.end());
    std::ifstream in(listing_path);
    std::stringstream text;
    text << in.rdbuf();
    priced.listing = text.str();
    return priced;
}

TEST(Prices, PricesCostsAndExtremesOfABlocking)
{
    const Priced priced = priced_blocking(0);
    // (ss|ss) (ps|ss) (ps|ps) (pp|ss) (pp|ps) (pp|pp) with 55, 40, 10, 10,
    // 4 and 1 quartets.
    EXPECT_EQ(priced.price, (std::vector<std::int32_t>{39, 18, 10, 12, 12, 14}));
    EXPECT_EQ(priced.cost, (std::vector<double>{39.0 * 55, 18.0 * 40 * 3, 10.0 * 10 * 9, 12.0 * 10 * 9,
                                                12.0 * 4 * 27, 14.0 * 81}));
    EXPECT_EQ(priced.result.minprice, 10);
    EXPECT_EQ(priced.result.maxprice, 39);
    EXPECT_EQ(priced.result.mincost, 900.0);
    EXPECT_EQ(priced.result.maxcost, 2160.0);
    // Nothing is listed at print level 3 or below.
    EXPECT_EQ(priced.listing, "");
    EXPECT_EQ(priced_blocking(3).listing, "");
}

TEST(Prices, ListingAtHighPrintLevel)
{
    const Priced priced = priced_blocking(4);
    const std::string expected =
        " Block  MMAX   type     contr    nfun/q      Nqrt   Nfunc  Price/i    Price/blk\n"
        "\n"
        "     1   1   1 1 1 1   1 1 1 1       1        55       55       39         2145.\n"
        "      this super-block is split into     5 blocks\n"
        "\n"
        "     2   2   2 1 1 1   1 1 1 1       3        40      120       18         2160.\n"
        "      this super-block is split into     4 blocks\n"
        "\n"
        "     3   3   2 1 2 1   1 1 1 1       9        10       90       10          900.\n"
        "      this super-block is split into     3 blocks\n"
        "     4   3   2 2 1 1   1 1 1 1       9        10       90       12         1080.\n"
        "      this super-block is split into     2 blocks\n"
        "\n"
        "     5   4   2 2 2 1   1 1 1 1      27         4      108       12         1296.\n"
        "      this super-block is split into     2 blocks\n"
        "\n"
        "     6   5   2 2 2 2   1 1 1 1      81         1       81       14         1134.\n";
    EXPECT_EQ(priced.listing, expected);
}

} // namespace
