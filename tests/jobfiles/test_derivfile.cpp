// The property-derivative and axial-tensor files: layouts, the sections the
// readers report, the row order of the axial tensors, and files that end
// inside a section.
#include "jobfiles/derivfile.hpp"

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

// Binary mode puts exactly the bytes of text on disk, so cut or damaged files look as the test
// spelled them. The stream is a temporary that closes at the end of the statement, so the file is
// complete before a reader opens it.
void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a directory named after itself and makes it the working directory, so the
// relative names "water.deriv" and "water.aat" resolve there. The working directory belongs to the
// whole process, which is why TearDown must put it back.
class DerivFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_derivfile" / info->name();
        // A failed test leaves its directory behind, so a leftover from an earlier run is cleared
        // before the new one is made.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        // Step out of the directory before it is removed. After a failure it stays on disk, so the
        // files can be looked at.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // The working directory has already changed when this path is used, so ZAM_TEST_DATA has to be
    // an absolute path.
    fs::path golden(const char* name) const { return fs::path(ZAM_TEST_DATA) / name; }

    fs::path dir_;
    fs::path old_cwd_;
};

// The arrays of the golden files, column by column: D(k,m) = k + m/10 and
// P(k,m) = -(k + m/10) for one atom (n = 3).
std::vector<double> dipoles()
{
    // Column-major with 1-based k and m: D(2,3) sits at (3-1)*3 + 2-1 = 7 and is 2.3. The values
    // go through stod on their decimal text because k + m/10.0 may differ in the last bit, and the
    // tests compare with exact equality.
    std::vector<double> d(9);
    for (int m = 1; m <= 3; ++m)
        for (int k = 1; k <= 3; ++k)
            d[std::size_t((m - 1) * 3 + k - 1)] = std::stod(std::to_string(k) + "." + std::to_string(m));
    return d;
}

std::vector<double> polarizabilities()
{
    // Six columns of three rows in the same order as dipoles(): P(2,5) is element 4*3 + 1 = 13 and
    // holds -2.5.
    std::vector<double> p(18);
    for (int m = 1; m <= 6; ++m)
        for (int k = 1; k <= 3; ++k)
            p[std::size_t((m - 1) * 3 + k - 1)] = -std::stod(std::to_string(k) + "." + std::to_string(m));
    return p;
}

TEST_F(DerivFile, BothSectionsMatchGoldenAndReadBack)
{
    zam::WrDERIV(3, dipoles(), polarizabilities(), true, true, "");
    EXPECT_EQ(slurp("water.deriv"), slurp(golden("b2_one_atom.deriv")));

    // Zeros and false flags going in mean that the matches below can only come from what the
    // reader stores.
    std::vector<double> d(9, 0.0);
    std::vector<double> p(18, 0.0);
    bool with_d = false;
    bool with_p = false;
    zam::RdDERIV(3, d, p, with_d, with_p);
    EXPECT_TRUE(with_d);
    EXPECT_TRUE(with_p);
    EXPECT_EQ(d, dipoles());
    EXPECT_EQ(p, polarizabilities());
    // P(k,5), the yz component, is the middle value of the second line of k.
    EXPECT_EQ(p[4 * 3 + 1], -2.5);
}

TEST_F(DerivFile, SectionsReportedAsFound)
{
    // The write_ members choose what the writer puts out, the expect_ members what the reader must
    // then report.
    struct Case {
        const char* name;
        bool write_d;
        bool write_p;
        bool expect_d;
        bool expect_p;
    };
    const Case cases[] = {{"none", false, false, false, false},
                          {"dipoles only", true, false, true, false},
                          {"both", true, true, true, true}};
    for (const Case& c : cases) {
        zam::WrDERIV(3, dipoles(), polarizabilities(), c.write_d, c.write_p, "HF");
        // Both flags start true, so a false result shows that the reader clears the flag of a
        // section it does not find.
        bool with_d = true;
        bool with_p = true;
        std::vector<double> d(9), p(18);
        zam::RdDERIV(3, d, p, with_d, with_p);
        EXPECT_EQ(with_d, c.expect_d) << c.name;
        EXPECT_EQ(with_p, c.expect_p) << c.name;
    }
    // With both sections switched off, empty arrays are accepted although n is 3, and the file
    // shrinks to its end marker.
    zam::WrDERIV(3, {}, {}, false, false, "HF");
    EXPECT_EQ(slurp("water.deriv"), "$end\n");
}

