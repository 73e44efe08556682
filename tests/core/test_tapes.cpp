// Record files: the bytes of a record, the code rule that drops records, the
// directory across tapes and across runs (scan of a file another run wrote),
// and the ends of the directory and of the tape numbers.
#include "core/tapes.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;
using zam::tape_directory;
using zam::TapeDirectory;

constexpr int out_unit = 21;
constexpr int log_unit = 22;

using zamtest::slurp;

void put_le(std::string& out, std::uint64_t value, int width)
{
    for (int k = 0; k < width; ++k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

std::uint64_t get_le(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(k)));
    return value;
}

// One record of the tape layout, framed, built without the file layer.
std::string tape_record(std::string name, std::int32_t n, const std::vector<double>& values)
{
    name.resize(8, ' ');
    std::string payload = name;
    put_le(payload, static_cast<std::uint32_t>(n), 4);
    put_le(payload, static_cast<std::uint32_t>(n), 4);
    for (double v : values)
        put_le(payload, std::bit_cast<std::uint64_t>(v), 8);
    std::string framed;
    put_le(framed, payload.size(), 4);
    framed += payload;
    put_le(framed, payload.size(), 4);
    return framed;
}

// The names of the records of a tape file, in file order, read from the bytes.
std::vector<std::string> record_names(const std::string& bytes)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto length = static_cast<std::size_t>(get_le(bytes, at, 4));
        names.push_back(bytes.substr(at + 4, 8));
        EXPECT_EQ(get_le(bytes, at + 4 + length, 4), length);
        at += length + 8;
    }
    return names;
}

std::vector<double> values_for(double seed, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = seed + 0.1 * static_cast<double>(i) + 1.0 / 3.0;
    return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::string trimmed(std::string_view text)
{
    const auto last = text.find_last_not_of(' ');
    return std::string(last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1));
}

struct LiveSlot {
    std::string name;
    std::int64_t position;
    std::int64_t code;
    bool operator==(const LiveSlot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LiveSlot& s)
{
    return os << s.name << "@" << s.position << "/c" << s.code;
}

// The directory entries of one tape that a lookup can find, by position.
std::vector<LiveSlot> live_slots(std::int64_t tape)
{
    std::vector<LiveSlot> live;
    for (const auto& slot : tape_directory().slots)
        if (slot.tape == tape && !slot.hidden && slot.position != 0)
            live.push_back({trimmed({slot.name.data(), 8}), slot.position, slot.code});
    std::sort(live.begin(), live.end(), [](const LiveSlot& a, const LiveSlot& b) { return a.position < b.position; });
    return live;
}

// Every test starts as a fresh run: an empty directory, no tape file open,
// and a scratch stem in a directory of its own.
class Tapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        dir_ = fs::path(root ? root : "/tmp") / "tapes" / leaf;
        fs::remove_all(dir_);
        fs::create_directories(dir_);

