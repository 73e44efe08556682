// Numbered file units: the on-disk framing of records, the classic positioning
// rules of sequential files (a write ends the file, backspace at the top and
// after the end of file), detection of damaged records, and the open statuses.
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zam::io;

using zamtest::slurp;

// Planted content goes out byte for byte and replaces what the file held. The stream closes when
// the function returns, so a unit opened right afterwards finds the complete file.
void spit(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Drops, from the effective set, the capabilities through which the
// superuser reads, writes and searches whatever the permission bits say; a
// process without them (every ordinary user) has nothing to drop.
bool give_up_permission_override()
{
    // Version 3 of the interface splits the capability sets over two 32-bit words, hence the array
    // in place of a single struct. The 0 is the pid field and means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    // The current sets are fetched first because capset replaces the permitted and inheritable
    // sets too. Handing those back as read leaves the effective set as the one that changes.
    if (::syscall(SYS_capget, &header, data.data()) != 0)
        return false;
    // Each capability number selects a word and a bit in it: CAP_DAC_OVERRIDE is 1, so it sits in
    // word 0 under mask 2.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// Builds binary text from numbers. Unsigned arguments let 0xff be written without a narrowing
// error, and pushing one character at a time keeps zero bytes, at which a plain string literal
// would be cut short.
std::string bytes_of(std::initializer_list<unsigned> values)
{
    std::string out;
    for (unsigned v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Copies the characters without a terminating zero, so "abcd" becomes a record of exactly four
// data bytes, twelve on disk with its two length words.
std::vector<std::byte> record_of(const std::string& text)
{
    const auto raw = std::as_bytes(std::span(text.data(), text.size()));
    return {raw.begin(), raw.end()};
}

// The inverse of record_of. The length comes from the vector, so zero bytes inside a record do not
// end the text early.
std::string text_of(const std::vector<std::byte>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives each test an empty directory and closes the units afterwards. Units are known by number
// across the whole process, not owned by the fixture, so one left open would reach into the next
// test.
class Units : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty ZAM_TEST_TMP counts as unset. Taken literally it would make the test directory
        // relative to the current directory.
        const char* root = std::getenv("ZAM_TEST_TMP");
        const fs::path base = root != nullptr && root[0] != '\0' ? fs::path(root) : fs::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep runs that go on at the same time out of each
        // other's directories.
        dir_ = base / fmt::format("units_{}_{}", info->name(), ::getpid());
        // Process ids come round again, so a directory of the same name may be left from a run
        // that died. Several tests count directory entries and need to start from none.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override
    {
        // An ASSERT that fails returns from the test with its units still open. Closing a unit
        // that is not open does nothing, so the loop needs no record of which were used. It has to
        // come before the directory is removed.
        for (int unit = 0; unit < 100; ++unit)
            close_unit(unit);
        fs::remove_all(dir_);
    }

    // Names a file inside the test directory without creating it, as a string because the unit
    // functions are called with strings here.
    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    // Reads from the current position, not from the top, and leaves the unit after the end of
    // file. The next backspace therefore steps back over that end and not yet over a line.
    std::vector<std::string> all_lines(int unit)
    {
        std::vector<std::string> lines;
        std::string line;
        while (read_line(unit, line))
            lines.push_back(line);
        return lines;
    }

    // Tests also count the entries here to find temporary files left behind, so a helper that puts
    // an extra file in it changes those counts.
    fs::path dir_;
};

// ---- unformatted records ------------------------------------------------------------

TEST_F(Units, RecordsCarryExactLittleEndianFraming)
{
    const std::string file = path("tape");
    open_unit(11, file, Status::Replace, Form::Unformatted);
    // Three doubles make 24 data bytes, so the length word before and after them is 0x18.
    RecordWriter().reals(std::vector<double>{1.0, -2.5, 0.1}).write(11);
    // An empty record still takes its two length words, eight zero bytes in the file.
    write_record(11, {});
    // The fields add up to 8 + 4 + 8 + 5 + 8 = 33 bytes, or 0x21. Text is filled with blanks up to
    // its width, and name8 cuts the longer name to its first eight characters, "kinetic " with the
    // blank.
    RecordWriter().name8("den0").i4(-2).i8(-2).text("abc", 5).name8("kinetic energy").write(11);
    close_unit(11);

    // 1.0 = 3FF0..., -2.5 = C004..., 0.1 = 3FB999999999999A, stored low byte first.
    const std::string expected =
        bytes_of({0x18, 0, 0, 0}) + bytes_of({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}) + bytes_of({0, 0, 0, 0, 0, 0, 0x04, 0xc0}) +
        bytes_of({0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f}) + bytes_of({0x18, 0, 0, 0}) +
        bytes_of({0, 0, 0, 0, 0, 0, 0, 0}) +
        bytes_of({0x21, 0, 0, 0}) + "den0    " + bytes_of({0xfe, 0xff, 0xff, 0xff}) +
        bytes_of({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + "abc  " + "kinetic " + bytes_of({0x21, 0, 0, 0});
    // Comparing the raw file pins the format itself. Reading back alone would also pass if writer
    // and reader shared the same wrong framing.
    EXPECT_EQ(slurp(file), expected);

    open_unit(11, file, Status::Old, Form::Unformatted);
    std::vector<std::byte> bytes;
    ASSERT_TRUE(read_record(11, bytes));
    RecordReader first(bytes);
    EXPECT_EQ(first.reals(3), (std::vector<double>{1.0, -2.5, 0.1}));
    EXPECT_EQ(first.remaining(), 0);
    ASSERT_TRUE(read_record(11, bytes));
    // A record without data is a successful read that leaves the vector empty. The end of the file
    // is told apart by the return value false, as after the third record.
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(read_record(11, bytes));
    RecordReader third(bytes);
    EXPECT_EQ(third.name8(), "den0    ");
    EXPECT_EQ(third.i4(), -2);
    EXPECT_EQ(third.i8(), -2);
    EXPECT_EQ(third.text(5), "abc  ");
    EXPECT_EQ(third.name8(), "kinetic ");
    EXPECT_FALSE(read_record(11, bytes));
}

TEST_F(Units, RecordReaderStopsAtTheEndOfItsRecord)
{
    RecordWriter writer;
    // The record holds 12 bytes, one double and one 4-byte integer. The limits tried below are
    // measured against that length.
    writer.real(3.5).i4s(std::vector<std::int32_t>{7});
    open_unit(11, path("r"), Status::Replace, Form::Unformatted);
    writer.write(11);
    rewind_unit(11);
    std::vector<std::byte> bytes;
    ASSERT_TRUE(read_record(11, bytes));

    // Each request goes past the 12 bytes in its own way: two doubles need 16, a negative count
    // must not pass as small, and 2^62 integers of 4 bytes make 2^64, which wraps to 0 in 64 bits.
    // The pair of i8 calls fails on the second, with 4 bytes left, and text(13) is one byte over.
    const std::vector<std::function<void(RecordReader&)>> overruns = {
        [](RecordReader& r) { r.reals(2); },
        [](RecordReader& r) { r.reals(-1); },
        [](RecordReader& r) { r.i4s(std::int64_t{1} << 62); },
        [](RecordReader& r) { r.i8(); r.i8(); },
        [](RecordReader& r) { r.text(13); },
        [](RecordReader& r) {
            std::array<double, 2> out{};
            r.reals(std::span<double>(out));
        },
    };
    for (std::size_t i = 0; i < overruns.size(); ++i) {
        // A new reader per case starts at the first byte, so no case depends on how far the one
        // before it got.
        RecordReader reader(bytes);
        EXPECT_THROW(overruns[i](reader), IoError) << "case " << i;
    }
    // After the refused requests the same bytes still read normally, up to the exact end. One more
    // integer then throws, so the end of a record is an error here and not a false result.
    RecordReader reader(bytes);
    EXPECT_EQ(reader.real(), 3.5);
    EXPECT_EQ(reader.i4s(1), (std::vector<std::int32_t>{7}));
    EXPECT_EQ(reader.remaining(), 0);
    EXPECT_THROW(reader.i4(), IoError);
}

TEST_F(Units, LeadingPartOfARecordConsumesTheWholeRecord)
{
    open_unit(12, path("r"), Status::Replace, Form::Unformatted);
    write_record(12, record_of("0123456789"));
    write_record(12, record_of("next"));
    rewind_unit(12);

    std::array<std::byte, 4> head{};
    // Four of the ten data bytes are delivered. The other six and the trailing length are skipped,
    // so the next read starts at "next".
    ASSERT_TRUE(read_record_head(12, head));
    EXPECT_EQ(text_of({head.begin(), head.end()}), "0123");
    std::vector<std::byte> bytes;
    ASSERT_TRUE(read_record(12, bytes));
    EXPECT_EQ(text_of(bytes), "next");

    // Asking for more than the record holds is an error and leaves the
    // position before the record.
    backspace_unit(12);
    // One byte more than the four in "next". The failed call must leave the unit where it was,
    // which the full read after it shows.
    std::array<std::byte, 5> too_long{};
    EXPECT_THROW(read_record_head(12, too_long), IoError);
    ASSERT_TRUE(read_record(12, bytes));
    EXPECT_EQ(text_of(bytes), "next");
    EXPECT_FALSE(read_record_head(12, head));
}

TEST_F(Units, RecordPositioningAndWriteEndsTheFile)
{
    const std::string file = path("r");
    open_unit(13, file, Status::Replace, Form::Unformatted);
    for (const char* text : {"A", "BB", "CCC"})
        write_record(13, record_of(text));
    std::vector<std::byte> bytes;
    // Turns a read into one comparable string, so that the end of the file can stand in the
    // expected sequence like a record.
    auto next = [&]() -> std::string { return read_record(13, bytes) ? text_of(bytes) : "<eof>"; };

    // After the writes the unit stands behind "CCC". Two steps back put it before "BB".
    backspace_unit(13);
    backspace_unit(13);
    EXPECT_EQ(next(), "BB");
    EXPECT_EQ(next(), "CCC");
    EXPECT_EQ(next(), "<eof>");
    // The first backspace after the end of file steps back over the end only.
    backspace_unit(13);
    EXPECT_EQ(next(), "<eof>");
    // The read just before met the end again, so it takes two steps to reach "CCC": one over the
    // end, one over the record.
    backspace_unit(13);
    backspace_unit(13);
    EXPECT_EQ(next(), "CCC");

    rewind_unit(13);
    // At the top of the file a backspace changes nothing and is no error.
    backspace_unit(13);
    EXPECT_EQ(next(), "A");
    // The unit stands behind "A", so this write drops "BB" and "CCC" and makes "DDDD" the last
    // record.
    write_record(13, record_of("DDDD"));
    flush_unit(13);
    // "A" takes 4 + 1 + 4 = 9 bytes and "DDDD" 4 + 4 + 4 = 12. The size must be right after the
    // flush already, so the cut may not wait for the close.
    EXPECT_EQ(fs::file_size(file), 9u + 12u);
    rewind_unit(13);
    EXPECT_EQ(next(), "A");
    EXPECT_EQ(next(), "DDDD");
    EXPECT_EQ(next(), "<eof>");
    close_unit(13);
    EXPECT_EQ(fs::file_size(file), 9u + 12u);
}

TEST_F(Units, DamagedRecordsAreErrorsNotData)
{
    // Two records: "abcd" at bytes 0-11, "efghijkl" at bytes 12-27.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // Tells whether the damage lies behind "abcd", in which case that record must still read
        // normally before the error comes.
        bool first_readable;
    };
    // Byte 8 is the low byte of the first trailing length, which becomes 5 against a leading 4.
    // Four 0xff bytes read as -1. Setting byte 13 to 1 adds 256 to the second length, 264 instead
    // of 8, in a file of 28 bytes. The cuts at 20 and 26 leave half of the second record's data
    // and half of its trailing length.
    const std::vector<Case> cases = {
        {"trailing length of the first record changed", [](std::string& s) { s[8] = 5; }, false},
        {"leading length of the first record too large", [](std::string& s) { s[0] = 6; }, false},
        {"negative leading length", [](std::string& s) { s[12] = s[13] = s[14] = s[15] = '\xff'; }, true},
        {"file cut inside the second record's data", [](std::string& s) { s.resize(20); }, true},
        {"file cut inside the second record's trailing length", [](std::string& s) { s.resize(26); }, true},
        {"file ends two bytes into a third record", [](std::string& s) { s += bytes_of({1, 0}); }, true},
        {"leading length claims more than the file holds", [](std::string& s) { s[13] = 1; }, true},
    };
    const std::string file = path("r");
    open_unit(14, file, Status::Replace, Form::Unformatted);
    write_record(14, record_of("abcd"));
    write_record(14, record_of("efghijkl"));
    close_unit(14);
    const std::string good = slurp(file);
    // The offsets used by the damage functions hold for this layout alone: 4 + 4 + 4 bytes, then 4
    // + 8 + 4.
    ASSERT_EQ(good.size(), 28u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = good;
        c.damage(damaged);
        spit(file, damaged);
        open_unit(14, file, Status::Old, Form::Unformatted);
        std::vector<std::byte> bytes;
        if (c.first_readable) {
            ASSERT_TRUE(read_record(14, bytes));
            EXPECT_EQ(text_of(bytes), "abcd");
            // True just for the case that appends two bytes, 30 against 28. There both original
            // records are whole, so the second has to be read before the damage is met.
            if (damaged.size() > good.size()) {
                ASSERT_TRUE(read_record(14, bytes));
            }
        }
        try {
            read_record(14, bytes);
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            // The message has to name the unit number and the file, since a program with many
            // files open gives no other hint of which one is damaged.
            EXPECT_NE(std::string(e.what()).find("unit 14"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        // The position stays before the damaged record: the error repeats.
        EXPECT_THROW(read_record(14, bytes), IoError);
        // Asking for a single byte must fail as well. In the first case that byte and the leading
        // length are intact, so the head read has to check the trailing length too.
        std::array<std::byte, 1> head{};
        EXPECT_THROW(read_record_head(14, head), IoError);
        close_unit(14);
        // Neither the failed reads nor the close may change the file, so the damage stays as it
        // was found.
        EXPECT_EQ(slurp(file), damaged);
    }
}

TEST_F(Units, RecordTooLongForItsLengthWordIsRefusedWithoutTouchingTheFile)
{
    // 2^31 is one more than 2147483647, the largest value a signed 4-byte length word can hold.
    const std::size_t length = std::size_t{1} << 31;
    // The mapping reserves 2 GiB of addresses without claiming memory for them, so the test can
    // offer a span of that length on a small machine. It is read-only, and a refusal by length
    // need not touch its contents.
    void* area = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    const std::string file = path("r");
    open_unit(15, file, Status::Replace, Form::Unformatted);
    write_record(15, record_of("old"));
    close_unit(15);
    const std::string before = slurp(file);

    // Unknown positions at the start, where a write would cut the old record.
    open_unit(15, file, Status::Unknown, Form::Unformatted);
    // The refusal has to come before the file is cut at the current position. If the length were
    // checked after the cut, the record "old" would already be lost.
    EXPECT_THROW(write_record(15, std::span(static_cast<const std::byte*>(area), length)), IoError);
    close_unit(15);
    ::munmap(area, length);
    EXPECT_EQ(slurp(file), before);
}

TEST_F(Units, UnknownOpenThenWriteReplacesTheOldRecords)
{
    const std::string file = path("water.potS");
    // The first pass writes 24 data bytes and the second 8. The second run is the shorter one on
    // purpose, so leftovers of the first would show in the file size.
    for (const std::vector<double>& values : {std::vector<double>{1, 2, 3}, std::vector<double>{4}}) {
        open_unit(1, file, Status::Unknown, Form::Unformatted);
        RecordWriter().reals(values).write(1);
        close_unit(1);
    }
    // 4 + 8 + 4 bytes for a single double. If the old file had not been cut behind the new record,
    // it would still have its 32 bytes.
    EXPECT_EQ(fs::file_size(file), 16u);

    // Reopened for reading only, the records of an earlier run stay.
    open_unit(1, file, Status::Unknown, Form::Unformatted);
    std::vector<std::byte> bytes;
    ASSERT_TRUE(read_record(1, bytes));
    EXPECT_EQ(RecordReader(bytes).real(), 4.0);
    close_unit(1);
    EXPECT_EQ(fs::file_size(file), 16u);
}

// ---- formatted lines ----------------------------------------------------------------------

TEST_F(Units, LinePositioningFollowsSequentialFileRules)
{
    // A script of operations on a file that starts with the lines a, b, c:
    // "w:x" writes x, "r:x" reads and expects x ("r:" expects the end of
    // file), "b" backspace, "R" rewind, "e" end file.
    struct Case {
        std::vector<std::string> script;
        std::string file_after;
    };
    // In the first case two steps back from the end reach the line b, and writing d there drops b
    // and c. Where "r:" has met the end, one "b" undoes just that, so d lands behind c. Surplus
    // steps stop at the top: after five of them the next read gives a. An "e" before the first
    // line leaves an empty file.
    const std::vector<Case> cases = {
        {{"b", "b", "w:d"}, "a\nd\n"},
        {{"R", "r:a", "w:x"}, "a\nx\n"},
        {{"R", "w:x"}, "x\n"},
        {{"b", "e"}, "a\nb\n"},
        {{"R", "r:a", "r:b", "r:c", "r:", "b", "w:d"}, "a\nb\nc\nd\n"},
        {{"R", "r:a", "r:b", "r:c", "r:", "b", "b", "r:c"}, "a\nb\nc\n"},
        {{"R", "b", "b", "r:a", "b", "b", "r:a", "r:b"}, "a\nb\nc\n"},
        {{"b", "b", "b", "b", "b", "r:a", "w:y", "w:z", "b", "r:z", "r:"}, "a\ny\nz\n"},
        {{"R", "r:a", "b", "e", "r:"}, ""},
        {{"r:", "w:d"}, "a\nb\nc\nd\n"},
    };
    const std::string file = path("lines");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(fmt::format("case {}", i));
        // Replace empties the file left by the case before, so every script starts from the same
        // three lines, with the unit behind c.
        open_unit(20, file, Status::Replace);
        for (const char* text : {"a", "b", "c"})
            write_line(20, text);
        std::string line;
        for (const std::string& op : cases[i].script) {
            if (op.starts_with("w:")) {
                write_line(20, op.substr(2));
            } else if (op.starts_with("r:")) {
                const std::string want = op.substr(2);
                // An empty expectation is reserved for the end of file, so these scripts cannot
                // express reading an empty line.
                if (want.empty()) {
                    EXPECT_FALSE(read_line(20, line)) << line;
                } else {
                    EXPECT_TRUE(read_line(20, line));
                    EXPECT_EQ(line, want);
                }
            } else if (op == "b") {
                backspace_unit(20);
            } else if (op == "R") {
                rewind_unit(20);
            } else if (op == "e") {
                end_file(20);
            }
        }
        // The file is compared after the close, when pending output has reached it.
        close_unit(20);
        EXPECT_EQ(slurp(file), cases[i].file_after);
    }
}

TEST_F(Units, CardLoopRereadsEveryLineAcrossBufferBoundaries)
{
    std::vector<std::string> expected;
    // Line lengths change steadily up to 97 characters, so line ends fall at ever different
    // offsets of whatever buffer the unit uses. Numbers wider than their field are written in
    // full: 97 has width 1 but takes two characters.
    for (int i = 0; i < 30000; ++i)
        expected.push_back(fmt::format("{:>{}}", i, 1 + i % 97));
    // One line of 150003 characters and one empty line join the 30000 others. The long one covers
    // lines that do not fit a small buffer, the empty one a step back of a single byte. The second
    // index counts the line already inserted.
    expected.insert(expected.begin() + 12345, std::string(150000, 'x') + "end");
    expected.insert(expected.begin() + 20000, "");

    const std::string file = path("deck");
    open_unit(30, file, Status::New);
    for (const std::string& line : expected)
        write_line(30, line);
    close_unit(30);

    open_unit(30, file, Status::Old);
    std::string first;
    std::string again;
    std::size_t count = 0;
    // Each line is read, stepped over backwards and read again, so a buffer that loses its place
    // at a boundary shows up as a difference between first and again.
    while (read_line(30, first)) {
        backspace_unit(30);
        ASSERT_TRUE(read_line(30, again));
        // Checked before indexing, because a unit that repeats lines would otherwise carry the
        // loop past the end of the vector.
        ASSERT_LT(count, expected.size());
        ASSERT_EQ(first, expected[count]) << "line " << count;
        ASSERT_EQ(again, first) << "line " << count;
        ++count;
    }
    EXPECT_EQ(count, expected.size());

    // Stepping back over many lines from the end, as the geometry reader does.
    backspace_unit(30);
    for (int i = 0; i < 20000; ++i)
        backspace_unit(30);
    ASSERT_TRUE(read_line(30, first));
    // Of 30002 lines the last 20000 have been passed, so the next one is number 10002 counted from
    // 0. Both inserted lines lie on the way back.
    EXPECT_EQ(first, expected[expected.size() - 20000]);
}

TEST_F(Units, LineEndingsAndUnterminatedLastLine)
{
    const std::string file = path("crlf");
    spit(file, "one\r\ntwo\n\nthree");
    open_unit(21, file, Status::Old);
    // The carriage return before a newline is not part of the line, the empty line is kept, and
    // the last line counts although no newline follows it.
    EXPECT_EQ(all_lines(21), (std::vector<std::string>{"one", "two", "", "three"}));
    // Reading them all ran into the end of file, so the first step undoes that and the second goes
    // before "three".
    backspace_unit(21);
    backspace_unit(21);
    std::string line;
    ASSERT_TRUE(read_line(21, line));
    EXPECT_EQ(line, "three");
    // A line written behind an unterminated last line starts a line of its own.
    write_line(21, "four\nfive");
    close_unit(21);
    // The line ends already in the file stay as they are, the "\r\n" included. A newline is added
    // behind "three" first, and the one inside the written text simply makes two lines of it.
    EXPECT_EQ(slurp(file), "one\r\ntwo\n\nthree\nfour\nfive\n");

    spit(file, "");
    open_unit(21, file, Status::Old);
    // In an empty file the top is also the end. Stepping back is harmless both before and after
    // the failed read, and an empty line is written as a bare newline.
    backspace_unit(21);
    EXPECT_FALSE(read_line(21, line));
    backspace_unit(21);
    write_line(21, "");
    close_unit(21);
    EXPECT_EQ(slurp(file), "\n");
}

TEST_F(Units, WritefWritesEachRecordOfAFormatAsALine)
{
    const std::string file = path("job.log");
    open_unit(8, file, Status::Replace);
    // A8 puts "energy" at the right of eight columns, 2X adds two blanks and I4 gives "  42". The
    // slash ends that line, and the next has one blank and 3.14 in six columns.
    writef(8, "(A8,2X,I4/1X,F6.2)", "energy", 42, 3.14159);
    // The leading slash ends a line before anything is in it, and the trailing one opens another
    // that stays empty. One call thus writes three lines, with "DATA  7" in the middle.
    writef(8, "(/,'DATA',I3,/)", 7);
    writef(8, "('no values')");
    close_unit(8);
    EXPECT_EQ(slurp(file), "  energy    42\n   3.14\n\nDATA  7\n\nno values\n");
}

// ---- opening and closing -------------------------------------------------------------

TEST_F(Units, OpenStatusRules)
{
    struct Case {
        Status status;
        std::optional<std::string> before;  // nullopt: no file
        // False asks for two results: try_open_unit returns false, and open_unit throws for the
        // same arguments.
        bool opens;
        std::string first_line;             // read right after opening, "" for none
        std::optional<std::string> after;   // file after close; nullopt: no file
    };
    const std::vector<Case> cases = {
        {Status::Old, std::nullopt, false, "", std::nullopt},
        {Status::Old, "x\ny\n", true, "x", "x\ny\n"},
        {Status::New, "x\ny\n", false, "", "x\ny\n"},
        {Status::New, std::nullopt, true, "", ""},
        {Status::Unknown, "x\ny\n", true, "x", "x\ny\n"},
        {Status::Unknown, std::nullopt, true, "", ""},
        {Status::Replace, "x\ny\n", true, "", ""},
        {Status::Replace, std::nullopt, true, "", ""},
    };
    const std::string file = path("f");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(fmt::format("case {}", i));
        const Case& c = cases[i];
        // Removing a file that is not there is no error, so cases that left none behind need no
        // special treatment.
        fs::remove(file);
        if (c.before)
            spit(file, *c.before);
        // An ASSERT, because reading from a unit that did not open would hide the real failure
        // behind later ones.
        ASSERT_EQ(try_open_unit(22, file, c.status), c.opens);
        EXPECT_EQ(is_open(22), c.opens);
        if (c.opens) {
            EXPECT_EQ(unit_path(22), file);
            std::string line;
            // An empty first_line means that the read must report the end of file. The string is
            // new in each pass, so it is still empty for the comparison that follows.
            EXPECT_EQ(read_line(22, line), !c.first_line.empty());
            EXPECT_EQ(line, c.first_line);
            close_unit(22);
        } else {
            EXPECT_THROW(open_unit(22, file, c.status), IoError);
        }
        // Covers the refused opens too: a failed Old must not create the file, and a failed New
        // must leave "x" and "y" in it.
        EXPECT_EQ(file_exists(file), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(slurp(file), *c.after);
        }
    }

    try {
        open_unit(33, path("missing"), Status::Old);
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("unit 33"), std::string::npos) << message;
        EXPECT_NE(message.find(path("missing")), std::string::npos) << message;
        EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    }
    EXPECT_FALSE(file_exists(path("missing")));
    // A directory does not count as a file here, and it cannot be opened as one either.
    EXPECT_FALSE(file_exists(dir_.string()));
    EXPECT_FALSE(try_open_unit(22, dir_.string(), Status::Old));
}

TEST_F(Units, FailedOpenLeavesTheUnitOnItsFile)
{
    const std::string file = path("a");
    open_unit(23, file, Status::New);
    write_line(23, "kept");
    // The new file has to prove that it can be opened before the unit gives up its old one.
    // Otherwise a failed attempt would lose the connection and the write position behind "kept".
    EXPECT_FALSE(try_open_unit(23, path("missing"), Status::Old));
    ASSERT_TRUE(is_open(23));
    EXPECT_EQ(unit_path(23), file);
    write_line(23, "still here");
    close_unit(23);
    EXPECT_EQ(slurp(file), "kept\nstill here\n");
}

TEST_F(Units, ReopeningAUnitKeepsTheFileItLeaves)
{
    open_unit(24, path("a"), Status::New);
    write_line(24, "alpha");
    // Opening another file on a connected unit closes the first one in passing, and "alpha" has to
    // reach its file without an explicit close.
    open_unit(24, path("b"), Status::New);
    write_line(24, "beta");
    close_unit(24);
    EXPECT_EQ(slurp(path("a")), "alpha\n");
    EXPECT_EQ(slurp(path("b")), "beta\n");

    // The connected file opened again: the connection and its position stay.
    open_unit(24, path("b"), Status::Unknown);
    // After the close this is a new connection standing at the top, so the write drops "beta". The
    // file then holds "gamma" and "delta".
    write_line(24, "gamma");
    write_line(24, "delta");
    rewind_unit(24);
    std::string line;
    ASSERT_TRUE(read_line(24, line));
    // The unit stands behind "gamma". If the repeated open went back to the top, the next read
    // would give "gamma" again instead of "delta".
    open_unit(24, path("b"), Status::Unknown);
    ASSERT_TRUE(read_line(24, line));
    EXPECT_EQ(line, "delta");
    // With Replace it is emptied, after its pending output was written.
    write_line(24, "pending");
    open_unit(24, path("b"), Status::Replace);
    write_line(24, "epsilon");
    // The second argument asks for deletion. With false the file stays, with true, as further
    // down, it is gone after the close.
    close_unit(24, false);
    EXPECT_EQ(slurp(path("b")), "epsilon\n");

    open_unit(24, path("b"), Status::Old);
    close_unit(24, true);
    EXPECT_FALSE(file_exists(path("b")));
    EXPECT_FALSE(is_open(24));
    close_unit(24);
}

TEST_F(Units, OneFileIsNeverOpenOnTwoUnits)
{
    const std::string file = path("a");
    open_unit(25, file, Status::New);
    write_line(25, "precious");
    // Replace is the dangerous one, since it would empty the file under the unit that is writing
    // it. Unknown and Old are refused as well, and the contents are checked after unit 25 has
    // closed.
    for (Status status : {Status::Replace, Status::Unknown, Status::Old})
        EXPECT_FALSE(try_open_unit(26, file, status));
    EXPECT_FALSE(is_open(26));
    close_unit(25);
    EXPECT_EQ(slurp(file), "precious\n");
}

TEST_F(Units, ScratchFilesArePrivateAndGoAway)
{
    // For a scratch file the path argument names the directory to put it in, not the file.
    open_unit(31, dir_.string(), Status::Scratch);
    open_unit(32, dir_.string(), Status::Scratch, Form::Unformatted);
    // The unit still reports a path although the name has already left the directory, so the two
    // files can be told apart and their directory checked.
    const std::string first = unit_path(31);
    const std::string second = unit_path(32);
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path(), dir_);
    // Gone from the directory at once: a killed run leaves nothing.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::is_empty(dir_));

    // Writing, rewinding and reading work without a directory entry, because an open file lives on
    // until its last descriptor is closed.
    write_line(31, "copy of the deck");
    rewind_unit(31);
    std::string line;
    ASSERT_TRUE(read_line(31, line));
    EXPECT_EQ(line, "copy of the deck");
    close_unit(31);  // keep is not honoured for a scratch file
    close_unit(32, false);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // Without a directory the scratch file goes to $TMPDIR.
    const char* old = std::getenv("TMPDIR");
    // The value is copied because the setenv that follows may invalidate the pointer returned by
    // getenv. An optional keeps "not set" apart from "set to nothing", so that the environment can
    // be restored exactly.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    open_unit(31, "", Status::Scratch);
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(fs::path(unit_path(31)).parent_path(), dir_);
    close_unit(31);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A job file renewed through a unit replaces the old one only once complete:
// on close, never on a failed write (a file-size limit in the child stands in
// for a full disk), a close with deletion or an exit with the unit open.
TEST_F(Units, RenewedFileReplacesTheOldOneOnlyWhenComplete)
{
    const std::string job = path("job.coord");
    spit(job, "old contents\n");
    ::chmod(job.c_str(), 0640);
    // One directory entry means that the job file stands alone and no temporary file is left
    // beside it.
    const auto only_job_file = [&] {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    };

    open_unit(20, job, Status::Renew);
    // While the new contents are being collected the unit still answers with the name it was
    // opened under.
    EXPECT_EQ(unit_path(20), job);
    write_line(20, "new contents");
    // Even a flush must not make the new text visible under the job's name.
    flush_unit(20);
    EXPECT_EQ(slurp(job), "old contents\n");
    // Closing with deletion throws away the new contents, not the job file, which keeps its old
    // text.
    close_unit(20, true);
    EXPECT_EQ(slurp(job), "old contents\n");
    only_job_file();

    EXPECT_EXIT(
        {
            open_unit(20, job, Status::Renew);
            write_line(20, "written by a run that ends");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(job), "old contents\n");
    only_job_file();

    // Runs in the child of a death test, so the size limit and the ignored signal do not outlast
    // it. Without ignoring SIGXFSZ the oversized write would kill the child, and no write error
    // would come back to report.
    const auto full_disk = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Room for the message (the death test keeps it in a file), not for
        // the new contents.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        open_unit(20, job, Status::Renew);
        // The block covers the close as well as the write, because buffered output may not meet
        // the limit of 4096 bytes until it is flushed.
        try {
            write_line(20, std::string(5000, 'x'));
            close_unit(20);
        } catch (const IoError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            // Exit code 3 stands for the expected error. Code 0 at the end would mean that 5000
            // characters went through in spite of the limit, and the parent takes that as a
            // failure.
            std::exit(3);
        }
        std::exit(0);
    };
    EXPECT_EXIT(full_disk(), ::testing::ExitedWithCode(3),
                "I/O error on unit 20, file .*job.coord: write failed: File too large");
    EXPECT_EQ(slurp(job), "old contents\n");
    only_job_file();

    // Through a link the file itself is replaced, with its mode.
    fs::create_symlink(job, path("link.coord"));
    open_unit(20, path("link.coord"), Status::Renew);
    write_line(20, "new contents");
    close_unit(20);
    EXPECT_TRUE(fs::is_symlink(path("link.coord")));
    EXPECT_EQ(slurp(job), "new contents\n");
    struct stat info {};
    ASSERT_EQ(::stat(job.c_str(), &info), 0);
    // The new file must take over the 0640 set at the start, since a replacement made under
    // default permissions would quietly change who can read it.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The job file and the link to it are the two entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

    // A new file is made as well.
    open_unit(20, path("fresh.sym"), Status::Renew);
    write_line(20, "fresh");
    close_unit(20);
    EXPECT_EQ(slurp(path("fresh.sym")), "fresh\n");
    // The disk sync of the replaced files waits for the end of a loop pass;
    // a file removed before it is passed over.
    fs::remove(path("fresh.sym"));
    EXPECT_NO_THROW(sync_renewed_files());
}

// A renewal that says what the old file says leaves the old file (its
// inode) in place; one byte of difference, or a longer file, replaces it.
// No temporary file is left either way.
TEST_F(Units, RenewalWithTheSameBytesLeavesTheOldFile)
{
    const std::string job = path("job.coord");
    const std::string text = "$coordinates\nh 0.0 0.0 0.0\n$end\n";
    spit(job, text);
    // Replacing a file by another puts a different inode under its name, while a file left alone
    // keeps its own. That shows whether a renewal took place even when the contents are equal.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(job.c_str(), &info), 0);
        return info.st_ino;
    };
    // Writes the text line by line, leaving out each newline because write_line adds one. The
    // contents must end in a newline: otherwise find gives npos, npos + 1 wraps to 0, and the loop
    // starts over without end.
    const auto renew = [&](const std::string& contents) {
        open_unit(20, job, Status::Renew);
        for (std::size_t at = 0; at < contents.size();) {
            const std::size_t end = contents.find('\n', at);
            write_line(20, std::string_view(contents).substr(at, end - at));
            at = end + 1;
        }
        close_unit(20);
        EXPECT_EQ(slurp(job), contents);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    };
    const ino_t first = inode();
    renew(text);
    EXPECT_EQ(inode(), first) << "the same bytes must not replace the file";
    std::string changed = text;
    // Index 17 is the last digit of the first coordinate: 13 characters for the first line, two
    // for "h ", then "0.0". It becomes 0.1 at the same length, so a comparison of sizes alone
    // would miss the change.
    changed[17] = '1';
    renew(changed);
    const ino_t second = inode();
    EXPECT_NE(second, first);
    // The old file is now a true beginning of the new text. A comparison that stopped at the end
    // of the old file would wrongly find them equal.
    renew(changed + "more\n");
    EXPECT_NE(inode(), second);
    EXPECT_NO_THROW(sync_renewed_files());
}

// A run killed after a renewed file was closed, before the sync of its
// loop pass, leaves the new file whole in place of the old one.
TEST_F(Units, RenewedFileIsWholeAfterAKillBeforeItsSync)
{
    const std::string job = path("job.control");
    spit(job, "old contents\n");
    // SIGKILL leaves no chance for exit handlers, so what is found afterwards was put in place by
    // the close alone.
    EXPECT_EXIT(
        {
            open_unit(20, job, Status::Renew);
            for (int k = 0; k < 20000; ++k)
                write_line(20, "new contents of a long file");
            close_unit(20);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const std::string text = slurp(job);
    // 27 characters and a newline make 28 bytes a line, 560000 in total. A partly written file
    // would fall short of that.
    EXPECT_EQ(text.size(), 20000u * 28u);
    EXPECT_EQ(text.substr(0, 28), "new contents of a long file\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Files of the user alone: made owner-only, kept like Unknown (or emptied),
// never reached through a link, and never another user's file.
TEST_F(Units, PrivateFilesAreTheUsersOwn)
{
    // The file does not exist yet, so this open makes it. Its mode is checked to be 0600, read and
    // write for the owner and nothing for others.
    open_unit(11, path("rec.11"), Status::Private, Form::Unformatted);
    RecordWriter().real(1.5).write(11);
    close_unit(11);
    struct stat info {};
    ASSERT_EQ(::stat(path("rec.11").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Opened once more as Private the file still holds its record, whereas PrivateReplace below
    // finds none.
    open_unit(11, path("rec.11"), Status::Private, Form::Unformatted);
    std::vector<std::byte> bytes;
    EXPECT_TRUE(read_record(11, bytes));
    close_unit(11);
    open_unit(11, path("rec.11"), Status::PrivateReplace, Form::Unformatted);
    EXPECT_FALSE(read_record(11, bytes));
    close_unit(11);

    spit(path("victim"), "keep me");
    // A link planted under the expected name must make the open fail instead of being followed.
    // With PrivateReplace, following it would have emptied the file it points to.
    fs::create_symlink(path("victim"), path("rec.12"));
    for (const Status st : {Status::Private, Status::PrivateReplace})
        EXPECT_THROW(open_unit(12, path("rec.12"), st, Form::Unformatted), IoError);
    EXPECT_EQ(slurp(path("victim")), "keep me");

    if (::geteuid() == 0) { // only the superuser can give a file away
        spit(path("rec.13"), "planted");
        // An ASSERT, because with the owner unchanged the open below would rightly succeed and the
        // test would report the wrong thing.
        ASSERT_EQ(::chown(path("rec.13").c_str(), 65534, 65534), 0);
        EXPECT_THROW(open_unit(13, path("rec.13"), Status::Private, Form::Unformatted), IoError);
    }
}

TEST_F(Units, ExitFlushesOutputAndRemovesScratchFiles)
{
    // A directory of its own, so the emptiness check after the child's exit is not disturbed by
    // the log files next to it.
    const fs::path scratch_dir = dir_ / "scratch";
    fs::create_directories(scratch_dir);
    const std::string out = path("job.out");
    // What this process has open is not the business of a forked child's exit.
    open_unit(41, dir_.string(), Status::Scratch);
    write_line(41, "parent scratch");
    open_unit(42, path("parent.log"), Status::New);
    write_line(42, "parent line");
    // The child inherits copies of units 41 and 42 together with any output still in their
    // buffers, and its descriptors share file positions with the parent's. Its exit must neither
    // write those buffers nor disturb the files.
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    rewind_unit(41);
    std::string line;
    ASSERT_TRUE(read_line(41, line));
    EXPECT_EQ(line, "parent scratch");
    close_unit(41);
    close_unit(42);
    // The line must be there exactly once. A child that flushed its inherited copy would have
    // written it a second time.
    EXPECT_EQ(slurp(path("parent.log")), "parent line\n");

    EXPECT_EXIT(
        {
            open_unit(40, scratch_dir.string(), Status::Scratch);
            write_line(40, "temporary");
            open_unit(6, out, Status::Replace);
            write_line(6, "report line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(scratch_dir));
    // The child never closed unit 6, so its line reaches the file through the work done at exit.
    EXPECT_EQ(slurp(out), "report line\n");
}

TEST_F(Units, StandardOutputUnitFollowsItsFile)
{
    // Units 0, 5 and 6 are connected without an open call.
    EXPECT_TRUE(is_open(0) && is_open(5) && is_open(6));
    const std::string file = path("job.out");
    ::testing::internal::CaptureStdout();
    write_line(6, "to stdout");
    open_unit(6, file, Status::Replace);
    write_line(6, "to the file");
    close_unit(6);
    write_line(6, "stdout again");
    // The capture sees just what has reached the descriptor, so text still held by the unit must
    // go out first.
    flush_unit(6);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout\nstdout again\n");
    EXPECT_EQ(slurp(file), "to the file\n");
    // Standard output cannot be positioned, and unit 5 does not take output. Both are reported as
    // errors instead of being ignored.
    EXPECT_THROW(rewind_unit(6), IoError);
    EXPECT_THROW(write_line(5, "x"), IoError);
}

TEST_F(Units, ReadOnlyFileIsReadableButNotWritable)
{
    const std::string file = path("library");
    spit(file, "basis\n");
    // Read permission for owner, group and others, and write permission for nobody.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // File permissions do not bind root, so the checks run in a child that
    // has given up the capabilities that override them. It keeps its user:
    // another user could not reach a test directory inside a 0700 home.
    EXPECT_EXIT(
        {
            if (!give_up_permission_override())
                std::_Exit(3);
            std::string failed;
            auto check = [&](bool ok, const char* what) {
                // Failures are gathered as text because an EXPECT inside the child would not be
                // counted by the parent. All checks run, so one run names each that failed.
                if (!ok)
                    failed += std::string(what) + "; ";
            };
            auto throws = [](const std::function<void()>& f) {
                try {
                    f();
                } catch (const IoError&) {
                    return true;
                }
                return false;
            };
            std::string line;
            check(try_open_unit(27, file, Status::Old), "open old");
            check(read_line(27, line) && line == "basis", "read");
            rewind_unit(27);
            check(throws([] { write_line(27, "x"); }), "write refused");
            check(throws([] { end_file(27); }), "end file refused");
            close_unit(27);
            check(try_open_unit(27, file, Status::Unknown), "open unknown");
            close_unit(27);
            check(!try_open_unit(27, file, Status::Replace), "replace refused");
            if (!failed.empty()) {
                // The parent judges the child by its exit code and shows its stderr when the code
                // is wrong. Code 1 means failed checks, 3 that the capabilities could not be
                // dropped.
                std::fputs(failed.c_str(), stderr);
                std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(file), "basis\n");
}

TEST_F(Units, FreeUnitSkipsOpenAndStandardUnits)
{
    open_unit(10, path("a"), Status::New);
    open_unit(11, path("b"), Status::New);
    open_unit(7, path("c"), Status::New);
    // The search goes upwards from its argument: 10 and 11 are open, so 12. From 5 it passes the
    // standard units 5 and 6 and the open 7 and gives 8, and from 0 it gives 1.
    EXPECT_EQ(free_unit(10), 12);
    EXPECT_EQ(free_unit(4), 4);
    EXPECT_EQ(free_unit(5), 8);
    EXPECT_EQ(free_unit(0), 1);
    close_unit(11);
    EXPECT_EQ(free_unit(10), 11);
}

TEST_F(Units, OperationsNeedAnOpenUnitOfTheRightKind)
{
    std::vector<std::byte> bytes;
    // Eight bytes, equal to the record length of the direct unit below, so a refusal comes from
    // the kind of unit and not from the size.
    std::array<std::byte, 8> record{};
    std::string line;
    // The order matters for the accepted calls: write_direct comes before read_direct so that
    // record 1 exists. Reads that meet the end of a file return false, which is no exception, so
    // they pass as accepted.
    const std::vector<std::pair<const char*, std::function<void(int)>>> operations = {
        {"read_line", [&](int u) { read_line(u, line); }},
        {"write_line", [&](int u) { write_line(u, "x"); }},
        {"write_record", [&](int u) { write_record(u, record); }},
        {"read_record", [&](int u) { read_record(u, bytes); }},
        {"read_record_head", [&](int u) { read_record_head(u, record); }},
        {"write_direct", [&](int u) { write_direct(u, 1, record); }},
        {"read_direct", [&](int u) { read_direct(u, 1, record); }},
        {"rewind", [&](int u) { rewind_unit(u); }},
        {"backspace", [&](int u) { backspace_unit(u); }},
        {"end_file", [&](int u) { end_file(u); }},
        {"flush", [&](int u) { flush_unit(u); }},
        {"unit_path", [&](int u) { unit_path(u); }},
    };
    // Which operations each kind of unit accepts.
    open_unit(41, path("formatted"), Status::New);
    open_unit(42, path("unformatted"), Status::New, Form::Unformatted);
    open_unit(43, path("direct"), Status::New, Form::Unformatted, Access::Direct, 8);
    struct Kind {
        int unit;
        std::set<std::string> allowed;
    };
    // Unit 44 is never opened and must refuse every operation. Direct access has no current
    // position, so unit 43 refuses rewind, backspace and end_file along with the sequential reads
    // and writes.
    const std::vector<Kind> kinds = {
        {44, {}},
        {41, {"read_line", "write_line", "rewind", "backspace", "end_file", "flush", "unit_path"}},
        {42, {"write_record", "read_record", "read_record_head", "rewind", "backspace", "end_file", "flush", "unit_path"}},
        {43, {"write_direct", "read_direct", "flush", "unit_path"}},
    };
    for (const Kind& kind : kinds)
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(fmt::format("unit {}, {}", kind.unit, name));
            if (kind.allowed.contains(name))
                EXPECT_NO_THROW(operation(kind.unit));
            else
                EXPECT_THROW(operation(kind.unit), IoError);
        }
    EXPECT_FALSE(is_open(44));
    EXPECT_NO_THROW(close_unit(44));
    // A negative unit number and a direct file with record length 0 are refused, and neither
    // attempt may leave a file behind.
    EXPECT_THROW(open_unit(-1, path("x")), IoError);
    EXPECT_THROW(open_unit(44, path("x"), Status::New, Form::Unformatted, Access::Direct, 0), IoError);
    EXPECT_FALSE(file_exists(path("x")));
}

// ---- direct access --------------------------------------------------------------------------

TEST_F(Units, DirectAccessRecordsInAnyOrderSurviveReopen)
{
    const std::string file = path("cphf");
    const std::int64_t recl = 24;
    // Turns doubles into record bytes. Fewer than three values make a record shorter than the 24
    // bytes of the file's record length.
    auto record = [](std::vector<double> values) {
        const auto raw = std::as_bytes(std::span(values));
        return std::vector<std::byte>(raw.begin(), raw.end());
    };
    auto read_values = [&](std::int64_t rec) -> std::optional<std::vector<double>> {
        // The -1.0 filling shows up wherever the read fails to store something, so zeros in a
        // result really come from the read.
        std::vector<double> values(3, -1.0);
        if (!read_direct(60, rec, std::as_writable_bytes(std::span(values))))
            return std::nullopt;
        return values;
    };

    open_unit(60, file, Status::Unknown, Form::Unformatted, Access::Direct, recl);
    // Record 3 covers bytes 48 to 71, so the file gets its full 72 bytes at once and records 1 and
    // 2 exist as a gap of zeros. Record 4 would start at 72, the end of the file, and reads as
    // nullopt.
    write_direct(60, 3, record({7, 8, 9}));
    write_direct(60, 1, record({1}));
    EXPECT_EQ(read_values(1), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(read_values(3), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(read_values(2), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(read_values(4), std::nullopt);
    close_unit(60);
    EXPECT_EQ(fs::file_size(file), 72u);

    open_unit(60, file, Status::Unknown, Form::Unformatted, Access::Direct, recl);
    EXPECT_EQ(read_values(3), (std::vector<double>{7, 8, 9}));
    // One value over a full record: the old 8 and 9 must give way to zeros instead of staying
    // behind the 5.
    write_direct(60, 3, record({5}));
    EXPECT_EQ(read_values(3), (std::vector<double>{5, 0, 0}));
    // Asking for fewer bytes than the record length is allowed and gives the beginning of the
    // record.
    std::array<std::byte, 8> one{};
    ASSERT_TRUE(read_direct(60, 1, one));
    EXPECT_EQ(std::bit_cast<double>(one), 1.0);

    // Four doubles are 32 bytes against a record length of 24. Record numbers start at 1, so 0 and
    // -1 are errors, and 2^62 records of 24 bytes lie beyond any 64-bit offset. That one must
    // throw instead of wrapping round to a valid position.
    EXPECT_THROW(write_direct(60, 1, record({1, 2, 3, 4})), IoError);
    EXPECT_THROW(write_direct(60, 0, record({1})), IoError);
    EXPECT_THROW(read_direct(60, -1, one), IoError);
    EXPECT_THROW(read_direct(60, std::int64_t{1} << 62, one), IoError);
    close_unit(60);
    EXPECT_EQ(fs::file_size(file), 72u);

    // A file that ends inside a record is damaged, not short of a record.
    spit(file, slurp(file) + "12345");
    open_unit(60, file, Status::Old, Form::Unformatted, Access::Direct, recl);
    EXPECT_THROW(read_values(4), IoError);
    EXPECT_EQ(read_values(5), std::nullopt);
}

// A short record reads as its data and zeros wherever it lands: in a new
// file (the file grows by whole records, the gap before it reads as zeros),
// over a whole record and over the torn end of a damaged file, whose stray
// bytes must not show through.
TEST_F(Units, ShortDirectRecordsReadAsZerosAfterTheirData)
{
    const std::string file = path("bins");
    const std::int64_t recl = 32;
    const auto bytes = [](std::vector<double> values) {
        const auto raw = std::as_bytes(std::span(values));
        return std::vector<std::byte>(raw.begin(), raw.end());
    };
    const auto read_values = [&](std::int64_t rec) {
        std::vector<double> values(4, -1.0);
        EXPECT_TRUE(read_direct(61, rec, std::as_writable_bytes(std::span(values)))) << rec;
        return values;
    };
    open_unit(61, file, Status::Replace, Form::Unformatted, Access::Direct, recl);
    // The 8 bytes of data land at 64, yet the file grows to the full 3 * 32 = 96 bytes.
    write_direct(61, 3, bytes({3}));
    EXPECT_EQ(fs::file_size(file), 96u);
    EXPECT_EQ(read_values(1), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(read_values(3), (std::vector<double>{3, 0, 0, 0}));
    // The full record comes first so that the short one after it has old values to clear.
    write_direct(61, 2, bytes({1, 2, 3, 4}));
    write_direct(61, 2, bytes({5}));
    EXPECT_EQ(read_values(2), (std::vector<double>{5, 0, 0, 0}));
    close_unit(61);

    // 20 stray bytes behind 96 leave record 4 torn. They are not zero, so any that survive the
    // next write can be seen.
    spit(file, slurp(file) + std::string(20, '\x7f'));
    open_unit(61, file, Status::Old, Form::Unformatted, Access::Direct, recl);
    // The value fills bytes 96 to 103. The stray bytes from 104 to 115 have to be overwritten with
    // zeros as well.
    write_direct(61, 4, bytes({6}));
    EXPECT_EQ(read_values(4), (std::vector<double>{6, 0, 0, 0}));
    // Record 6 starts at byte 160, so record 5 is skipped and must read as zeros. The file ends at
    // 6 * 32 = 192.
    write_direct(61, 6, bytes({7, 8}));
    EXPECT_EQ(read_values(5), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(read_values(6), (std::vector<double>{7, 8, 0, 0}));
    close_unit(61);
    EXPECT_EQ(fs::file_size(file), 192u);
}

} // namespace