TEST_F(DerivFile, DipoleHeadNamesTheMethodOfTheDipole)
{
    // The name rides on the dipole head behind two blanks; a head without
    // one (the layout before names) or with bytes no writer gives reads as
    // no name, and the numbers read the same either way.
    const std::string golden_text = slurp(golden("b2_one_atom.deriv"));
    struct Case {
        const char* name;
        std::string head;
        std::string expect;
    };
    const Case cases[] = {{"MP2", "$dipole derivatives  MP2 (relaxed)", "MP2 (relaxed)"},
                          {"unnamed", "$dipole derivatives", ""},
                          {"damaged", "$dipole derivatives  MP2\x01", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The substring starts at the newline of the golden file's first line, so only the head is
        // exchanged and the numbers stay byte for byte.
        spit("water.deriv", c.head + golden_text.substr(golden_text.find('\n')));
        std::vector<double> d(9), p(18);
        bool with_d = false, with_p = false;
        // A name left over from before the call must not survive: heads without a usable name have
        // to overwrite it with an empty string.
        std::string source = "stale";
        zam::RdDERIV(3, d, p, with_d, with_p, source);
        EXPECT_TRUE(with_d);
        EXPECT_TRUE(with_p);
        EXPECT_EQ(d, dipoles());
        EXPECT_EQ(source, c.expect);
    }
    // The polarizability array may be empty here because its section is switched off.
    zam::WrDERIV(3, dipoles(), {}, true, false, "MP2 (relaxed)");
    EXPECT_TRUE(slurp("water.deriv").starts_with("$dipole derivatives  MP2 (relaxed)\n"));
}

TEST_F(DerivFile, PolarizabilitiesAloneAndMissingFileGiveNothing)
{
    const std::string golden_text = slurp(golden("b2_one_atom.deriv"));
    // Dropping everything before the polarizability header leaves an intact section with no dipole
    // section ahead of it.
    spit("water.deriv", golden_text.substr(golden_text.find("$polarizability")));
    // The fill value 7.0 reveals any write into the array. The polarizabilities must stay unread,
    // since the reader reports them only behind a dipole section.
    std::vector<double> d(9, 7.0), p(18, 7.0);
    bool with_d = true;
    bool with_p = true;
    zam::RdDERIV(3, d, p, with_d, with_p);
    EXPECT_FALSE(with_d);
    EXPECT_FALSE(with_p);
    EXPECT_EQ(p, std::vector<double>(18, 7.0));

    fs::remove("water.deriv");
    // The call above cleared both flags, so they are raised again to show that a missing file
    // clears them too, without ending the run.
    with_d = with_p = true;
    zam::RdDERIV(3, d, p, with_d, with_p);
    EXPECT_FALSE(with_d);
    EXPECT_FALSE(with_p);
}

TEST_F(DerivFile, ReaderSkipsLinesBeforeTheHeader)
{
    // Even a line that starts with a dollar sign, such as $other, must not stop the search for the
    // dipole header.
    spit("water.deriv", "comment\n$other\n" + slurp(golden("b2_one_atom.deriv")));
    std::vector<double> d(9), p(18);
    bool with_d = false;
    bool with_p = false;
    zam::RdDERIV(3, d, p, with_d, with_p);
    EXPECT_TRUE(with_d && with_p);
    EXPECT_EQ(d, dipoles());
}

TEST_F(DerivFile, AxialTensorsMatchGoldenAndRowsFollowAtomLines)
{
    // T(i,j,a) = 0.aji, first index fastest.
    std::vector<double> t(18);
    // For a = 2, j = 1, i = 3 the element is 9 + 0 + 2 = 11 and its value is read from the text
    // "0.213", so the digits of each value name its own indices.
    for (int a = 1; a <= 2; ++a)
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
                t[std::size_t((a - 1) * 9 + (j - 1) * 3 + i - 1)] =
                    std::stod("0." + std::to_string(a) + std::to_string(j) + std::to_string(i));
    zam::WrAAT(2, t);
    EXPECT_EQ(slurp("water.aat"), slurp(golden("b2_two_atoms.aat")));

    std::vector<double> a(18, 0.0);
    bool found = false;
    // The writer is given the number of atoms, 2, while the reader is given the number of rows,
    // 3*2 = 6.
    zam::RdAAT(6, a, found);
    ASSERT_TRUE(found);
    // Row 4 is the first line of atom 2: A(4,i) = T(i,1,2).
    EXPECT_EQ(a[0 * 6 + 3], 0.211);
    EXPECT_EQ(a[1 * 6 + 3], 0.212);
    EXPECT_EQ(a[2 * 6 + 3], 0.213);
    // A(3(a-1)+j, i) = T(i,j,a) everywhere.
    for (int atom = 1; atom <= 2; ++atom)
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
                EXPECT_EQ(a[std::size_t((i - 1) * 6 + 3 * (atom - 1) + j - 1)],
                          t[std::size_t((atom - 1) * 9 + (j - 1) * 3 + i - 1)]);
}

TEST_F(DerivFile, AxialTensorsMissingFileOrHeader)
{
    // Two rows by three columns, filled with 1.0 so that the last check can show that neither call
    // touched the array.
    std::vector<double> a(6, 1.0);
    bool found = true;
    zam::RdAAT(2, a, found);
    EXPECT_FALSE(found);
    // The header lacks the final "s" of "$aa tensors", so a near match must count as not found.
    spit("water.aat", "$aa tensor\n$end\n");
    found = true;
    zam::RdAAT(2, a, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(a, std::vector<double>(6, 1.0));
}

TEST_F(DerivFile, SectionEndingEarlyIsFatal)
{
    const std::string golden_deriv = slurp(golden("b2_one_atom.deriv"));
    // The dipole section cut after two of its three lines, the next line
    // being the polarizability header.
    std::string cut = golden_deriv;
    // 3.1 is D(3,1), the first value of the third dipole line. The erase length includes that
    // line's newline, so no empty line is left behind.
    const std::size_t third = cut.find("              3.1");
    cut.erase(third, cut.find('\n', third) + 1 - third);
    spit("water.deriv", cut);
    std::vector<double> d(9), p(18);
    bool with_d = false;
    bool with_p = false;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test and the
    // parent's arrays and flags keep their values. The pattern wants the routine's name on one
    // line and the reason on the next.
    EXPECT_EXIT(zam::RdDERIV(3, d, p, with_d, with_p), testing::ExitedWithCode(zam::fatal_exit_status),
                "RdDERIV[^\n]*\n *Unexpected end of section on <deriv> file");

    // The polarizability section ends with the file.
    spit("water.deriv", golden_deriv.substr(0, golden_deriv.find("$end")));
    zam::RdDERIV(3, d, p, with_d, with_p);
    EXPECT_TRUE(with_d && with_p);
    // -3.4 is P(3,4), so this cut takes away the last line of values, P(3,4) to P(3,6), and the
    // section is short.
    spit("water.deriv", golden_deriv.substr(0, golden_deriv.find("             -3.4")));
    EXPECT_EXIT(zam::RdDERIV(3, d, p, with_d, with_p), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unexpected end of section on <deriv> file");

    // Ten leading blanks and one field of 20 characters whose last one is a letter: a number that
    // merely starts well must be refused, not read up to the letter.
    spit("water.aat", "$aa tensors\n          " "    1.0000000000000a\n");
    std::vector<double> a(6);
    bool found = false;
    EXPECT_EXIT(zam::RdAAT(2, a, found), testing::ExitedWithCode(zam::fatal_exit_status),
                "RdAAT[^\n]*\n *Unreadable number on <aat> file");
}

} // namespace
