// The gradient file: its layout, the reader's modes (keep or delete), its
// fixed-column reading, values beyond the F20.14 field, and the failures that
// end the run.
#include "jobfiles/gradfile.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

// Binary mode keeps the text byte for byte, which the comparisons with slurp rely on. The file is
// closed when the statement ends.
void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Each test runs in a directory of its own on the job "water".
class GradFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_gradfile" / info->name();
        // Clears what a failed earlier run kept, so a test that expects no file really starts
        // without one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        // The directory can be removed only after the process has left it. It is kept when the
        // test failed.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// Three atoms with x, y and z in turn. No value has more than 14 decimals, so the F20.14 text
// gives back the same doubles and the tests can compare exactly.
const std::vector<double> water_gradient{0.0,          0.0, -0.01234567890123, 0.00456789012345, 0.0,
                                         0.00617283945062, -0.00456789012345, 0.0, 0.00617283945061};

TEST_F(GradFile, WriterMatchesGoldenLayout)
{
    zam::WrGRAD(3, water_gradient);
    EXPECT_EQ(slurp("water.grad"), slurp(fs::path(ZAM_TEST_DATA) / "b2_water.grad"));
}

TEST_F(GradFile, NoAtomsGiveHeaderAndEndOnly)
{
    // Zero atoms with an empty array is valid input for both the writer and the reader.
    zam::WrGRAD(0, {});
    EXPECT_EQ(slurp("water.grad"), "$gradient\n$end\n");
    std::vector<double> none;
    zam::RdGRAD(0, none, "save");
    EXPECT_TRUE(fs::exists("water.grad"));
}

TEST_F(GradFile, WriterReplacesOldContent)
{
    // The old content is 501 bytes, longer than the new file, so leftovers would show behind $end
    // if the writer did not cut the file.
    spit("water.grad", std::string(500, 'x') + "\n");
    zam::WrGRAD(3, water_gradient);
    EXPECT_EQ(slurp("water.grad"), slurp(fs::path(ZAM_TEST_DATA) / "b2_water.grad"));
}

TEST_F(GradFile, SaveReadsValuesAndLeavesFileByteIdentical)
{
    // The test works on a copy, so the golden file itself is never at risk from the reader.
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "b2_water.grad", "water.grad");
    const std::string before = slurp("water.grad");
    std::vector<double> gradient(9, 99.0);
    zam::RdGRAD(3, gradient, "save");
    // 14-decimal values read back as the doubles of the same decimal text.
    EXPECT_EQ(gradient, water_gradient);
    EXPECT_EQ(slurp("water.grad"), before);
}

TEST_F(GradFile, OnlyDeleDeletesInAnyCase)
{
    struct Case {
        const char* mode;
        bool deleted;
    };
    // The first four letters decide, in upper or lower case: "delete" begins with "dele" and
    // deletes, while "del" is too short and keeps the file.
    const Case cases[] = {{"save", false}, {"keep", false}, {"SAVE", false}, {"Keep", false},
                          {"dele", true},  {"DELE", true},  {"Dele", true},  {"delete", true},
                          {"del", false},  {"", false},     {"xyz ", false}};
    for (const Case& c : cases) {
        // Modes that keep the file leave it for the next case, so the copy must be allowed to
        // overwrite.
        fs::copy_file(fs::path(ZAM_TEST_DATA) / "b2_water.grad", "water.grad", fs::copy_options::overwrite_existing);
        std::vector<double> gradient(9);
        zam::RdGRAD(3, gradient, c.mode);
        EXPECT_EQ(!fs::exists("water.grad"), c.deleted) << "mode '" << c.mode << "'";
        EXPECT_EQ(gradient, water_gradient) << "mode '" << c.mode << "'";
    }
}

TEST_F(GradFile, ReaderTakesFirstSectionAndAnyDollarLineAsEnd)
{
    // The lines before $gradient are skipped and $anything closes the section, so the 9.0 of the
    // second section must not be read. The lone 2 in its field counts as 2 * 10^-14.
    spit("water.grad", "junk line\n$other\n$gradient\n"
                       "          " "    1.00000000000000" "                   2" "   -3.5              \n"
                       "$anything\n$gradient\n          " "    9.00000000000000\n$end\n");
    std::vector<double> gradient(3);
    zam::RdGRAD(1, gradient, "keep");
    // A field without a decimal point carries 14 implied decimals; the blanks
    // of a field do not count.
    EXPECT_EQ(gradient, (std::vector<double>{1.0, 2.0e-14, -3.5}));
}

