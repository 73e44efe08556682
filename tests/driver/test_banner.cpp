// Type lines of the program file: the description read from an ELF header,
// its word size, and the breaking of a long description into 58-character
// pieces after the last comma.
#include "driver/banner.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The label is 14 characters wide and so is the indent, so continuation lines start in the same
// column as the description text.
const std::string label = " Type       : ";
const std::string indent(14, ' ');

// `lines` holds the expected output in order, each with its label or indent; an empty list means
// nothing is printed.
struct BreakCase {
    std::string description;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup. Thirty characters are enough to tell the
// long cases apart in a failure report.
void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.description.substr(0, 30);
}

class TypeLines : public testing::TestWithParam<BreakCase> {};

TEST_P(TypeLines, BreakAfterTheLastCommaOfAFullPiece)
{
    EXPECT_EQ(zam::type_lines(GetParam().description), GetParam().lines);
}

// In the second case the comma after (SYSV) is character 56, so the first line holds 56 characters
// and the two after it, " d", move to the next line. The 118 characters without a comma split as
// 58 + 58 + 2.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, TypeLines,
    testing::Values(
        BreakCase{"ELF 32-bit LSB executable, Intel 80386", {label + "ELF 32-bit LSB executable, Intel 80386"}},
        // The last comma of the first 58 characters ends the first line; the
        // rest, with its leading blank, starts the next.
        BreakCase{"ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), dynamically linked",
                  {label + "ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV),", indent + " dynamically linked"}},
        // Without a comma a full piece of 58 characters is printed as it is.
        BreakCase{std::string(58, 'a') + std::string(60, 'b'),
                  {label + std::string(58, 'a'), indent + std::string(58, 'b'), indent + "bb"}},
        // Exactly 58 characters need no second line.
        BreakCase{std::string(57, 'a') + ",", {label + std::string(57, 'a') + ","}},
        // Only the text after the last colon counts.
        BreakCase{"/opt/zam: data: ELF 64-bit LSB core file", {label + " ELF 64-bit LSB core file"}},
        BreakCase{"/opt/zam:", {}}));

struct SizeCase {
    std::string description;
    std::int32_t bits;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.description;
}

class WordSize : public testing::TestWithParam<SizeCase> {};

TEST_P(WordSize, TwoDigitsBeforeBit)
{
    EXPECT_EQ(zam::word_size(GetParam().description), GetParam().bits);
}

// The digits must stand directly before "-bit", in either letter case: "PE32 EXECUTABLE 16-BIT"
// gives 16, not 32. Anything without two digits there gives 0, including text too short to hold
// them.
INSTANTIATE_TEST_SUITE_P(Descriptions, WordSize,
                         testing::Values(SizeCase{"ELF 32-bit LSB executable", 32},
                                         SizeCase{"ELF 64-bit LSB pie executable", 64},
                                         SizeCase{"PE32 EXECUTABLE 16-BIT", 16},
                                         SizeCase{"-bit at the start", 0}, SizeCase{"x-bit", 0},
                                         SizeCase{"ASCII text", 0}, SizeCase{"ab-bit", 0}));

