// The integral store on hand-made data: the kind of a quartet and its
// packing for disk and core, the eight files (created new and owner-only,
// removed by delintf and at a fatal exit), the planner's rule of which
// positions are stored, and the on-disk reader on hand-written passes: the
// cut-off and rescale when the current threshold is looser than the stored
// one, and the gate that leaves the kind-62 file unread.
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"

#include "../integrals/blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;
namespace fs = std::filesystem;

constexpr double thr_store = 1.0e-10;

class IntStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        blocking_test::fresh_run(400000);
        zam::set_error_unit(0);
        zam::fckctl() = zam::FckCtl{};
        zam::fckblk() = zam::FckBlk{};
        zam::storstat() = zam::StorStat{};
        stem = (blocking_test::scratch_dir() / "store").string();
        zam::setchval("scrf", stem);
    }
    void TearDown() override { zam::delintf(); }

    // Buffers of one pass with room for `values` of each kind.
    zam::DiskPassBuffers buffers(i64 blocks, i64 quartets, i64 values)
    {
        zam::DiskPassBuffers pass;
        pass.isizes = zam::gethmem(4 * blocks);
        pass.iquarts = zam::getimem(blocks);
        pass.ilabels = zam::gethmem(4 * quartets);
        pass.sizes = zam::i2view(pass.isizes, 4 * blocks);
        pass.quarts = zam::i4view(pass.iquarts, blocks);
        pass.labels = zam::i2view(pass.ilabels, 4 * quartets);
        pass.index = {zam::gethmem(values), zam::gethmem(values), zam::gethmem(values), zam::getimem(values),
                      zam::getmem(values)};
        pass.capacity = {values, values, values, values, values};
        pass.nblocks = 1;
        return pass;
    }

    std::string stem;
};

// A batch of one-value quartets (sizes 1, 1, 1, 1), offsets 0, 1, 2, 3 + q.
struct OneValueBatch {
    std::vector<double> values;
    std::vector<std::int32_t> offsets;
    zam::StoreBatch batch() const
    {
        zam::StoreBatch b;
        b.values = values;
        b.nq = i64(values.size());
        b.nc = 1;
        b.ng = 1;
        b.offsets = offsets;
        b.sizes = {1, 1, 1, 1};
        return b;
    }
    explicit OneValueBatch(std::vector<double> v) : values(std::move(v))
    {
        for (std::size_t q = 0; q < values.size(); ++q)
            for (std::int32_t p = 0; p < 4; ++p)
                offsets.push_back(p + std::int32_t(q));
    }
};

TEST_F(IntStore, KindEdgesAndTheLabelSign)
{
    struct Case {
        double m;
        int kind; // -1: not stored
    };
    // With thr_store = 1e-10 the kind-2 floor is 5000 units, the kind-62
    // floor 500.
    const Case cases[] = {{0.5, -1},          {0.5000001, zam::kind72}, {-499.9, zam::kind72},
                          {500.0, zam::kind62}, {4999.9, zam::kind62},   {5000.0, zam::kind2},
                          {32766.9, zam::kind2}, {32767.0, zam::kind4},  {-21474835.9, zam::kind4},
                          {21474836.0, zam::kind8}, {-3.0e9, zam::kind8}};
    constexpr std::array<int, 5> signed_position = {-1, 3, 2, 1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        zam::mmark();
        zam::fckctl().nlabels = 0;
        zam::DiskPassBuffers pass = buffers(1, 4, 8);
        const OneValueBatch b({c.m});
        zam::packdisk(b.batch(), thr_store, pass, 0);
        if (c.kind < 0) {
            EXPECT_EQ(pass.nlabels, 0);
            EXPECT_EQ(pass.fill, (std::array<i64, 5>{}));
            EXPECT_EQ(zam::fckctl().nlabels, 0);
        } else {
            ASSERT_EQ(pass.nlabels, 1);
            EXPECT_EQ(pass.fill[std::size_t(c.kind)], 1);
            EXPECT_EQ(zam::store_kind(std::abs(c.m), thr_store), c.kind);
            for (int p = 0; p < 4; ++p) {
                const std::int16_t label = pass.labels.get(p + 1);
                EXPECT_EQ(std::abs(label), p + 1);
                EXPECT_EQ(label < 0, p == signed_position[std::size_t(c.kind)]) << p;
            }
            EXPECT_EQ(pass.quarts.get(1), 1);
            EXPECT_EQ(pass.sizes.get(1), 1);
        }
        zam::retmark();
    }
}

