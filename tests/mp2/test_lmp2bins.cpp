// The size plan of the bin sort: entries per bin from the free words (all
// bins in memory) or from the records of the integral file (about twice the
// entries per orbital), and the estimate of the stored entries in 64 bits;
// phase1 on a made-up integral file: the slots of a diagonal pair, full bins
// without end marker, and the stop at the estimated record count.
#include "mp2/local/lmp2bins.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "jobfiles/neighbours.hpp"
#include "mp2/lmp2_unit_support.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2misc.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Lmp2BinPlan, EntriesPerBin)
{
    struct Case {
        std::int64_t free_words, nbins, records, nval;
        std::int64_t estimated, e1, e2;
    };
    for (const Case& c : {
             // Ample memory: the file decides; 2 records hold (2 4096 + 2) / 3 entries.
             Case{3000000, 5, 2, 4, 2731, 600000, 1365},
             // Little memory: fewer than 100 entries per bin.
             Case{990, 10, 2, 4, 2731, 99, 1365},
             // A large file: 600,000 records pass 2^31 words.
             Case{4000000000, 100, 600000, 100, 819200000, 40000000, 16384000},
         }) {
        const zam::BinPlan p = zam::lmp2_bin_plan(c.free_words, c.nbins, c.records, c.nval);
        EXPECT_EQ(p.estimated, c.estimated);
        EXPECT_EQ(p.e1, c.e1);
        EXPECT_EQ(p.e2, c.e2);
        EXPECT_EQ(p.entries, std::min(c.e1, c.e2));
    }
}

} // namespace

namespace {

// One correlated orbital over two functions and a bin of one entry: a
// record of the integral file with the diagonal-pair entry (1 1|2 1), which
// fills two slots, and (1 1|1 1).
class Lmp2Phase1 : public lmp2test::ModuleEnvironment {
protected:
    zam::Lmp2Run run;
    zam::BinSort sort;
    std::vector<std::int32_t> buffer = std::vector<std::int32_t>(4, 0), fill = std::vector<std::int32_t>(1, 0);