// A minimal ELF file header (and program headers) of either class.
std::vector<unsigned char> elf_header(bool wide, bool little, std::uint16_t type, std::uint16_t machine,
                                      std::vector<std::uint32_t> segment_types)
{
    std::vector<unsigned char> bytes(wide ? 64 : 52, 0);
    // Byte i of the value, lowest first, goes to offset i in a little-endian file and to count - 1
    // - i in a big-endian one: put(18, 22, 2) in big-endian order leaves 0 at 18 and 22 at 19. The
    // bytes must already exist, as nothing here grows the vector.
    const auto put = [&](std::size_t at, std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes[at + static_cast<std::size_t>(little ? i : count - 1 - i)] =
                static_cast<unsigned char>(value >> (8 * i));
    };
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = wide ? 2 : 1;
    bytes[5] = little ? 1 : 2;
    // Identification version 1. Byte 7, the OS ABI, stays 0, which is System V, hence the "(SYSV)"
    // in the expected texts.
    bytes[6] = 1;
    put(16, type, 2);
    put(18, machine, 2);
    const std::size_t phentsize = wide ? 56 : 32;
    // Taken before the loop below grows the vector, so the program header table starts right
    // behind the file header.
    const std::size_t phoff = bytes.size();
    if (wide)
        put(32, phoff, 8);
    else
        put(28, phoff, 4);
    put(wide ? 54 : 42, phentsize, 2);
    put(wide ? 56 : 44, segment_types.size(), 2);
    // The type is the first 4-byte field of a program header in both classes; the rest of each
    // entry stays zero. Four segments in a 64-bit file give 64 + 4 * 56 = 288 bytes.
    for (const std::uint32_t kind : segment_types) {
        const std::size_t at = bytes.size();
        bytes.resize(at + phentsize, 0);
        put(at, kind, 4);
    }
    return bytes;
}

std::vector<unsigned char> with_byte(std::vector<unsigned char> bytes, std::size_t at, unsigned char value)
{
    bytes.at(at) = value;
    return bytes;
}

// The stream is closed on return, so the bytes are on file before the caller opens the path. An
// earlier file of the same name is overwritten.
fs::path write_file(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const char* base = std::getenv("ZAM_TEST_TMP");
    const fs::path dir = fs::path(base ? base : testing::TempDir()) / "driver" / "banner";
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir / name;
}

// `name` is both the file name and the test name, so it must be unique and made of letters, digits
// or underscores. An empty `description` means the file is not recognised.
struct ElfCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::optional<std::string> description;
};

void PrintTo(const ElfCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramFile : public testing::TestWithParam<ElfCase> {};

TEST_P(ProgramFile, Description)
{
    const ElfCase& c = GetParam();
    EXPECT_EQ(zam::describe_program_file(write_file(c.name, c.bytes).string()), c.description);
}

// Type 3 with an interpreter segment (3) is a pie executable, without one a shared object. A
// dynamic segment (2) makes it dynamically linked; the relocatable file gets no linkage phrase.
INSTANTIATE_TEST_SUITE_P(
    Headers, ProgramFile,
    testing::Values(
        ElfCase{"static32", elf_header(false, true, 2, 3, {1}),
                "ELF 32-bit LSB executable, Intel 80386, version 1 (SYSV), statically linked"},
        ElfCase{"pie64", elf_header(true, true, 3, 62, {6, 3, 1, 2}),
                "ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), dynamically linked"},
        ElfCase{"library64", elf_header(true, true, 3, 183, {1, 2}),
                "ELF 64-bit LSB shared object, ARM aarch64, version 1 (SYSV), dynamically linked"},
        ElfCase{"bigendian", elf_header(true, false, 1, 22, {}), "ELF 64-bit MSB relocatable, IBM S/390, version 1 (SYSV)"},
        ElfCase{"text", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, std::nullopt},
        ElfCase{"truncated", {0x7f, 'E', 'L', 'F', 2, 1, 1}, std::nullopt},
        ElfCase{"badclass", with_byte(elf_header(true, true, 2, 62, {}), 4, 3), std::nullopt}),
    [](const testing::TestParamInfo<ElfCase>& info) { return info.param.name; });

TEST(ProgramFileOfThisProcess, IsDescribed)
{
    // The running test binary is the input here, so the expected size follows the build: 8-byte
    // pointers give 64.
    const auto description = zam::program_file_type();
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(zam::word_size(*description), static_cast<std::int32_t>(8 * sizeof(void*)));
}

TEST(ProgramFileMissing, HasNoDescription)
{
    EXPECT_FALSE(zam::describe_program_file("/nonexistent/zam").has_value());
}

} // namespace