TEST_F(IntStore, IntegerKindsTruncateTowardZero)
{
    zam::DiskPassBuffers pass = buffers(1, 4, 16);
    // One quartet of three values (sizes 1, 1, 1, 3), largest 400: kind 72.
    const std::vector<double> values = {-1.7, 400.9, 1.7};
    const std::vector<std::int32_t> offsets = {4, 3, 2, 1};
    zam::StoreBatch b;
    b.values = values;
    b.nq = 1;
    b.nc = 3;
    b.ng = 1;
    b.offsets = offsets;
    b.sizes = {1, 1, 1, 3};
    zam::packdisk(b, thr_store, pass, 0);
    ASSERT_EQ(pass.fill[zam::kind72], 3);
    const zam::I2View stored = zam::i2view(pass.index[zam::kind72], 3);
    EXPECT_EQ(stored.get(1), -1);
    EXPECT_EQ(stored.get(2), 400);
    EXPECT_EQ(stored.get(3), 1);
    EXPECT_EQ(zam::storstat().total, 3);
    // Kind 4 and kind 8 alike.
    const OneValueBatch big({-32767.9, 3.0e7 + 0.75});
    zam::packdisk(big.batch(), thr_store, pass, 0);
    EXPECT_EQ(zam::i4view(pass.index[zam::kind4], 1).get(1), -32767);
    EXPECT_EQ(zam::work_span(pass.index[zam::kind8], 1)[0], 3.0e7 + 0.75);
}

// Every append is checked against the room of the pass and of the store.
TEST_F(IntStore, PackersRefuseToOverrunTheirBuffers)
{
    zam::DiskPassBuffers pass = buffers(1, 1, 1);
    const OneValueBatch two({600.0, 700.0});
    EXPECT_EXIT(zam::packdisk(two.batch(), thr_store, pass, 0), testing::ExitedWithCode(zam::fatal_exit_status),
                "in int_stor \\*\\*\n stored integrals exceed the planned");
    zam::FckCtl& fck = zam::fckctl();
    fck.ilabels = {zam::getmem(1), 0, 0, 0};
    fck.ilabels[1] = fck.ilabels[2] = fck.ilabels[3] = fck.ilabels[0];
    fck.ivalues = fck.ilabels[0] + 1; // room for 1 quartet label
    zam::getmem(4);
    fck.nslots = 1;
    fck.irecords = {zam::gethmem(1), zam::gethmem(1), zam::gethmem(1), zam::gethmem(1)};
    fck.irecquart = zam::getimem(1);
    fck.nrecords = 1;
    zam::setival("intmem", 4);
    EXPECT_EXIT(zam::packcore(two.batch(), 0), testing::ExitedWithCode(zam::fatal_exit_status),
                "stored integrals exceed the planned in-core quartets");
    fck.nrecords = 2;
    const OneValueBatch one({600.0});
    EXPECT_EXIT(zam::packcore(one.batch(), 0), testing::ExitedWithCode(zam::fatal_exit_status),
                "stored integrals exceed the planned in-core super-blocks");
    fck.nrecords = 1;
    zam::packcore(one.batch(), 0);
    EXPECT_EQ(fck.nvalues, 1);
    EXPECT_EQ(fck.nlabels, 1);
    EXPECT_EQ(zam::i4view(fck.irecquart, 1).get(1), 1);
}