TEST_F(GradFile, ValuesBeyondTheFixedFieldKeepTheirValue)
{
    // 123456.789012345 with 14 decimals needs 21 characters, one more than the field, so the
    // writer has to use another form instead of filling the field with asterisks.
    const std::vector<double> big{123456.789012345, -12345.6789, 1.0e-20, -9.87654321e12, 99999.99999999999, -0.5};
    zam::WrGRAD(2, big);
    const std::string text = slurp("water.grad");
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    std::ifstream in("water.grad");
    std::string line;
    // Skips the header, since only atom lines have the full width of 10 + 3*20 = 70 characters.
    std::getline(in, line);
    while (std::getline(in, line) && line != "$end")
        EXPECT_EQ(line.size(), 70u) << line;

    std::vector<double> back(6);
    zam::RdGRAD(2, back, "save");
    // The relative part of the tolerance covers digits lost on large values. The absolute 1e-14
    // covers 1.0e-20, which 14 decimals cannot show.
    for (std::size_t k = 0; k < big.size(); ++k)
        EXPECT_NEAR(back[k], big[k], 1e-12 * std::abs(big[k]) + 1e-14) << k;
}

TEST_F(GradFile, FailuresEndTheRunAndKeepTheFile)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: no file
        std::int64_t natoms;
        const char* message;
    };
    const std::string atom = std::string(10, ' ') + "    1.00000000000000    2.00000000000000    3.00000000000000\n";
    // Read with natoms = 1, this has a second atom line where $end is due, hence the message about
    // the missing marker.
    const std::string two_atoms = "$gradient\n" + atom + atom + "$end\n";
    const std::string short_section = "$gradient\n" + atom + "$end\n";
    const std::string no_end = "$gradient\n" + atom;
    const std::string bad_number = "$gradient\n          " "    1.0000000x000000\n$end\n";
    // The table stores bare pointers from c_str(), so the strings above must outlive it.
    const Case cases[] = {
        {"missing", nullptr, 1, "Unable to find <grad> file!"},
        {"no header", "$grad\n$gradien\n$end\n", 1, "No \\$gradient section found on <grad> file!"},
        {"more lines than atoms", two_atoms.c_str(), 1,
         "No End-Of-File marker \\(\\$end\\) found on <grad> file"},
        {"file ends after atoms", no_end.c_str(), 1, "No End-Of-File marker \\(\\$end\\) found on <grad> file"},
        {"fewer lines than atoms", short_section.c_str(), 2, "Too few atoms on <grad> file"},
        {"not a number", bad_number.c_str(), 1, "Unreadable gradient on <grad> file"},
    };
    for (const Case& c : cases) {
        // Removing the file each time is what makes the "missing" case find none.
        fs::remove("water.grad");
        if (c.text)
            spit("water.grad", c.text);
        std::vector<double> gradient(6);
        // The mode is "dele" on purpose: a read that fails must not delete the file, which the
        // comparison below confirms.
        EXPECT_EXIT(zam::RdGRAD(c.natoms, gradient, "dele"), testing::ExitedWithCode(zam::fatal_exit_status),
                    std::string("File IO routine <RdGRAD>[^\n]*\n *") + c.message)
            << c.name;
        if (c.text) {
            EXPECT_EQ(slurp("water.grad"), c.text) << c.name;
        }
    }
}

TEST_F(GradFile, ArrayShorterThanAtomsIsFatal)
{
    // Two atoms need six values and five are given. The length is checked before the file is
    // created.
    std::vector<double> gradient(5);
    EXPECT_EXIT(zam::WrGRAD(2, gradient), testing::ExitedWithCode(zam::fatal_exit_status), "WrGRAD");
    EXPECT_FALSE(fs::exists("water.grad"));
}

} // namespace
