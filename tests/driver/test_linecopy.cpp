// The line copy rule of the deck copies and the echo: length limit, a final
// carriage return, tabs, trailing blanks.
#include "driver/linecopy.hpp"

#include "core/units.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Table cases feed a raw line to clean_line and compare the result with the expected text, while a
// separate test sends a small file through copyunit, which must apply the same cleaning to each
// line it copies.
struct LineCase {
    std::string raw;
    std::string clean;
};

// GoogleTest finds this by argument-dependent lookup; cutting at 20 characters keeps the
// 300-column cases from flooding the test output.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.clean.substr(0, 20);
}

class CleanLine : public testing::TestWithParam<LineCase> {};

TEST_P(CleanLine, Rule)
{
    EXPECT_EQ(zam::clean_line(GetParam().raw), GetParam().clean);
}

// In the first long case 299 + 2 = 301 characters are cut to 300, so "b" stays and "c" goes.
INSTANTIATE_TEST_SUITE_P(Lines, CleanLine,
                         testing::Values(LineCase{"geom", "geom"},
                                         LineCase{"geom\r", "geom"},
                                         LineCase{"geom  \r   ", "geom"},
                                         // Only a carriage return at the end goes.
                                         LineCase{"ge\rom", "ge\rom"},
                                         LineCase{"\tgeom\tfile=x\t", " geom file=x"},
                                         LineCase{"   ", ""},
                                         LineCase{"\r", ""},
                                         LineCase{"", ""},
                                         LineCase{std::string(299, 'a') + "bc", std::string(299, 'a') + "b"},
                                         // The cut comes first: a carriage return
                                         // beyond column 300 is not seen.
                                         LineCase{std::string(299, 'a') + " \r", std::string(299, 'a')}));

TEST(CopyUnit, CopiesFromThePositionToTheEnd)
{
    namespace fs = std::filesystem;
    const char* base = std::getenv("ZAM_TEST_TMP");
    const fs::path dir = fs::path(base ? base : testing::TempDir()) / "driver" / "copyunit";
    fs::create_directories(dir);
    {
        // The inner scope closes the stream, so the text is on disk before unit 40 opens it;
        // binary mode keeps "\r\n" as written.
        std::ofstream source(dir / "source.txt", std::ios::binary | std::ios::trunc);
        source << "skipped\nfirst\t line \r\n\n  last";
    }
    zam::io::open_unit(40, (dir / "source.txt").string(), zam::io::Status::Old);
    zam::io::open_unit(41, (dir / "copy.txt").string(), zam::io::Status::Replace);
    std::string line;
    // Moves unit 40 past "skipped", which must then be absent from the copy.
    ASSERT_TRUE(zam::io::read_line(40, line));
    zam::copyunit(40, 41);
    zam::io::close_unit(40);
    // Closed before the copy is read back, so that no output is still buffered.
    zam::io::close_unit(41);
    std::ifstream copy(dir / "copy.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()};
    // The tab becomes one blank beside the existing one, the empty line survives, and "  last"
    // keeps its leading blanks and gains the newline the source lacked.
    EXPECT_EQ(text, "first  line\n\n  last\n");
}

} // namespace