TEST_F(IntStore, FilesAreNewOwnerOnlyAndRemoved)
{
    const std::array<const char*, 8> ext = {".numbq", ".sizes", ".quart", ".label",
                                            ".integ", ".split", ".int72", ".int62"};
    zam::openintf();
    for (const char* e : ext) {
        struct stat info {};
        ASSERT_EQ(::stat((stem + e).c_str(), &info), 0) << e;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << e;
    }
    zam::delintf();
    for (const char* e : ext)
        EXPECT_FALSE(fs::exists(stem + e)) << e;

    // A file of that name left behind is not taken over.
    { std::ofstream(stem + ".label") << "old"; }
    EXPECT_EXIT(zam::openintf(), testing::ExitedWithCode(zam::fatal_exit_status),
                "cannot create the integral file .*store\\.label");
    fs::remove(stem + ".label");

    // A run that ends in a fatal error leaves none of them behind.
    EXPECT_EXIT(
        {
            zam::openintf();
            zam::fatalerr(1, "test", "stop after opening", 0, 0);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "stop after opening");
    for (const char* e : ext)
        EXPECT_FALSE(fs::exists(stem + e)) << e;
}

// The planner's rule, case by case: zero marks are never stored.
TEST(StoredRule, Cases)
{
    struct Case {
        i64 position;
        std::int32_t mark, phase;
        i64 last;
        bool stored;
    };
    const Case cases[] = {
        {3, -5, 0, 3, true},  {4, -5, 0, 3, false}, {4, -5, 1, 3, true},  {3, 5, 0, 3, false},
        {3, 5, 1, 3, true},   {4, 5, 1, 3, false},  {1, 0, 0, 3, false},  {1, 0, 1, 3, false},
        {9, 0, 1, 3, false},  {1, -1, 1, 0, true},  {1, 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zam::stored_rule(c.position, c.mark, c.phase, c.last), c.stored)
            << c.position << " " << c.mark << " " << c.phase << " " << c.last;
        EXPECT_EQ(zam::block_selected(c.mark, c.phase), c.phase == 0 ? c.mark < 0 : c.mark > 0);
    }
}

// Hand-written passes: two functions, density D, closed-shell builder.
class DiskReader : public IntStore {
protected:
    void record(int unit, const void* data, std::size_t bytes)
    {
        zam::io::write_record(unit, std::span<const std::byte>(static_cast<const std::byte*>(data), bytes));
    }
    template <class T>
    void record(int unit, const std::vector<T>& v)
    {
        record(unit, v.data(), v.size() * sizeof(T));
    }
    // One pass of one super-block (sizes 1, 1, 1, 1) of the given labels,
    // with the split counts and only the value records written.
    void pass(const std::vector<std::int16_t>& labels, const std::vector<std::int32_t>& counts)
    {
        const std::int32_t nq = std::int32_t(labels.size() / 4);
        record(zam::unit_numbq, std::vector<std::int32_t>{1, nq, 1});
        std::vector<std::int32_t> split = {1, 1};
        split.insert(split.end(), counts.begin(), counts.end());
        record(zam::unit_split, split);
        record(zam::unit_sizes, std::vector<std::int16_t>{1, 1, 1, 1});
        record(zam::unit_quart, std::vector<std::int32_t>{nq});
        record(zam::unit_label, labels);
    }
    std::vector<double> build(double thr_cur)
    {
        for (int unit = zam::unit_numbq; unit <= zam::unit_int62; ++unit)
            zam::io::rewind_unit(unit);
        std::vector<double> f(3, 0.0);
        zam::DiskPass p;
        zam::read_pass_header(p);
        zam::fdisk_hf(2, p, true, thr_store, thr_cur, d, f);
        return f;
    }
    const std::vector<double> d = {0.3, 0.7, 1.1};
};

// At twice the stored threshold the cut-off is one stored unit: +-1 drop
// out, 2 stays, and the matrix is halved after the last pass.
TEST_F(DiskReader, LooserThresholdDropsUnitsAndRescales)
{
    zam::openintf();
    zam::intctl().dens_max2 = 1.0;
    pass({1, 1, -1, 1, 2, 1, -1, 1, 2, 2, -1, 1}, {0, 0, 3, 0, 0});
    record(zam::unit_integ, std::vector<std::int16_t>{1, -1, 2});
    // (22|11) with v = 2: F(22) += 8 D(11), F(11) += 8 D(22), F(21) -= 8 D(21).
    const std::vector<double> halved = build(2.0 * thr_store);
    EXPECT_DOUBLE_EQ(halved[0], 0.5 * 8.0 * d[2]);
    EXPECT_DOUBLE_EQ(halved[1], 0.5 * -8.0 * d[1]);
    EXPECT_DOUBLE_EQ(halved[2], 0.5 * 8.0 * d[0]);
    // At the stored threshold all three count: (11|11) with v = 1 adds
    // 8 D(11) - 4 D(11) to F(11); (21|11) with v = -1 adds -4 D(11) + 2 D(11)
    // to F(21) and -4 D(21) + 2 D(21) to F(11).
    const std::vector<double> all = build(thr_store);
    EXPECT_DOUBLE_EQ(all[0], 8.0 * d[2] + 4.0 * d[0] - 2.0 * d[1]);
    EXPECT_DOUBLE_EQ(all[1], -8.0 * d[1] - 2.0 * d[0]);
    EXPECT_DOUBLE_EQ(all[2], 8.0 * d[0]);
}

// The kind-62 file is read only below 1e-6 w (w = 1 here): at exactly
// 1e-6 the quartet is skipped and the file, which holds no record, is
// never touched; below it, the missing record is found and named.
TEST_F(DiskReader, Kind62GateLeavesItsFileUnread)
{
    zam::openintf();
    zam::intctl().dens_max2 = 1.0;
    pass({1, 1, 1, -1}, {0, 1, 0, 0, 0});
    const std::vector<double> f = build(1.0e-6);
    EXPECT_EQ(f, std::vector<double>(3, 0.0));
    EXPECT_EXIT(build(0.99e-6), testing::ExitedWithCode(zam::fatal_exit_status),
                "stored integrals: record missing on .*store\\.int62");
    // A small density maximum narrows the gate: w = 4 * 0.1 = 0.4.
    zam::intctl().dens_max2 = 0.01;
    EXPECT_EQ(build(0.5e-6), std::vector<double>(3, 0.0));
}

// A short record is fatal and names its file.
TEST_F(DiskReader, ShortRecordIsFatal)
{
    zam::openintf();
    record(zam::unit_numbq, std::vector<std::int32_t>{1, 1});
    zam::io::rewind_unit(zam::unit_numbq);
    zam::DiskPass p;
    EXPECT_EXIT(zam::read_pass_header(p), testing::ExitedWithCode(zam::fatal_exit_status),
                "record of 8 bytes, expected 12 on .*store\\.numbq");
}

} // namespace
