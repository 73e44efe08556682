// Text helpers and the job-name area: the job name from input file names,
// fixed-length text edits, and the comment-free copy of a deck checked
// against a golden pair of files.
#include "core/text.hpp"

#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch directory of its own for each test.
fs::path scratch_dir()
{
    const char* root = std::getenv("ZAM_TEST_TMP");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "text" /
                   (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(Text, BasenameStripsTheLastExtensionOfTheFilePart)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mol.inp", "mol"},
        {"   mol.inp   ", "mol"},
        {"mol.b.inp", "mol.b"},
        {"mol", "mol"},
        {"dir.d/mol", "dir.d/mol"},  // the dot belongs to the directory
        {"dir/mol.inp", "dir/mol"},  // job files go beside the input file
        {"/scr/run.1/h2o.inp", "/scr/run.1/h2o"},
        {"a b.inp", "a b"},
        {"mol.", "mol"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(zam::Basename(path), name) << "path '" << path << "'";
}

// Only the first 256 characters of the trimmed path count.
TEST(Text, BasenameOfALongPath)
{
    const std::string stem(254, 'm');
    EXPECT_EQ(zam::Basename(stem + ".inp"), stem);
    // The extension lies behind the cut: nothing is stripped.
    EXPECT_EQ(zam::Basename(std::string(256, 'q') + ".inp"), std::string(256, 'q'));
    EXPECT_EQ(zam::Basename(std::string(300, 'q')), std::string(256, 'q'));
}

TEST(TextDeathTest, BasenameWithoutAFileName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"dir/", "Empty basename: dir/ *\n"},
        {"", "Empty basename: *\n"},
        {"    ", "Empty basename: *\n"},
        // A bare extension would give the hidden job files ".out", ".control".
        {".inp", "Empty basename: \\.inp *\n"},
        {"dir/.inp", "Empty basename: dir/\\.inp *\n"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(zam::Basename(path), testing::ExitedWithCode(1), "in Basename \\*\\*(.|\n)*" + message);
    }
}

TEST(Text, Nblen)
{
    EXPECT_EQ(zam::nblen("ab  ", 4), 2);
    EXPECT_EQ(zam::nblen("    ", 4), 0);
    EXPECT_EQ(zam::nblen("abcd", 0), 0);
    EXPECT_EQ(zam::nblen("abcd", -2), 0);
    EXPECT_EQ(zam::nblen("a b c", 3), 3);
    EXPECT_EQ(zam::nblen(" x  y", 4), 2);  // only the first n characters count
    EXPECT_EQ(zam::nblen2("ab  ", 4), 2);
}

TEST(Text, Leftjust)
{
    std::string text = "  ab c d";
    EXPECT_EQ(zam::leftjust(text, 7), 5);
    // The moved part, then the old characters behind it; character 8 untouched.
    EXPECT_EQ(text, "ab c c d");

    text = "   ";
    EXPECT_EQ(zam::leftjust(text, 3), 0);
    EXPECT_EQ(text, "   ");
    text = "abc";
    EXPECT_EQ(zam::leftjust(text, 3), 3);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(zam::leftjust(text, 0), 0);
}

TEST(Text, Dirpart)
{
    std::string path = "/scr/run/x.dat";
    zam::dirpart(path, 14);
    EXPECT_EQ(path, "/scr/run/     ");
    path = "x.dat";
    zam::dirpart(path, 5);
    EXPECT_EQ(path, "     ");
    path = "a/b/c";
    zam::dirpart(path, 3);  // from character 3 backwards only
    EXPECT_EQ(path, "a/ /c");
}

TEST(Text, CaseConversionAndBlanking)
{
    // Bytes outside A-Z / a-z, including those of a UTF-8 letter, pass unchanged.
    std::string text = "Mol-2_xyz \xc3\xa9Q";
    zam::upcase(text, 100);
    EXPECT_EQ(text, "MOL-2_XYZ \xc3\xa9Q");
    zam::lowcase(text, 3);
    EXPECT_EQ(text, "mol-2_XYZ \xc3\xa9Q");
    zam::lowcase2(text, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(text, "mol-2_xyz \xc3\xa9q");
    zam::blankstr(text, 4);
    EXPECT_EQ(text, "    2_xyz \xc3\xa9q");
    zam::upcase(text, 0);
    EXPECT_EQ(text, "    2_xyz \xc3\xa9q");
}

TEST(Text, Joinstr)
{
    struct Case {
        std::string a;
        std::int64_t maximum;
        std::string b;
        std::int64_t nb;
        std::size_t field;
        std::string result;
        std::int64_t length;
    };
    const std::vector<Case> cases{
        {"  job", 8, ".control", 8, 16, "job.cont        ", 8},
        {"job", 16, ".control", 8, 16, "job.control     ", 11},
        {"job", 16, ".control", 4, 16, "job.con         ", 7},
        {"longname", 6, ".x", 2, 10, "longname  ", 8},  // no room: nothing appended
        {"job", 3, ".x", 2, 8, "job     ", 3},
        {"", 8, "abc", 3, 8, "abc     ", 3},
        {"job", 20, ".x", 5, 8, "job.x   ", 5},  // b is blank-padded, the field caps maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        std::string result(c.field, '#');
        EXPECT_EQ(zam::joinstr(c.a, c.maximum, c.b, c.nb, result), c.length);
        EXPECT_EQ(result, c.result);
    }
}

TEST(Text, JobNameArea)
{
    zam::setjobnam("dir/mol");
    EXPECT_EQ(zam::jobnam().length, 7);
    EXPECT_EQ(zam::jobnam().name.size(), 256U);
    EXPECT_EQ(zam::jobfile(".control"), "dir/mol.control");

    // A name typed with a shorter length, as a caller may set it.
    zam::jobnam().length = 3;
    EXPECT_EQ(zam::jobfile(".zmb"), "dir.zmb");
    zam::jobnam().length = -1;
    EXPECT_EQ(zam::jobfile(".fld"), ".fld");

    zam::setjobnam(std::string(300, 'j'));
    EXPECT_EQ(zam::jobnam().length, 256);
    EXPECT_EQ(zam::jobfile(".mos"), std::string(256, 'j') + ".mos");
}

// Golden pair made by hand from the comment rules: comment lines dropped,
// unquoted "!" tails and trailing blanks removed, quotes kept, lines cut at
// 300 characters, one empty line at the end.
TEST(Text, EchoinpGoldenPair)
{
    const fs::path dir = scratch_dir();
    const fs::path out = dir / "echo.out";
    zam::io::open_unit(21, std::string(ZAM_TEST_DATA) + "/text_echoinp.inp", zam::io::Status::Old);
    zam::io::open_unit(22, out.string(), zam::io::Status::Replace);
    zam::echoinp(21, 22);
    // Neither unit is rewound or closed: the input stays at its end.
    std::string line;
    EXPECT_FALSE(zam::io::read_line(21, line));
    zam::io::write_line(22, "after");
    zam::io::close_unit(21);
    zam::io::close_unit(22);
    EXPECT_EQ(slurp(out), slurp(std::string(ZAM_TEST_DATA) + "/text_echoinp.out") + "after\n");
}

TEST(Text, EchoinpFromTheCurrentLine)
{
    const fs::path dir = scratch_dir();
    {
        std::ofstream deck(dir / "deck.inp");
        deck << "titl skipped\ngeom  ! c\nstop\n";
    }
    zam::io::open_unit(21, (dir / "deck.inp").string(), zam::io::Status::Old);
    zam::io::open_unit(22, (dir / "echo.out").string(), zam::io::Status::Replace);
    std::string line;
    ASSERT_TRUE(zam::io::read_line(21, line));
    zam::echoinp(21, 22);
    zam::echoline("basi ! x 'y'", 100, 22);
    zam::echoline("?cpu", 4, 22);
    zam::echoline("scf !", 3, 22);
    zam::io::close_unit(21);
    zam::io::close_unit(22);
    EXPECT_EQ(slurp(dir / "echo.out"), "geom\nstop\n\nbasi\nscf\n");
}

} // namespace
