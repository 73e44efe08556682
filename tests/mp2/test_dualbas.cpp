// The maps of a small basis into an extended one, and the singles sum.
#include "mp2/dualbas.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A shell: centre, type code, first and last function, first primitive's
// exponent and coefficient (one primitive per shell).
struct Shell {
    int centre, type, first, last;
    double exponent, coefficient;
};

struct Basis {
    std::vector<std::int32_t> words;
    std::vector<double> data;
    zam::InxTable inx;
    explicit Basis(const std::vector<Shell>& shells)
        : words(12 * shells.size(), 0), data(13 * shells.size(), 0.0)
    {
        for (std::size_t s = 0; s < shells.size(); ++s) {
            words[12 * s + 0] = std::int32_t(s); // primitives before the shell
            words[12 * s + 1] = shells[s].centre;
            words[12 * s + 9] = shells[s].last;
            words[12 * s + 10] = shells[s].first - 1;
            words[12 * s + 11] = shells[s].type;
            data[13 * s + 0] = shells[s].exponent;
            data[13 * s + 1] = shells[s].coefficient;
        }
        inx = zam::InxTable(zam::I4View(reinterpret_cast<std::byte*>(words.data()), std::int64_t(words.size())));
    }
};

TEST(DualMaps, PartnersByCentreTypeExponentAndCoefficient)
{
    // Extended: an s shell sharing the first primitive of the small l
    // shell, the l shell, the same s shell again, a negative-coefficient s
    // shell, and a d shell.
    const Basis big({{1, 1, 1, 1, 5.0, 0.3},
                     {1, 3, 2, 5, 5.0, 0.3},
                     {1, 1, 6, 6, 5.0, 0.3},
                     {1, 1, 7, 7, 2.0, -0.2},
                     {1, 4, 8, 13, 0.8, 1.0}});
    // Small: the l shell, the s shell (first partner wins), the
    // negative-coefficient one.
    const Basis small({{1, 3, 1, 4, 5.0, 0.3}, {1, 1, 5, 5, 5.0, 0.3}, {1, 1, 6, 6, 2.0, -0.2}});
    zam::DualMaps maps;
    maps.map_s2b.assign(3, 0);
    maps.maf_s2b.assign(6, 0);
    zam::check_if_included(big.data, big.inx, 5, small.data, small.inx, 3, maps);
    EXPECT_EQ(maps.map_s2b, (std::vector<std::int32_t>{2, 1, 4}));
    EXPECT_EQ(maps.maf_s2b, (std::vector<std::int32_t>{2, 3, 4, 5, 1, 7}));
}

TEST(DualMapsDeathTest, ShellsWithoutPartner)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Basis big({{1, 1, 1, 1, 5.0, -0.2}, {2, 1, 2, 2, 2.0, 0.4}});
    struct Case {
        const char* name;
        Shell shell;
    };
    const Case cases[] = {
        // A coefficient of the same sign but another size: dividing by the
        // signed larger value (-0.2) would call these equal.
        {"negative coefficients", {1, 1, 1, 1, 5.0, -0.5}},
        {"another centre", {1, 1, 1, 1, 2.0, 0.4}},
        {"exponent off by 1e-15", {2, 1, 1, 1, 2.0 * (1.0 + 1.0e-15), 0.4}},
        {"another type", {2, 2, 1, 3, 2.0, 0.4}},
    };
    for (const Case& c : cases) {
        const Basis small({c.shell});
        zam::DualMaps maps;
        maps.map_s2b.assign(1, 0);
        maps.maf_s2b.assign(3, 0);
        EXPECT_EXIT(zam::check_if_included(big.data, big.inx, 2, small.data, small.inx, 1, maps),
                    testing::ExitedWithCode(1), "shell of small basis not found in ext. basis")
            << c.name;
    }
}

// duallist narrows the lists of positions 2 and 4 to the small shells'
// partners, ascending, and sets their lengths; nothing else of a list
// changes; without small shells both lengths are 0; more shells than a
// list holds is fatal.
TEST(DualList, NarrowsPositionsTwoAndFour)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::vector<std::int32_t> map;
        std::vector<std::int32_t> list; // what positions 2 and 4 hold after
    };
    const std::vector<std::int32_t> whole{1, 2, 3, 4, 5, 6};
    for (const Case& c : {Case{"unsorted partners", {5, 2, 3}, {2, 3, 5, 4, 5, 6}},
                          Case{"every shell", {1, 2, 3, 4, 5, 6}, whole},
                          Case{"no small shell", {}, whole}}) {
        SCOPED_TRACE(c.name);
        zam::allocmem(2000);
        std::vector<zam::I4View> lists;
        for (const char* p : {"1", "2", "3", "4"}) {
            const std::int64_t at = zam::getimem(6);
            zam::setival(std::string("list_") + p, std::int32_t(at));
            zam::setival(std::string("ncs_") + p, 6);
            lists.push_back(zam::i4view(at, 6));
            for (std::int64_t k = 1; k <= 6; ++k)
                lists.back().set(k, std::int32_t(k));
        }
        zam::DualMaps maps;
        maps.ncs_sm = std::int64_t(c.map.size());
        maps.map_s2b = c.map;
        zam::duallist(maps);
        for (std::size_t p = 0; p < 4; ++p) {
            const bool narrowed = p == 1 || p == 3;
            EXPECT_EQ(zam::igetival("ncs_" + std::to_string(p + 1)), narrowed ? std::int32_t(c.map.size()) : 6);
            for (std::int64_t k = 1; k <= 6; ++k)
                EXPECT_EQ(lists[p].get(k), narrowed ? c.list[std::size_t(k - 1)] : std::int32_t(k)) << p << " " << k;
        }
        zam::freework();
    }
    zam::allocmem(2000);
    for (const char* p : {"2", "4"}) {
        zam::setival(std::string("list_") + p, std::int32_t(zam::getimem(2)));
        zam::setival(std::string("ncs_") + p, 2);
    }
    zam::DualMaps three;
    three.ncs_sm = 3;
    three.map_s2b = {1, 2, 3};
    EXPECT_EXIT(zam::duallist(three), testing::ExitedWithCode(1), "more small shells than the task's list holds");
    zam::freework();
}

TEST(Singles, SumOverTheOccupiedVirtualBlock)
{
    // Two occupied, two virtual; F by columns (i fastest).
    const std::vector<double> f{0.1, -0.2, 0.05, 0.3}, e{-1.0, -0.5, 0.5, 1.5};
    const double expect = -2.0 * (0.01 / 1.5 + 0.04 / 1.0 + 0.0025 / 2.5 + 0.09 / 2.0);
    EXPECT_NEAR(zam::singles_mp2(2, 2, f, e), expect, 1e-15);
    EXPECT_EQ(zam::singles_mp2(2, 0, f, e), 0.0);
}

} // namespace