    void SetUp() override
    {
        ModuleEnvironment::SetUp();
        run.ncf = 2;
        run.nval = 1;
        run.ncs = 2;
        run.pairtype = {1};
        run.invpair = {1};
        run.notstrong = {0};
        run.pairbin = {1};
        run.odcol = {0};
        run.symorb = {1, 0};
        run.ldom.assign(2, 0);
        run.nldom.assign(1, 0);
        run.unique.munik = 1;
        run.htr = {1, 10};
        zam::htr_open(0);
        std::vector<std::int32_t> words(zam::htr_words, 0);
        const std::int32_t entries[] = {1 | (2 << 16), 1 | (1 << 16), 70, 1 | (1 << 16), 1 | (1 << 16), 90, -1};
        std::copy(std::begin(entries), std::end(entries), words.begin());
        zam::io::write_direct(zam::htr_files().unit0, 1, std::as_bytes(std::span(words)));
        sort.length = 2;
        sort.per_file = 10;
        sort.unit0 = 30;
        zam::bin_open(1, 30, 8);
    }
    // Step 9 looks at the shells: two of one function each (the table stays
    // until the test gives its memory back).
    void two_shells()
    {
        const std::int64_t where = zam::getimem(2 * zam::inx_words);
        const zam::I4View table = zam::i4view(where, 2 * zam::inx_words);
        for (std::int64_t s = 1; s <= 2; ++s) {
            table.set((s - 1) * zam::inx_words + 10, std::int32_t(s));
            table.set((s - 1) * zam::inx_words + 11, std::int32_t(s - 1));
        }
        zam::setival("ictr", std::int32_t(where));
    }
    void TearDown() override
    {
        zam::htr_remove();
        zam::bin_remove();
        ModuleEnvironment::TearDown();
    }
};

using Lmp2Phase1DeathTest = Lmp2Phase1;

// Three entries in a bin of one: three records, full ones without end
// marker; an estimate of two records stops the run before a third is kept.
TEST_F(Lmp2Phase1DeathTest, MoreRecordsThanTheEstimate)
{
    sort.max_records = 2;
    EXPECT_EXIT(zam::phase1(run, sort, buffer, fill), testing::ExitedWithCode(zam::fatal_exit_status),
                "phase1[^\\n]*\\n?.*error");
}

// A work array that leaves fewer than 100 entries per bin stops the sort
// before any bin file is made.
TEST_F(Lmp2Phase1DeathTest, TooLittleMemoryForTheBins)
{
    run.unique.munik = 1000;
    const std::int64_t top = zam::getmem(1);
    zam::retmem(1);
    // free words = lcore - top - 3 nbins - M^2 = 99,000 - 1: 98 per bin.
    zam::setival("lcore", top + 3 * 1000 + 1 + 99000);
    zam::setival("ioffset", 0);
    zam::bin_remove();
    EXPECT_EXIT(zam::lmp2binsort(run), testing::ExitedWithCode(zam::fatal_exit_status), "lmp2trans[^\\n]*\\n?.*bin too small");
    EXPECT_FALSE(std::filesystem::exists(dir / "job.bins"));
}

// With room for the three records: entries in order, (1 1|2 1) as both
// index orders, no end marker in the full records.
TEST_F(Lmp2Phase1, DiagonalPairEntriesFillTwoSlots)
{
    sort.max_records = 3;
    two_shells();
    zam::phase1(run, sort, buffer, fill);
    zam::retmem(1);
    EXPECT_EQ(sort.max_records, 3);
    EXPECT_EQ(sort.recbin, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(sort.recwords, (std::vector<std::int32_t>{2, 2, 2}));
    const std::int32_t expected[3][2] = {{70, 1 | (2 << 16)}, {70, 2 | (1 << 16)}, {90, 1 | (1 << 16)}};
    for (int r = 0; r < 3; ++r) {
        std::vector<std::int32_t> words(2, 0);
        ASSERT_TRUE(zam::io::read_direct(30, r + 1, std::as_writable_bytes(std::span(words))));
        EXPECT_EQ(words[0], expected[r][0]) << r;
        EXPECT_EQ(words[1], expected[r][1]) << r;
    }
    // The orbital's domain: both functions.
    EXPECT_EQ(run.nldom[0], 2);
    EXPECT_EQ(run.ldom, (std::vector<std::int16_t>{1, 2}));
}

// A bin that does not fill goes out as its words in use and the end mark;
// the rest of its record reads as zeros, and the pair's operator read back
// over the words in use is the one read over whole records.
TEST_F(Lmp2Phase1, ABinThatDoesNotFillKeepsItsLengthOfWords)
{
    sort.length = 10;
    sort.max_records = 3;
    buffer.assign(10, -7);
    zam::bin_open(1, 30, 40);
    two_shells();
    zam::phase1(run, sort, buffer, fill);
    zam::retmem(1);
    EXPECT_EQ(sort.recbin, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(sort.recwords, (std::vector<std::int32_t>{8}));
    std::vector<std::int32_t> words(10, -1);
    ASSERT_TRUE(zam::io::read_direct(30, 1, std::as_writable_bytes(std::span(words))));
    EXPECT_EQ(words, (std::vector<std::int32_t>{70, 1 | (2 << 16), 70, 2 | (1 << 16), 90, 1 | (1 << 16), 0, 0, 0, 0}));
    EXPECT_EQ(std::filesystem::file_size(dir / "job.bins"), 40u);
    // (mu, lambda) at (lambda - 1) 2 + mu - 1, in units of 0.5.
    const std::vector<double> expected{45.0, 35.0, 35.0, 0.0};
    struct Read {
        std::string name;
        std::vector<std::int32_t> used;
    };
    for (const Read& r : std::vector<Read>{{"whole records", {}}, {"words in use", sort.recwords}, {"more than a record", {12}}}) {
        SCOPED_TRACE(r.name);
        std::vector<std::int32_t> scratch(10, -3);
        std::vector<double> x(4, 9.0);
        zam::readbin(2, 1, 30, sort.recbin, 5, 0.5, scratch, x, 10, r.used);
        EXPECT_EQ(x, expected);
    }
}

// A value of 2^31 units or more comes through the sort whole: the two
// entries of the integral file become two entries of the bin in one record
// (both index orders of the diagonal pair), which read back as the value;
// ordinary values keep their one entry.
TEST_F(Lmp2Phase1, WideValuesComeThroughTheSortWhole)
{
    const std::int64_t two31 = std::int64_t(1) << 31;
    const std::int64_t wide = -(5 * two31 + 70);
    const std::int32_t label = 1 | (2 << 16);
    std::vector<std::int32_t> words(zam::htr_words, 0);
    const std::int32_t entries[] = {zam::wide_entry_mark(label), 1 | (1 << 16), -5, label, 1 | (1 << 16), -70,
                                    1 | (1 << 16), 1 | (1 << 16), 90, -1};
    std::copy(std::begin(entries), std::end(entries), words.begin());
    zam::io::write_direct(zam::htr_files().unit0, 1, std::as_bytes(std::span(words)));
    // Records of 3 entries: the second wide value does not fit beside the
    // first and opens the next record.
    sort.length = 6;
    sort.max_records = 3;
    buffer.assign(6, -7);
    zam::bin_open(1, 30, 24);
    two_shells();
    zam::phase1(run, sort, buffer, fill);
    zam::retmem(1);
    EXPECT_EQ(sort.recbin, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(sort.recwords, (std::vector<std::int32_t>{4, 6}));
    std::vector<std::int32_t> first(6, 0);
    ASSERT_TRUE(zam::io::read_direct(30, 1, std::as_writable_bytes(std::span(first))));
    EXPECT_EQ(std::vector<std::int32_t>(first.begin(), first.begin() + 4),
              (std::vector<std::int32_t>{-5, zam::wide_entry_mark(label), -70, label}));
    std::vector<std::int32_t> scratch(6, -3);
    std::vector<double> x(4, 9.0);
    zam::readbin(2, 1, 30, sort.recbin, 3, 0.5, scratch, x, 10, sort.recwords);
    // (mu, lambda) at (lambda - 1) 2 + mu - 1, in units of 0.5.
    EXPECT_EQ(x, (std::vector<double>{45.0, 0.5 * double(wide), 0.5 * double(wide), 0.0}));
}

} // namespace
