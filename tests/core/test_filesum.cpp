// Checksum files of the binary files kept between runs: a file is taken back
// only as it was written, and any change to it (a flipped bit, a byte more
// or less, another file put in its place, the checksum file lost or left
// from another file) is a fatal error naming the file.
#include "core/filesum.hpp"

#include "core/errors.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not as an error, so a caller that
    // needs the file to exist has to check that itself.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& bytes)
{
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the next call opens it. Truncating matters when the new content is shorter than the
    // old.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// 3 MiB and 5 bytes: more than one read buffer, and a tail shorter than a word.
std::string sample()
{
    std::string bytes((std::size_t(3) << 20) + 5, '\0');
    // The fixed start value makes every call return the same bytes. The unsigned product wraps
    // modulo 2^32, and the top byte is used because the low bits of such a generator repeat after
    // short periods.
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

TEST(FileSum, FnvOfASmallFileMatchesItsDefinition)
{
    // 0x0807060504030201 as one word, then the tail byte 9, then the length.
    const std::string path = zamtest::scratch_path("core_filesum", "words.bin", true);
    put(path, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    std::uint64_t h = 14695981039346656037ull;
    // The first byte of the file is the lowest byte of the word. The length goes in last because a
    // tail of 09 and a tail of 09 00 are both the number 9, and only the length tells them apart.
    for (const std::uint64_t part : {0x0807060504030201ull, 0x09ull, 9ull})
        h = (h ^ part) * 1099511628211ull;
    std::uint64_t sum = 0;
    std::int64_t size = 0;
    ASSERT_TRUE(zam::file_checksum(path, sum, size));
    EXPECT_EQ(size, 9);
    EXPECT_EQ(sum, h);
}

TEST(FileSum, IntactFileIsTaken)
{
    const std::string path = zamtest::scratch_path("core_filesum", "intact.bin", true);
    put(path, sample());
    zam::write_checksum("test", path);
    EXPECT_TRUE(fs::exists(zam::checksum_path(path)));
    // Returning at all is the pass here: a mismatch ends the process.
    zam::check_checksum("test", path, "run without it");
    // Several files in one checksum file, an empty one among them.
    const std::string empty = zamtest::scratch_path("core_filesum", "intact_empty.bin", true);
    put(empty, "");
    const std::string set = zamtest::scratch_path("core_filesum", "set.sum", true);
    const std::array<std::string, 2> files{path, empty};
    zam::write_checksums("test", set, files);
    zam::check_checksum("test", set, path, "run without it");
    zam::check_checksum("test", set, empty, "run without it");
    zam::remove_checksum(path);
    EXPECT_FALSE(fs::exists(zam::checksum_path(path)));
}

struct DamageCase {
    const char* name;
    // Runs after the checksum is written and changes either the file at the path or its checksum
    // file.
    std::function<void(const std::string& path)> damage;
    const char* message;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileSumDeathTest : public testing::TestWithParam<DamageCase> {};

TEST_P(FileSumDeathTest, ChangedFileIsFatalNamingIt)
{
    const std::string path = zamtest::scratch_path("core_filesum", std::string(GetParam().name) + ".bin", true);
    const std::string bytes = sample();
    put(path, bytes);
    zam::write_checksum("test", path);
    // The damage must follow write_checksum, or the checksum would describe the damaged bytes and
    // match them.
    GetParam().damage(path);
    const std::string damaged = contents(path);
    // The check runs in a child process, whose exit status and error output are compared. (.|\n)*
    // lets the pattern cross line breaks, and the path is quoted because its dots would otherwise
    // match any character.
    EXPECT_EXIT(zam::check_checksum("POLNUM", path, "run without it"),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*" + zamtest::regex_quote(path) + " " + GetParam().message + "(.|\n)*run without it");
    // A failed check must leave the damaged file as it was found.
    EXPECT_EQ(contents(path), damaged);
}

std::string flipped(std::string bytes, std::size_t at, char bit)
{
    bytes[at] = char(bytes[at] ^ bit);
    return bytes;
}

// Offset 1000003 is byte 3 of word 125000, inside the whole words. Offset (3 << 20) + 4 = 3145732
// is the last byte of the 3145733. The case name also becomes the file name and the test name, so
// it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Damages, FileSumDeathTest,
    testing::Values(
        DamageCase{"bit_in_a_word", [](const std::string& p) { put(p, flipped(contents(p), 1000003, 0x04)); },
                   "is damaged"},
        DamageCase{"bit_in_the_tail", [](const std::string& p) { put(p, flipped(contents(p), (3u << 20) + 4, 0x80)); },
                   "is damaged"},
        DamageCase{"two_words_swapped",
                   [](const std::string& p) {
                       std::string b = contents(p);
                       // Exchanges the first two 8-byte words. Size and set of words stay the
                       // same, so a sum that ignores order would miss it.
                       std::swap_ranges(b.begin(), b.begin() + 8, b.begin() + 8);
                       put(p, b);
                   },
                   "is damaged"},
        DamageCase{"cut_short", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 1); }, "is damaged"},
        DamageCase{"zeros_appended",
                   [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(8, '\0'); },
                   "is damaged"},
        DamageCase{"checksum_file_lost", [](const std::string& p) { fs::remove(zam::checksum_path(p)); },
                   "carries no checksum"},
        DamageCase{"checksum_file_of_another_file",
                   [](const std::string& p) {
                       // The size equals that of sample(), so the line has to be turned down by
                       // its name, and the message is the one for a missing checksum, not for
                       // damage.
                       put(zam::checksum_path(p), "other.bin 3145733 0123456789abcdef\n");
                   },
                   "carries no checksum"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSumEmptyDeathTest, EmptyFileNeedsALineUnlessAllowed)
{
    const std::string path = zamtest::scratch_path("core_filesum", "empty.bin", true);
    put(path, "");
    const std::string set = zamtest::scratch_path("core_filesum", "none.sum", true);
    // Nothing here writes the set file. With the last argument true an empty file passes without a
    // line; the same call without it is fatal.
    zam::check_checksum("test", set, path, "run without it", true);
    EXPECT_EXIT(zam::check_checksum("test", set, path, "run without it"),
                testing::ExitedWithCode(zam::fatal_exit_status), "carries no checksum");
}

} // namespace
