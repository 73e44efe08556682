// The FTC basis partition: the thresholds of every shell type at their
// edges, the tables of the driver on a hand-made basis (none and all shells
// sharp, an sp shell, a steep contraction, the multipole pair table), and
// the inputs it refuses.
#include "ftc/partition.hpp"

#include "basis/shells.hpp"
#include "core/fatal_matcher.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct Shell {
    std::int32_t type;
    std::vector<double> exponents;
    std::int32_t atom = 1;
};

// A basis in the work array as the basis input publishes it: shell table,
// primitive table (coefficient 0.5, second coefficient 0.25 + exponent, the
// atom's centre) and two atoms 3 bohr apart on z, then a third at 7 bohr.
void publish_basis(const std::vector<Shell>& shells)
{
    zam::allocmem(200000);
    zam::initvals();
    const std::int32_t ncs = std::int32_t(shells.size());
    std::int32_t nsh = 0;
    for (const Shell& s : shells)
        nsh += std::int32_t(s.exponents.size());
    const std::int64_t ictr = zam::getimem(zam::inx_words * ncs);
    const std::int64_t ibas = zam::getmem(zam::basdat_words * nsh);
    const std::int64_t inuc = zam::getmem(zam::nuc_record_words * 3);
    zam::setival("ncs", ncs);
    zam::setival("nsh", nsh);
    zam::setival("ncf", 0);
    zam::setival("na", 3);
    zam::setival("ictr", std::int32_t(ictr));
    zam::setival("ibas", std::int32_t(ibas));
    zam::setival("inuc", std::int32_t(inuc));
    const zam::NucTable nuclei = zam::nuctable(3);
    const std::array<double, 3> z{0.0, 3.0, 7.0};
    for (std::int64_t a = 1; a <= 3; ++a) {
        const std::array<double, 3> xyz{0.0, 0.0, z[std::size_t(a - 1)]};
        nuclei.set_xyz(a, xyz);
    }
    const zam::InxTable inx(zam::i4view(ictr, zam::inx_words * ncs));
    const zam::BasdatTable basdat(zam::work_span(ibas, zam::basdat_words * nsh));
    std::int32_t p = 0;
    for (std::int32_t i = 1; i <= ncs; ++i) {
        const Shell& s = shells[std::size_t(i - 1)];
        inx.set(i, 1, p);
        for (const double alpha : s.exponents) {
            ++p;
            basdat.set(p, 1, alpha);
            basdat.set(p, 2, 0.5);
            basdat.set(p, 3, 0.25 + alpha);
            basdat.set(p, 11, 0.0);
            basdat.set(p, 12, 0.0);
            basdat.set(p, 13, z[std::size_t(s.atom - 1)]);
        }
        inx.set(i, 5, p);
        inx.set(i, 12, s.type);
    }
}

// Classes of one-primitive shells under the thresholds of a level.
std::vector<std::int32_t> classify(const std::vector<Shell>& shells, std::int32_t level)
{
    publish_basis(shells);
    const std::int32_t ncs = zam::igetival("ncs");
    std::vector<double> table(zam::partition_words);
    zam::set_partition_table(table);
    const zam::I4View classes = zam::i4view(zam::getimem(ncs), ncs);
    std::int32_t ncspl = -1;
    std::int32_t ncfpl = -1;
    zam::determine_sharpdim(ncs, ncspl, ncfpl, zam::published_basdat(), zam::published_inx(), table, classes, level);
    std::vector<std::int32_t> out;
    for (std::int32_t i = 1; i <= ncs; ++i)
        out.push_back(classes.get(i));
    return out;
}

struct Partition {
    std::int32_t unit = 0;
    std::int32_t ncspl = -1;
    std::int32_t ncfpl = -1;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbas = 0, imulti = 0;
    std::vector<std::int32_t> ints(std::int64_t at, std::int64_t n) const
    {
        std::vector<std::int32_t> v;
        const zam::I4View view = zam::i4view(at, n);
        for (std::int64_t k = 1; k <= n; ++k)
            v.push_back(view.get(k));
        return v;
    }
};

Partition partition(std::int32_t level, std::int32_t nomultipole, double cutoff = 0.0)
{
    Partition p;
    zam::ftc_partition(level, cutoff, p.unit, p.isharp, p.ncspl, p.ncfpl, p.isize, p.ishells, p.irest, p.iflags,
                       p.itype, p.iplbas, p.imulti, nomultipole);
    return p;
}

TEST(FtcPartition, ThresholdEdgesOfEveryTypeGroup)
{
    struct Case {
        std::int32_t level;
        std::int32_t type;
        double alpha;
        std::int32_t expected;
    };
    const Case cases[] = {
        {6, 1, 3.13, 2}, {6, 1, 3.14, 3}, {6, 1, 0.79, 1}, {6, 1, 0.80, 2},   // s
        {6, 2, 3.14, 3}, {6, 3, 3.13, 2}, {6, 3, 0.79, 1},                    // p, sp
        {6, 4, 2.75, 2}, {6, 4, 2.76, 3}, {6, 5, 0.69, 1}, {6, 5, 0.70, 2},   // d, d6
        {6, 6, 2.69, 2}, {6, 7, 2.70, 3}, {6, 6, 0.68, 1},                    // f, f10
        {1, 1, 6.06, 2}, {1, 4, 4.94, 3}, {1, 7, 1.31, 1},                    // first row
        {10, 1, 2.27, 3}, {10, 4, 2.05, 2}, {10, 6, 0.50, 1}, {10, 6, 0.51, 2} // last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " type " << c.type << " alpha " << c.alpha);
        EXPECT_EQ(classify({{c.type, {c.alpha}}}, c.level), std::vector<std::int32_t>{c.expected});
    }
}

