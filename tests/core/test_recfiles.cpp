// Plain record files of reals: the bytes of the job file, replacement of an
// older file, records read in part, and failures that end the run.
#include "core/recfiles.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

// The tests write records of reals through writerec and wrjobarr and compare the raw file with
// bytes assembled here independently, then read records back with readrec. Each test works in a
// directory of its own, and the job name set by the fixture decides where wrjobarr puts its file.
// The record tests share one unit number, which has to be rewound between writing and reading.
// Failures that end the run are exercised in child processes.
void put_le(std::string& out, std::uint64_t value, int width)
{
    // The lowest byte goes first: 24 in width 4 becomes the bytes 24, 0, 0, 0.
    for (int k = 0; k < width; ++k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

// A framed record of reals, built without the file layer.
std::string real_record(const std::vector<double>& values)
{
    // The byte count stands before and after the values, so {2.5} takes 4 + 8 + 4 = 16 bytes and
    // an empty record is eight zero bytes.
    std::string framed;
    put_le(framed, 8 * values.size(), 4);
    for (double v : values)
        put_le(framed, std::bit_cast<std::uint64_t>(v), 8);
    put_le(framed, 8 * values.size(), 4);
    return framed;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    // Comparing bytes tells -0.0 from 0.0, which == would not. Empty vectors are settled first,
    // because their data pointer may be null and memcmp must not be given one.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

class RecFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "recfiles" / info->name();
        // A failed test leaves its directory behind, so remains of an earlier run are cleared
        // before the new one starts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        zam::setjobnam((dir_ / "water").string());
    }

    void TearDown() override
    {
        // Units outlive the fixture, so this one is closed for the next test, also where the test
        // never opened it.
        zam::io::close_unit(scratch_unit);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    static constexpr int scratch_unit = 30;
    fs::path dir_;
};

TEST_F(RecFiles, JobArrayFileBytes)
{
    const std::vector<double> x{-1.25, 0.1, 6.02214076e23};
    zam::wrjobarr(3, "potS", x);
    EXPECT_EQ(slurp(dir_ / "water.potS"), real_record(x));
    EXPECT_EQ(slurp(dir_ / "water.potS").size(), 32u);
    // The call leaves no unit 1 open behind it.
    EXPECT_FALSE(zam::io::is_open(1));

    // A second call replaces the file, also by a shorter record.
    zam::wrjobarr(1, "potS", std::vector<double>{2.5});
    // The new record has 16 bytes against 32 before; any tail of the old file would break the
    // comparison.
    EXPECT_EQ(slurp(dir_ / "water.potS"), real_record({2.5}));

    // No values (also for a negative count): two zero lengths.
    zam::wrjobarr(0, "potM", {});
    EXPECT_EQ(slurp(dir_ / "water.potM"), std::string(8, '\0'));
    // The count decides, not the array: x holds three values and none is written.
    zam::wrjobarr(-4, "potM", x);
    EXPECT_EQ(slurp(dir_ / "water.potM"), std::string(8, '\0'));
}

TEST_F(RecFiles, ExtensionIsFourCharactersWithoutTrailingBlanks)
{
    zam::wrjobarr(1, "pot ", std::vector<double>{1.0});
    zam::wrjobarr(1, "potSXYZ", std::vector<double>{2.0});
    EXPECT_EQ(slurp(dir_ / "water.pot"), real_record({1.0}));
    EXPECT_EQ(slurp(dir_ / "water.potS"), real_record({2.0}));
    EXPECT_FALSE(fs::exists(dir_ / "water.pot "));
}

TEST_F(RecFiles, RecordsWrittenAndReadInPart)
{
    const fs::path path = dir_ / "scratch.dat";
    zam::io::open_unit(scratch_unit, path.string(), zam::io::Status::Replace, zam::io::Form::Unformatted);
    // Negative zero and the subnormal 3e-310 would reveal any change of the bits on the way.
    const std::vector<double> five{1, -0.0, 3e-310, 4, 5}, two{7.5, 8.5};
    zam::writerec(scratch_unit, 5, five);
    zam::writerec(scratch_unit, 2, two);
    zam::writerec(scratch_unit, -1, five);
    // The unit stays open, so buffered bytes must be pushed out before the file is read from
    // outside. It then holds 48 + 24 + 8 = 80 bytes.
    zam::io::flush_unit(scratch_unit);
    EXPECT_EQ(slurp(path), real_record(five) + real_record(two) + real_record({}));

    zam::io::rewind_unit(scratch_unit);
    std::vector<double> x(5, -9.0);
    // Only the first two values are asked for; the -9 entries show that the rest of the array is
    // left untouched.
    zam::readrec(scratch_unit, 2, x);
    EXPECT_TRUE(same_bits(x, {1, -0.0, -9, -9, -9}));
    zam::readrec(scratch_unit, 2, x); // the unit stood at the next record
    EXPECT_TRUE(same_bits(x, {7.5, 8.5, -9, -9, -9}));
    // Reading no values still consumes the empty third record, so the next read meets the end of
    // the file.
    zam::readrec(scratch_unit, 0, x);
    std::vector<double> y(5);
    EXPECT_EXIT(zam::readrec(scratch_unit, 1, y), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*in readrec(.|\n)*end of file");

    // The job file is one such record.
    zam::wrjobarr(5, "potS", five);
    // The unit is still connected to scratch.dat here; opening it again moves it to the job file.
    zam::io::open_unit(scratch_unit, (dir_ / "water.potS").string(), zam::io::Status::Old, zam::io::Form::Unformatted);
    zam::readrec(scratch_unit, 5, y);
    EXPECT_TRUE(same_bits(y, five));
}

TEST_F(RecFiles, FailuresEndTheRun)
{
    const fs::path path = dir_ / "short.dat";
    zam::io::open_unit(scratch_unit, path.string(), zam::io::Status::Replace, zam::io::Form::Unformatted);
    zam::writerec(scratch_unit, 2, std::vector<double>{1, 2});
    zam::io::rewind_unit(scratch_unit);
    std::vector<double> x(3);
    const auto fatal = ::testing::ExitedWithCode(zam::fatal_exit_status);
    // The array has room for three values but the record holds two, so the record is what falls
    // short.
    EXPECT_EXIT(zam::readrec(scratch_unit, 3, x), fatal, "ZAM Fatal Error:(.|\n)*in readrec");
    // Here the array is the limit: four values are wanted and x has room for three.
    EXPECT_EXIT(zam::readrec(scratch_unit, 4, x), fatal, "in readrec(.|\n)*array too short");
    EXPECT_EXIT(zam::writerec(scratch_unit, 4, x), fatal, "in writerec(.|\n)*array too short");
    EXPECT_EXIT(zam::readrec(scratch_unit + 1, 1, x), fatal, "in readrec(.|\n)*not open");
    EXPECT_EXIT(zam::writerec(scratch_unit + 1, 1, x), fatal, "in writerec(.|\n)*not open");

    // The directory "missing" does not exist and wrjobarr does not create it, so the job file
    // cannot be opened.
    zam::setjobnam((dir_ / "missing" / "water").string());
    EXPECT_EXIT(zam::wrjobarr(1, "potS", x), fatal, "ZAM Fatal Error:(.|\n)*in wrjobarr");
}

} // namespace