        zam::initvals();
        zam::setival("iout", out_unit);
        zam::setival("icond", log_unit);
        zam::setchval("scrf", (dir_ / "job").string());
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::io::open_unit(out_unit, (dir_ / "job.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, (dir_ / "job.log").string(), zam::io::Status::Replace);
        zam::tapeinit();
    }

    void TearDown() override
    {
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(out_unit);
        zam::io::close_unit(log_unit);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    fs::path tape_path(int tape) const { return dir_ / ("job." + std::to_string(10 + tape)); }

    std::string tape_bytes(int tape) const
    {
        zam::io::flush_unit(10 + tape);
        return slurp(tape_path(tape));
    }

    std::string printed(int unit) const
    {
        zam::io::flush_unit(unit);
        return slurp(dir_ / (unit == out_unit ? "job.out" : "job.log"));
    }

    // A new run on the same scratch files after the end of this one: the
    // directory is gone, the files stay with the checksums the end gave them.
    void restart()
    {
        zam::tapesdone();
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::tapeinit();
    }

    // Files of an earlier run written here by hand: the checksums its end
    // would have given them.
    void seal(std::initializer_list<int> tapes) const
    {
        std::vector<std::string> files;
        for (const int tape : tapes)
            files.push_back(tape_path(tape).string());
        zam::write_checksums("test", (dir_ / "job.sum").string(), files);
    }

    static std::vector<double> read_back(std::int64_t tape, std::string_view name, std::size_t n)
    {
        std::vector<double> values(n, -1.0);
        zam::rea(values, 0, tape, name);
        return values;
    }

    fs::path dir_;
};

TEST_F(Tapes, RecordLayoutOnTheFile)
{
    const std::vector<double> three{1.5, -2.25, 1.0e-300};
    zam::wri(three, 3, 1, 0, "s matrix");
    zam::wri({}, 0, -1, 0, "ignored");
    zam::wri({}, -2, 1, 0, "negative");

    const std::string bytes = tape_bytes(1);
    ASSERT_EQ(bytes.size(), 48u + 24u + 24u);
    EXPECT_EQ(bytes.substr(0, 48), tape_record("s matrix", 3, three));
    // An unnamed record carries 8 blanks; a negative count is stored as given, with no values.
    EXPECT_EQ(bytes.substr(48, 24), tape_record("", 0, {}));
    EXPECT_EQ(bytes.substr(72, 24), tape_record("negative", -2, {}));
    EXPECT_EQ(tape_directory().tapes[0].next, 4);
}

TEST_F(Tapes, ValuesComeBackBitForBit)
{
    std::vector<double> values{0.1, -0.0, std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::infinity(), std::bit_cast<double>(0x7ff8dead0000beefULL),
                               -1.0e308};
    zam::wri(values, 6, 4, 0, "den0_rhf");
    zam::wri(values_for(7.0, 2), 2, 4, 0, "nocc_rhf");
    EXPECT_TRUE(same_bits(read_back(4, "den0_rhf", 6), values));

    // n = 0 reads the whole record; a smaller n its first values and no more.
    std::vector<double> first(6, 42.0);
    zam::rea(first, 2, 4, "den0_rhf");
    EXPECT_TRUE(same_bits({first[0], first[1]}, {values[0], values[1]}));
    EXPECT_EQ(first[2], 42.0);
    EXPECT_EQ(printed(out_unit), "");
}

struct CodeCase {
    const char* title;
    std::vector<std::pair<std::string, std::int64_t>> writes; // name, code; values follow the write's number
    std::vector<LiveSlot> live;
    std::int64_t next;
    std::vector<std::string> file; // names on the file, in order
};

class TapeCodes : public Tapes, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(TapeCodes, WriteDropsSameAndHigherCodes)
{
    const CodeCase& c = GetParam();
    for (std::size_t k = 0; k < c.writes.size(); ++k)
        zam::wri(values_for(double(k), 3), 3, 4, c.writes[k].second, c.writes[k].first);

    EXPECT_EQ(live_slots(4), c.live);
    EXPECT_EQ(tape_directory().tapes[3].next, c.next);
    std::vector<std::string> file;
    for (const auto& name : record_names(tape_bytes(4)))
        file.push_back(trimmed(name));
    EXPECT_EQ(file, c.file);
    // Each live record reads back the values of its latest write.
    for (const auto& slot : c.live) {
        std::size_t k = c.writes.size();
        while (c.writes[--k].first != slot.name) {
        }
        EXPECT_TRUE(same_bits(read_back(4, slot.name, 3), values_for(double(k), 3))) << slot.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapeCodes,
    ::testing::Values(
        CodeCase{"second_and_third_dropped",
                 {{"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 2}},
                 {{"first", 1, 1}, {"fourth", 2, 2}},
                 3,
                 {"first", "fourth"}},
        CodeCase{"zero_is_one_more_than_last", {{"a", 0}, {"b", 0}, {"c", 0}}, {{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}}, 4, {"a", "b", "c"}},
        CodeCase{"negative_is_relative", {{"a", 0}, {"b", 0}, {"c", -1}}, {{"a", 1, 1}, {"c", 2, 2}}, 3, {"a", "c"}},
        CodeCase{"code_one_starts_over", {{"a", 0}, {"b", 0}, {"c", 1}}, {{"c", 1, 1}}, 2, {"c"}},
        // No record of code 3 to take the place of: appended behind the dropped one.
        CodeCase{"gap_in_codes", {{"a", 1}, {"b", 5}, {"c", 3}}, {{"a", 1, 1}, {"c", 3, 3}}, 4, {"a", "b", "c"}},
        CodeCase{"same_name_twice", {{"a", 0}, {"a", 0}}, {{"a", 2, 2}}, 3, {"a", "a"}},
        CodeCase{"dropped_then_appended",
                 {{"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 2}, {"fifth", 0}},
                 {{"first", 1, 1}, {"fourth", 2, 2}, {"fifth", 3, 3}},
                 4,
                 {"first", "fourth", "fifth"}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.title); });

TEST_F(Tapes, DroppedRecordIsNotFound)
{
    zam::wri(values_for(1, 3), 3, 4, 1, "first");
    zam::wri(values_for(2, 3), 3, 4, 2, "second");
    zam::wri(values_for(3, 3), 3, 4, 3, "third");
    zam::wri(values_for(4, 3), 3, 4, 2, "fourth");
    std::vector<double> values(3);
    EXPECT_EXIT(zam::rea(values, 3, 4, "third"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*Error no\\. 2 in rea(.|\n)*data not found, code=third parameters:4 3");
    EXPECT_EXIT(zam::rea(values, 0, 2, "second"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "data not found, code=second parameters:2 0");
}

TEST_F(Tapes, SlotsAreReusedAndOlderEntriesHidden)
{
    zam::wri(values_for(1, 1), 1, 4, 1, "first");
    zam::wri(values_for(2, 1), 1, 4, 2, "second");
    zam::wri(values_for(3, 1), 1, 4, 3, "third");
    zam::wri(values_for(4, 1), 1, 4, 2, "fourth");
    auto& slots = tape_directory().slots;
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(trimmed({slots[1].name.data(), 8}), "fourth");
    EXPECT_EQ(slots[2].position, 0); // dropped, blank, keeps its tape
    EXPECT_EQ(slots[2].tape, 4);
    zam::wri(values_for(5, 1), 1, 4, 0, "fifth");
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(trimmed({slots[2].name.data(), 8}), "fifth");

    // The same name again: the older slot stays, hidden, and keeps its name.
    zam::wri(values_for(6, 1), 1, 4, 0, "first");
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_TRUE(slots[0].hidden);
    EXPECT_EQ(trimmed({slots[0].name.data(), 8}), "first");
    EXPECT_FALSE(slots[3].hidden);
    EXPECT_TRUE(same_bits(read_back(4, "first", 1), values_for(6, 1)));
}

// Hidden entries used to be marked by an "X" as eighth character, so a real
// name ending in X could hit the hidden older record of another name.
TEST_F(Tapes, NameEndingInXIsNotAHiddenEntry)
{
    zam::wri(values_for(1, 2), 2, 1, 0, "abcdefgh");
    zam::wri(values_for(2, 2), 2, 1, 0, "abcdefgh");
    std::vector<double> values(2);
    EXPECT_EXIT(zam::rea(values, 2, 1, "abcdefgX"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "data not found, code=abcdefgX");
    std::int64_t tape = 1, position = -1;
    zam::tapefind(tape, "abcdefgX", position);
    EXPECT_EQ(position, 0);

    // A real name ending in X survives later writes of its look-alike.
    zam::wri(values_for(3, 2), 2, 1, 0, "ABCDEFGX");
    zam::wri(values_for(4, 2), 2, 1, 0, "ABCDEFGH");
    zam::wri(values_for(5, 2), 2, 1, 0, "ABCDEFGH");
    EXPECT_TRUE(same_bits(read_back(1, "ABCDEFGX", 2), values_for(3, 2)));
    EXPECT_TRUE(same_bits(read_back(1, "ABCDEFGH", 2), values_for(5, 2)));
    EXPECT_TRUE(same_bits(read_back(1, "abcdefgh", 2), values_for(2, 2)));
}

TEST_F(Tapes, NamesAreEightCharactersExactly)
{
    zam::wri(values_for(1, 1), 1, 2, 0, "c1_magn_extra"); // cut to "c1_magn_"
    zam::wri(values_for(2, 1), 1, 2, 0, "c1_magn");       // padded: another name
    EXPECT_TRUE(same_bits(read_back(2, "c1_magn_", 1), values_for(1, 1)));
    EXPECT_TRUE(same_bits(read_back(2, "c1_magn ", 1), values_for(2, 1)));
    std::int64_t tape = 2, position = 0;
    zam::tapefind(tape, "C1_MAGN", position); // case counts
    EXPECT_EQ(position, 0);
}

// A code that resolves below 1 would match the code 0 of dropped slots and
// write at their position 0.
TEST_F(Tapes, CodeBelowOneIsFatal)
{
    std::vector<double> values(1, 1.0);
    EXPECT_EXIT(zam::wri(values, 1, 3, -1, "early"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no\\. 3 in wri(.|\n)*record code below 1, code & last code\n");
    zam::wri(values, 1, 3, 0, "a");
    zam::wri(values, 1, 3, 0, "b");
    EXPECT_EXIT(zam::wri(values, 1, 3, -5, "c"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "record code below 1, code & last code parameters:-2 2");
    zam::wri(values, 1, 3, -2, "c"); // 2 + 1 - 2 = 1: starts the tape over
    EXPECT_EQ(live_slots(3), (std::vector<LiveSlot>{{"c", 1, 1}}));
}

TEST_F(Tapes, WrongTapeNoticeAndProceed)
{
    zam::wri(values_for(1, 4), 4, 1, 0, "fock_rhf");
    zam::wri(values_for(2, 4), 4, 4, 0, "fock_rhf");
    EXPECT_TRUE(same_bits(read_back(1, "fock_rhf", 4), values_for(2, 4)));
    const std::string notice = "\nDATA ON THE WRONG UNIT- SOUGHT  1 fock_rhfFOUND  4 fock_rhf PROGRAM PROCEEDS\n\n";
    EXPECT_EQ(printed(out_unit), notice);
    EXPECT_EQ(printed(log_unit), notice);

    std::int64_t tape = 1, position = 0;
    zam::tapefind(tape, "fock_rhf", position);
    EXPECT_EQ(tape, 4);
    EXPECT_EQ(position, 1);
    tape = 7;
    zam::tapefind(tape, "eval_rhf", position);
    EXPECT_EQ(tape, 7);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(printed(out_unit), notice + notice);

    // No tape 0 holds it either: found elsewhere, with the notice.
    tape = 0;
    zam::tapefind(tape, "fock_rhf", position);
    EXPECT_EQ(tape, 4);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(printed(out_unit),
              notice + notice + "\nDATA ON THE WRONG UNIT- SOUGHT  0 fock_rhfFOUND  4 fock_rhf PROGRAM PROCEEDS\n\n");
}

TEST_F(Tapes, RecordLengthNotice)
{
    zam::wri(values_for(1, 3), 3, 5, 0, "abc");
    std::vector<double> values(3);
    zam::rea(values, -1, 5, "abc"); // negative: the whole record, with a notice
    EXPECT_TRUE(same_bits(values, values_for(1, 3)));
    const std::string notice =
        "\n RECORD LENGTH ERROR,NAME=  abc       UNIT=   5  LENGTH SPECD=     -1  LENGTH FOUND=      3\n\n";
    EXPECT_EQ(printed(out_unit), notice);
    EXPECT_EQ(printed(log_unit), notice);

    // The next-record read gives the notice on the output only.
    zam::wri(values_for(2, 2), 2, -5, 0, "");
    zam::tapepos(5, 2);
    std::vector<double> two(2);
    zam::rea(two, -4, -5, "");
    EXPECT_TRUE(same_bits(two, values_for(2, 2)));
    EXPECT_EQ(printed(out_unit),
              notice + "\n RECORD LENGTH ERROR,NAME=            UNIT=   5  LENGTH SPECD=     -4  LENGTH FOUND=      2\n\n");
    EXPECT_EQ(printed(log_unit), notice);
}

TEST_F(Tapes, UnnamedRecordsInSequence)
{
    zam::wri(values_for(9, 1), 1, 6, 0, "named");
    for (int k = 0; k < 3; ++k)
        zam::wri(values_for(k, 2), 2, -6, 99, "whatever");
    // Unnamed writes leave the directory and the last code alone.
    EXPECT_EQ(tape_directory().slots.size(), 1u);
    EXPECT_EQ(tape_directory().tapes[5].last_code, 1);
    EXPECT_EQ(tape_directory().tapes[5].next, 5);

    zam::tapepos(6, 2);
    for (int k = 0; k < 3; ++k) {
        std::vector<double> values(2);
        zam::rea(values, 2, -6, "        ");
        EXPECT_TRUE(same_bits(values, values_for(k, 2)));
    }
    EXPECT_EQ(tape_directory().tapes[5].current, 5);
    // A named write after reading goes where it belongs.
    zam::wri(values_for(8, 1), 1, 6, 0, "later");
    EXPECT_EQ(live_slots(6), (std::vector<LiveSlot>{{"named", 1, 1}, {"later", 5, 2}}));
    EXPECT_TRUE(same_bits(read_back(6, "named", 1), values_for(9, 1)));

    std::vector<double> values(2);
    zam::tapepos(6, 2);
    EXPECT_EXIT(zam::rea(values, 2, -6, "named"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no\\. 1 in rea(.|\n)*tape dir\\. wrong,named   , parameters:16 2");
    zam::tapepos(6, 6);
    EXPECT_EXIT(zam::rea(values, 2, -6, ""), ::testing::ExitedWithCode(zam::fatal_exit_status), "in rea");
}

TEST_F(Tapes, TapeNumbersOutOfRange)
{
    std::vector<double> values(1, 1.0);
    for (std::int64_t tape : {0, 10, -10, 99, -99}) {
        SCOPED_TRACE(tape);
        const std::string expected = "tape no\\. out of range parameters:" + std::to_string(std::abs(tape)) + " 9";
        EXPECT_EXIT(zam::wri(values, 1, tape, 0, "x"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                    "Error no\\. 1 in wri(.|\n)*" + expected);
        EXPECT_EXIT(zam::rea(values, 1, tape, "x"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                    "Error no\\. 1 in rea(.|\n)*" + expected);
        zam::tapescan(tape, 0); // silently nothing
    }
    EXPECT_TRUE(tape_directory().slots.empty());
    EXPECT_EQ(printed(out_unit), "");
}

// Tape 9 has no file from the job set-up: its first transfer creates one
// under the scratch stem, which a scan of a later run finds again.
TEST_F(Tapes, TapeNineUsesAFileOfItsOwn)
{
    zam::wri(values_for(1, 2), 2, 9, 0, "nine");
    EXPECT_TRUE(same_bits(read_back(9, "nine", 2), values_for(1, 2)));
    EXPECT_EQ(tape_bytes(9), tape_record("nine", 2, values_for(1, 2)));
    restart();
    zam::tapescan(9, 0);
    EXPECT_TRUE(same_bits(read_back(9, "nine", 2), values_for(1, 2)));
}

TEST_F(Tapes, ScanRebuildsTheDirectoryOfAnotherRun)
{
    // The file of an earlier run, written without the record routines:
    // five records of which the third is unnamed.
    const std::vector<std::vector<double>> data{values_for(1, 3), values_for(2, 1), values_for(3, 2), {},
                                                values_for(5, 4)};
    const std::vector<std::string> names{"den0_rhf", "nocc_rhf", "", "eval_rhf", "evec_rhf"};
    {
        std::ofstream out(tape_path(4), std::ios::binary);
        for (std::size_t k = 0; k < data.size(); ++k)
            out << tape_record(names[k], static_cast<std::int32_t>(data[k].size()), data[k]);
    }
    seal({4});
    zam::tapescan(4, 0);
    EXPECT_EQ(live_slots(4), (std::vector<LiveSlot>{{"den0_rhf", 1, 1}, {"nocc_rhf", 2, 2}, {"eval_rhf", 4, 3},
                                                    {"evec_rhf", 5, 4}}));
    const auto& tape = tape_directory().tapes[3];
    EXPECT_EQ(tape.next, 6);
    EXPECT_EQ(tape.current, 7); // past the end: the next transfer rewinds
    EXPECT_EQ(tape.last_code, 4);
    for (std::size_t k : {4u, 0u, 1u, 3u}) {
        std::vector<double> values(data[k].size() + 1, -7.0);
        zam::rea(values, 0, 4, names[k]);
        values.pop_back();
        EXPECT_TRUE(same_bits(values, data[k])) << names[k];
    }

    // Codes after a scan count the named records: code 2 drops the second and all behind it.
    zam::wri(values_for(9, 2), 2, 4, 2, "fock_rhf");
    EXPECT_EQ(live_slots(4), (std::vector<LiveSlot>{{"den0_rhf", 1, 1}, {"fock_rhf", 2, 2}}));
    EXPECT_EQ(tape_bytes(4), tape_record("den0_rhf", 3, data[0]) + tape_record("fock_rhf", 2, values_for(9, 2)));
}

TEST_F(Tapes, WriteResetScanRead)
{
    zam::wri(values_for(1, 5), 5, 1, 0, "s matrix");
    zam::wri(values_for(2, 5), 5, 1, 0, "h0-mtx  ");
    zam::wri(values_for(3, 5), 5, 1, 0, "s matrix"); // the newer one counts
    zam::wri(values_for(4, 5), 5, 1, 0, "kinetic ");
    restart();
    ASSERT_TRUE(tape_directory().slots.empty());
    zam::tapescan(1, 0);
    EXPECT_TRUE(same_bits(read_back(1, "s matrix", 5), values_for(3, 5)));
    EXPECT_TRUE(same_bits(read_back(1, "h0-mtx", 5), values_for(2, 5)));
    EXPECT_TRUE(same_bits(read_back(1, "kinetic", 5), values_for(4, 5)));
    EXPECT_EQ(live_slots(1), (std::vector<LiveSlot>{{"h0-mtx", 2, 2}, {"s matrix", 3, 3}, {"kinetic", 4, 4}}));

    // A scanned name hides the entry of another tape; a second scan hides the first scan's entries.
    zam::wri(values_for(5, 1), 1, 3, 0, "kinetic");
    zam::tapescan(1, 0);
    EXPECT_EQ(live_slots(3), std::vector<LiveSlot>{});
    EXPECT_EQ(live_slots(1).size(), 3u);
    EXPECT_TRUE(same_bits(read_back(3, "kinetic", 5), values_for(4, 5)));
}

TEST_F(Tapes, ScanWithALimitStopsBeforeEnteringTheLastRecord)
{
    for (int k = 0; k < 4; ++k)
        zam::wri(values_for(k, 1), 1, 2, 0, "r" + std::to_string(k));
    restart();
    zam::tapescan(2, 3);
    EXPECT_EQ(live_slots(2), (std::vector<LiveSlot>{{"r0", 1, 1}, {"r1", 2, 2}}));
    EXPECT_EQ(tape_directory().tapes[1].current, 4);
    EXPECT_EQ(tape_directory().tapes[1].next, 4);
    // Appending from there overwrites the fourth record, as the count says.
    zam::wri(values_for(9, 1), 1, 2, 0, "new");
    EXPECT_EQ(record_names(tape_bytes(2)).size(), 4u);
    EXPECT_TRUE(same_bits(read_back(2, "r1", 1), values_for(1, 1)));
}

TEST_F(Tapes, DirectoryCapacity)
{
    std::vector<double> none;
    for (int k = 0; k < 2000; ++k)
        zam::wri(none, 0, 1, 0, "n" + std::to_string(k));
    EXPECT_EXIT(zam::wri(none, 0, 2, 0, "onemore"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no\\. 2 in wri(.|\n)*table overflow, wanted & max\\. parameters:2001 2000");
    // A scan needs slots as well, and stops at the same limit.
    {
        std::ofstream out(tape_path(2), std::ios::binary);
        out << tape_record("scanned", 0, {});
    }
    seal({2});
    EXPECT_EXIT(zam::tapescan(2, 0), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no\\. 2 in tapescan(.|\n)*table overflow, wanted & max\\. parameters:2001 2000");
    // A dropped slot is reused before the table would grow.
    zam::wri(none, 0, 1, 2000, "last");
    EXPECT_EQ(tape_directory().slots.size(), 2000u);
    std::int64_t tape = 1, position = 0;
    zam::tapefind(tape, "last", position);
    EXPECT_EQ(position, 2000);
    zam::tapefind(tape, "n1999", position);
    EXPECT_EQ(position, 0);
}

TEST_F(Tapes, ShortRecordsAndArraysEndTheRun)
{
    zam::wri(values_for(1, 3), 3, 1, 0, "three");
    std::vector<double> five(5), two(2);
    EXPECT_EXIT(zam::rea(five, 5, 1, "three"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "in rea(.|\n)*record too short,values wanted & held parameters:5 3");
    EXPECT_EXIT(zam::rea(two, 0, 1, "three"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "in rea(.|\n)*array too short,values wanted & room parameters:3 2");
    EXPECT_EXIT(zam::wri(two, 3, 1, 0, "more"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "in wri(.|\n)*array too short");
    EXPECT_EXIT(zam::tapepos(1, 0), ::testing::ExitedWithCode(zam::fatal_exit_status), "in tapepos");
}

// The tape file was replaced behind the directory's back (a file card, or
// another run's file): the stored name tells.
TEST_F(Tapes, StoredNameMustMatchTheDirectory)
{
    zam::wri(values_for(1, 2), 2, 3, 0, "alpha");
    zam::io::close_unit(13);
    {
        std::ofstream out(tape_path(3), std::ios::binary | std::ios::trunc);
        out << tape_record("beta", 2, values_for(2, 2));
    }
    std::vector<double> values(2);
    EXPECT_EXIT(zam::rea(values, 2, 3, "alpha"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no\\. 1 in rea(.|\n)*tape dir\\. wrong,alpha   ,beta parameters:13 1");
    EXPECT_EXIT(zam::rea(values, 0, 3, "alpha"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "tape dir\\. wrong,alpha   ,beta parameters:13 1");
    // A damaged file ends the run through the fatal-error path, not a crash.
    zam::io::close_unit(13);
    {
        std::ofstream out(tape_path(3), std::ios::binary | std::ios::trunc);
        out << tape_record("alpha", 2, values_for(2, 2)).substr(0, 20);
    }
    EXPECT_EXIT(zam::rea(values, 2, 3, "alpha"), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*in rea");
    EXPECT_EXIT(zam::tapescan(3, 0), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*in tapescan");
}

TEST_F(Tapes, PositioningSkipsForwardAndRewindsBack)
{
    for (int k = 0; k < 4; ++k)
        zam::wri(values_for(k, 2), 2, 7, 0, "p" + std::to_string(k));
    // Back, forward, back again, then an append: each lands on its record.
    for (int k : {1, 3, 0, 2, 3}) {
        EXPECT_TRUE(same_bits(read_back(7, "p" + std::to_string(k), 2), values_for(k, 2)));
        EXPECT_EQ(tape_directory().tapes[6].current, k + 2);
    }
    zam::wri(values_for(4, 2), 2, 7, 0, "p4");
    EXPECT_EQ(record_names(tape_bytes(7)).size(), 5u);

    std::string name;
    std::vector<double> values(1);
    zam::tapepos(7, 3);
    zam::readtrec(17, name, values, 1);
    EXPECT_EQ(name, "p2      ");
    EXPECT_TRUE(same_bits(values, {values_for(2, 2)[0]}));
    EXPECT_EXIT(zam::tapepos(7, 9), ::testing::ExitedWithCode(zam::fatal_exit_status), "in tapepos");
}

// A tape an earlier run left is trusted only as that run's end wrote it:
// one changed byte, or a tape that run's end did not vouch for, ends the
// scan in the fatal path; the run's own tapes, and empty ones, need nothing.
TEST_F(Tapes, ScanComparesATapeOfAnEarlierRunWithItsChecksum)
{
    zam::wri(values_for(1, 4), 4, 4, 0, "den0_rhf");
    zam::wri(values_for(2, 3), 3, 1, 0, "s matrix");
    // The run's own records need no checksum.
    zam::tapescan(4, 0);
    restart();
    zam::tapescan(4, 0);
    EXPECT_TRUE(same_bits(read_back(4, "den0_rhf", 4), values_for(1, 4)));
    zam::tapescan(3, 0); // empty

    // Damaged after the end of the run that wrote it.
    std::string bytes = slurp(tape_path(1));
    bytes[30] = char(bytes[30] ^ 0x01);
    {
        std::ofstream(tape_path(1), std::ios::binary | std::ios::trunc) << bytes;
    }
    EXPECT_EXIT(zam::tapescan(1, 0), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "in tapescan(.|\n)*job\\.11 is damaged(.|\n)*run the job without rest");
}

// The end of a run that neither wrote nor scanned a tape keeps the line an
// earlier end gave it: a tape damaged in between is not vouched for anew.
TEST_F(Tapes, EndOfARunKeepsTheChecksumOfAnUncheckedTape)
{
    zam::wri(values_for(1, 4), 4, 1, 0, "s matrix");
    zam::wri(values_for(2, 4), 4, 4, 0, "den0_rhf");
    restart();
    std::string bytes = slurp(tape_path(1));
    bytes[30] = char(bytes[30] ^ 0x01);
    {
        std::ofstream(tape_path(1), std::ios::binary | std::ios::trunc) << bytes;
    }
    zam::tapescan(4, 0);
    zam::wri(values_for(3, 2), 2, 4, 0, "fock_rhf");
    restart();
    zam::tapescan(4, 0);
    EXPECT_EXIT(zam::tapescan(1, 0), ::testing::ExitedWithCode(zam::fatal_exit_status), "job\\.11 is damaged");
}

} // namespace