TEST(FtcPartition, OnlyTheFirstPrimitiveDecides)
{
    // Steep first, diffuse later: sharp with all primitives; the reverse
    // order is smooth.
    publish_basis({{1, {50.0, 0.1, 0.05}}, {1, {0.1, 50.0}}});
    const Partition p = partition(6, 1);
    EXPECT_EQ(p.ncspl, 1);
    EXPECT_EQ(p.ncfpl, 3);
    EXPECT_EQ(p.ints(p.isharp, 2), (std::vector<std::int32_t>{3, 1}));
}

TEST(FtcPartition, TablesOfTheDriver)
{
    // s smooth, sp sharp on atom 2, d intermediate, f10 sharp with two
    // primitives on atom 3.
    publish_basis({{1, {0.5}}, {3, {20.0}, 2}, {4, {1.0}}, {7, {9.0, 4.0}, 3}});
    const Partition p = partition(6, 1);
    EXPECT_EQ(p.unit, 51);
    EXPECT_EQ(p.ncspl, 2);
    EXPECT_EQ(p.ncfpl, 3);
    EXPECT_EQ(p.ints(p.isharp, 4), (std::vector<std::int32_t>{1, 3, 2, 3}));
    EXPECT_EQ(p.ints(p.ishells, 2), (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(p.ints(p.isize, 2), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(p.ints(p.itype, 2), (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(p.ints(p.irest, 2), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(p.ints(p.iflags, 4), (std::vector<std::int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(zam::igetival("ftc0"), p.iflags);
    EXPECT_EQ(p.imulti, 1);
    int found = 1;
    zam::tstival("imultipolecut", found);
    EXPECT_EQ(found, 0);
    // Rows: exponent, coefficient, centre, second coefficient (the sp
    // shell's p coefficient).
    const std::span<const double> rows = zam::work_span(p.iplbas, 18);
    const std::vector<double> expected{20.0, 0.5, 0.0, 0.0, 3.0, 20.25, //
                                       9.0,  0.5, 0.0, 0.0, 7.0, 9.25,  //
                                       4.0,  0.5, 0.0, 0.0, 7.0, 4.25};
    EXPECT_EQ(std::vector<double>(rows.begin(), rows.end()), expected);
}

TEST(FtcPartition, NoneAndAllShellsSharp)
{
    publish_basis({{1, {0.3}}, {2, {0.2}}, {6, {1.0}}});
    const Partition none = partition(6, 1);
    EXPECT_EQ(none.ncspl, 0);
    EXPECT_EQ(none.ncfpl, 0);
    EXPECT_EQ(none.ints(none.irest, 3), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(none.ints(none.iflags, 3), (std::vector<std::int32_t>{0, 0, 0}));

    publish_basis({{1, {30.0}}, {2, {20.0, 1.0}}, {6, {10.0}}});
    const Partition all = partition(6, 1);
    EXPECT_EQ(all.ncspl, 3);
    EXPECT_EQ(all.ncfpl, 4);
    EXPECT_EQ(all.ints(all.ishells, 3), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(all.ints(all.iflags, 3), (std::vector<std::int32_t>{1, 1, 1}));
}

TEST(FtcPartition, MultipolePairTable)
{
    // Atoms at z = 0, 3, 7: with a cut-off of 4 bohr the pairs (1, 2) and
    // (2, 3) are near and (1, 3) is not; exactly 4 bohr counts as near.
    publish_basis({{1, {0.3}}});
    const Partition p = partition(6, 0, 4.0);
    ASSERT_NE(p.imulti, 1);
    EXPECT_EQ(zam::igetival("imultipolecut"), p.imulti);
    const zam::ByteView table = zam::byteview(p.imulti, 9);
    const std::array<int, 9> expected{1, 1, 0, 1, 1, 1, 0, 1, 1};
    for (std::int64_t k = 1; k <= 9; ++k)
        EXPECT_EQ(table.get(k), expected[std::size_t(k - 1)]) << "byte " << k;
}

using FtcPartitionDeath = testing::Test;

TEST(FtcPartitionDeath, RefusesUnknownShellsAndLevels)
{
    for (const std::int32_t g : {8, 11})
        EXPECT_FATAL(classify({{1, {1.0}}, {g, {1.0}}}, 6), 1, "determine_sharpdim", "unknown basis function", 0,
                     0);
    for (const std::int32_t level : {0, 11})
        EXPECT_FATAL(classify({{1, {1.0}}}, level), 1, "determine_sharpdim", "FTC accuracy level outside 1..10",
                     level, 0);
}

} // namespace
