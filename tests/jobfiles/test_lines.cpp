// Single-line records of <job>.control: the column layout of every writer,
// round trips through the readers, placement and whole-key matching, and the
// values that cannot be written readably.
#include "jobfiles/lines.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

// The fixture opens and closes this same unit number, and the calls under test are handed it, so
// one control file is in play at a time.
constexpr int unit = 1;

using zamtest::slurp;

// Gives each test an empty directory of its own and makes it the current one, so that the relative
// name water.control resolves there. A test plants the file with open(), calls writers or readers
// on the unit, and compares the bytes through contents().
class ControlLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps the directories of this suite apart. Clearing the directory first
        // matters because a failed test leaves its files behind, and they would otherwise be found
        // by the next run.
        dir_ = fs::path(root ? root : "/tmp") / "b1_lines" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Has to be taken before the directory changes, since TearDown() goes back to it before
        // deleting the test's directory.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        // The order counts: the unit lets go of the file and the process leaves the directory
        // before the directory is removed.
        zam::io::close_unit(unit);
        fs::current_path(old_cwd_);
        // A failed test keeps its directory, so the control file it produced can be looked at.
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // Replaces the whole control file with the given text and connects the unit to it. It may be
    // called repeatedly in one test, as the loops over cases do.
    void open(const std::string& text)
    {
        // The unit may still be connected to the text of an earlier call, so it is closed before
        // the file is overwritten.
        zam::io::close_unit(unit);
        // The stream is a temporary that closes at the end of this statement, so the text is
        // complete on disk before the unit opens it. Binary mode keeps the line ends byte for
        // byte.
        std::ofstream("water.control", std::ios::binary) << text;
        zam::io::open_unit(unit, "water.control", zam::io::Status::Old);
    }

    std::string contents()
    {
        // The file is read back by name and not through the unit, so lines still buffered in the
        // unit have to reach the disk first.
        zam::io::flush_unit(unit);
        return slurp("water.control");
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(ControlLines, WriterLayouts)
{
    // Each line as the layouts give it, inserted just above the end marker.
    struct Case {
        const char* name;
        std::function<void()> write;
        // Held without its last newline, which the comparison adds. A writer that puts out two
        // lines, such as a dipole with its source, has the newline between them in this string.
        std::string line;
    };
    // A stretch needs two atoms, and the places left over are written as 0.
    const std::array<std::int64_t, 4> atoms{1, 2, 0, 0};
    // The Z-matrix form has no atom columns; sevens would show up in the line if the writer put
    // them there.
    const std::array<std::int64_t, 4> unused{7, 7, 7, 7};
    const Case cases[] = {
        {"s2", [] { zam::WrS2(unit, 0.7612, 2.0136); }, "$<s2>     0.761200    2.013600"},
        {"dipole", [] { zam::WrDIPOLE(unit, std::array{0.1, -0.25, 1.5}, "MP2 (relaxed)"); },
         "$dipole    0.10000000000000   -0.25000000000000    1.50000000000000\n$dipmethod  MP2 (relaxed)"},
        {"dipole without source", [] { zam::WrDIPOLE(unit, std::array{0.1, -0.25, 1.5}, ""); },
         "$dipole    0.10000000000000   -0.25000000000000    1.50000000000000"},
        {"field", [] { zam::WrFIELD(unit, std::array{0.001, 0.0, -0.002}); },
         "$field    0.001000  0.000000 -0.002000"},
        {"scan atoms", [&] { zam::WrSCAN(unit, false, "stre", atoms, 1.0, 2.0, 0.1); },
         "$scan  stre      1    2    0    0      1.000000    2.000000    0.100000"},
        {"scan zmat", [&] { zam::WrSCAN(unit, true, "r1", unused, 1.1, 1.5, 0.05); },
         "$scan  zmat  r1        1.100000    1.500000    0.050000"},
        {"pol", [] { zam::WrPOL(unit, 0.001, 1); }, "$pol   field=  0.001000  type= 1"},
        {"prop_grid", [] { zam::WrPROPG(unit, 1.0, 2.5, 4, 20, 110); },
         "$prop_grid  fac= 1.0000  r0f= 2.5000  LMax=    4     20  110"},
        {"path", [] { zam::WrPATH(unit, "coordinates", 0.3, -1, 20, 0.0001); },
         "$path  coor   0.300000  -1    20   0.000100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per case keeps the line of one writer out of the comparison for the next.
        // The record before the end marker shows that the new line goes below existing ones.
        open("$natoms      3\n$end\n");
        c.write();
        EXPECT_EQ(contents(), "$natoms      3\n" + c.line + "\n$end\n");
    }
}

TEST_F(ControlLines, RoundTrips)
{
    // With just the end marker present, all six writers insert new lines, and each reader then has
    // to pick its own out of the others. The values fit the decimals of their layouts, so nothing
    // is lost to rounding: -1.0e-14 is a 1 in the last of the dipole's 14 decimals, and 2.003456
    // uses all six of its field.
    open("$end\n");
    zam::WrS2(unit, 2.003456, 3.001726);
    zam::WrDIPOLE(unit, std::array{0.12345678901234, -1.0e-14, 2.5}, "DFT (COSMO)");
    zam::WrFIELD(unit, std::array{0.0005, -0.0005, 0.0});
    zam::WrPOL(unit, 0.0025, 2);
    zam::WrPROPG(unit, 0.6, 1.25, 6, 75, 302);
    zam::WrPATH(unit, "cart", 0.05, 1, 100, 0.001);

    double s2 = 0, mult = 0;
    bool found = false;
    zam::RdS2(unit, s2, mult, found);
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(s2, 2.003456);
    EXPECT_DOUBLE_EQ(mult, 3.001726);

    std::array<double, 3> v{};
    std::string source;
    zam::RdDIPOLE(unit, v, found, source);
    EXPECT_TRUE(found);
    EXPECT_EQ(source, "DFT (COSMO)");
    EXPECT_DOUBLE_EQ(v[0], 0.12345678901234);
    EXPECT_DOUBLE_EQ(v[1], -1.0e-14);
    EXPECT_DOUBLE_EQ(v[2], 2.5);
    // The array still holds the dipole here, so the last component must go from 2.5 to 0.0 for the
    // check below to pass.
    zam::RdFIELD(unit, v, found);
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(v[0], 0.0005);
    EXPECT_DOUBLE_EQ(v[1], -0.0005);
    EXPECT_DOUBLE_EQ(v[2], 0.0);

    double field = 0;
    std::int64_t type = 0;
    zam::RdPOL(unit, field, type);
    EXPECT_DOUBLE_EQ(field, 0.0025);
    EXPECT_EQ(type, 2);

    double fac = 0, r0f = 0;
    std::int64_t lmax = 0, nrad = 0, nang = 0;
    zam::RdPROPG(unit, fac, r0f, lmax, nrad, nang);
    EXPECT_DOUBLE_EQ(fac, 0.6);
    EXPECT_DOUBLE_EQ(r0f, 1.25);
    EXPECT_EQ(lmax, 6);
    EXPECT_EQ(nrad, 75);
    EXPECT_EQ(nang, 302);

    std::string coor;
    double dmax = 0, dtol = 0;
    std::int64_t sign = 0, iter = 0;
    zam::RdPATH(unit, coor, dmax, sign, iter, dtol);
    EXPECT_EQ(coor, "cart");
    EXPECT_DOUBLE_EQ(dmax, 0.05);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(iter, 100);
    EXPECT_DOUBLE_EQ(dtol, 0.001);
}

TEST_F(ControlLines, ScanForms)
{
    open("$end\n");
    // The starting values are the opposite of what the atom form gives: the flag must turn false
    // and the nines must be overwritten.
    bool zmat = true;
    std::string name;
    std::array<std::int64_t, 4> atoms{9, 9, 9, 9};
    double first = 0, last = 0, step = 0;

    zam::WrSCAN(unit, false, "tors", std::array<std::int64_t, 4>{4, 3, 2, 1}, -180.0, 180.0, 15.0);
    zam::RdSCAN(unit, zmat, name, atoms, first, last, step);
    EXPECT_FALSE(zmat);
    EXPECT_EQ(name, "tors");
    EXPECT_EQ(atoms, (std::array<std::int64_t, 4>{4, 3, 2, 1}));
    EXPECT_DOUBLE_EQ(first, -180.0);
    EXPECT_DOUBLE_EQ(last, 180.0);
    EXPECT_DOUBLE_EQ(step, 15.0);

    // The Z-matrix form replaces the line and leaves the atoms alone.
    atoms = {9, 9, 9, 9};
    zam::WrSCAN(unit, true, "a12", atoms, 100.0, 120.0, 2.5);
    // Both forms share the key $scan, so the file ends up with one such line and not one of each
    // form.
    EXPECT_EQ(contents(), "$scan  zmat  a12     100.000000  120.000000    2.500000\n$end\n");
    zam::RdSCAN(unit, zmat, name, atoms, first, last, step);
    EXPECT_TRUE(zmat);
    // The name comes back as the four columns it occupies, blank padded: "a12" gains a blank,
    // while "tors" above fills the field. Callers that compare names have to allow for this.
    EXPECT_EQ(name, "a12 ");
    EXPECT_EQ(atoms, (std::array<std::int64_t, 4>{9, 9, 9, 9}));
    EXPECT_DOUBLE_EQ(first, 100.0);
    EXPECT_DOUBLE_EQ(last, 120.0);
    EXPECT_DOUBLE_EQ(step, 2.5);
}

TEST_F(ControlLines, DipoleSourceTravelsWithTheDipole)
{
    // A later writer's dipole never keeps an earlier method's name; a name
    // without its dipole, or a dipole of an older file without a name, reads
    // as no source.
    std::array<double, 3> v{};
    std::string source;
    bool found = false;
    open("$dipmethod  MP2 (relaxed)\n$end\n");
    zam::RdDIPOLE(unit, v, found, source);
    EXPECT_FALSE(found);
    EXPECT_EQ(source, "");
    zam::WrDIPOLE(unit, std::array{0.0, 0.0, -0.8}, "HF");
    zam::WrDIPOLE(unit, std::array{0.0, 0.0, -0.76}, "MP2 (relaxed)");
    // The name line stands above the dipole here, the reverse of a fresh file. It was already
    // present and is replaced where it stood, while the first dipole had no line yet and went in
    // just above the end marker.
    EXPECT_EQ(contents(), "$dipmethod  MP2 (relaxed)\n$dipole    0.00000000000000    0.00000000000000   "
                          "-0.76000000000000\n$end\n");
    zam::WrDIPOLE(unit, std::array{0.0, 0.0, -0.8}, "");
    zam::RdDIPOLE(unit, v, found, source);
    EXPECT_TRUE(found);
    EXPECT_EQ(source, "");
    EXPECT_DOUBLE_EQ(v[2], -0.8);
    // A name the line could not hold is refused before anything is written.
    const std::string before = contents();
    // The exit happens in a child process that works on the same file, so the comparison below
    // would show a line the child had written. Here 61 characters are too many for a name.
    EXPECT_EXIT(zam::WrDIPOLE(unit, std::array{0.0, 0.0, 1.0}, std::string(61, 'x')),
                testing::ExitedWithCode(zam::fatal_exit_status), "WrDIPOLE.*\n.*Unfit dipole source");
    // A newline inside the name would split the record into two lines.
    EXPECT_EXIT(zam::WrDIPOLE(unit, std::array{0.0, 0.0, 1.0}, "MP2\n"),
                testing::ExitedWithCode(zam::fatal_exit_status), "Unfit dipole source");
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(zam::scf_dipole_source(false, false), "HF");
    EXPECT_EQ(zam::scf_dipole_source(true, true), "DFT (COSMO)");
    EXPECT_EQ(zam::mp2_dipole_source(1), "SCS-MP2 (relaxed)");
}

TEST_F(ControlLines, AbsentLinesLeaveTheArgumentsAlone)
{
    // A $scan line behind the end marker counts as absent; so does a line of
    // a longer key that begins with the one looked for.
    open("$polar  1\n$dipole_x 1.0\n$end\n$scan  stre      1    2    0    0      1.000000    2.000000    0.100000\n");
    // Starts as true so that the reader has to clear it; a flag that began as false would prove
    // nothing.
    bool found = true;
    double s2 = -1, mult = -1;
    zam::RdS2(unit, s2, mult, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(s2, -1);
    EXPECT_EQ(mult, -1);
    std::array<double, 3> v{-1, -1, -1};
    zam::RdDIPOLE(unit, v, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(v, (std::array<double, 3>{-1, -1, -1}));
    found = true;
    zam::RdFIELD(unit, v, found);
    EXPECT_FALSE(found);

    // The line behind the end marker is of the atom form. If it were read by mistake, the flag
    // would turn false and the name would become "stre". This reader has no found flag, so a
    // caller learns of an absent line just by its own starting values surviving.
    bool zmat = true;
    std::string name = "keep";
    std::array<std::int64_t, 4> atoms{5, 5, 5, 5};
    double first = 7, last = 7, step = 7;
    zam::RdSCAN(unit, zmat, name, atoms, first, last, step);
    EXPECT_TRUE(zmat);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(first, 7);

    double field = 7;
    std::int64_t type = 7;
    zam::RdPOL(unit, field, type);
    EXPECT_EQ(field, 7);
    EXPECT_EQ(type, 7);

    double fac = 7, r0f = 7;
    std::int64_t lmax = 7, nrad = 7, nang = 7;
    zam::RdPROPG(unit, fac, r0f, lmax, nrad, nang);
    EXPECT_EQ(lmax, 7);

    std::string coor = "keep";
    double dmax = 7, dtol = 7;
    std::int64_t sign = 7, iter = 7;
    zam::RdPATH(unit, coor, dmax, sign, iter, dtol);
    EXPECT_EQ(coor, "keep");
    EXPECT_EQ(iter, 7);
}

TEST_F(ControlLines, PropAndPropGridAreDifferentKeys)
{
    // $prop is the beginning of $prop_grid, so matching by prefix would confuse them in either
    // direction. This file has just the shorter key, and the longer one must count as absent.
    open("$prop  esp\n$end\n");
    double fac = 7, r0f = 7;
    std::int64_t lmax = 7, nrad = 7, nang = 7;
    zam::RdPROPG(unit, fac, r0f, lmax, nrad, nang);
    EXPECT_EQ(fac, 7);
    zam::WrPROPG(unit, 1.0, 2.5, 4, 20, 110);
    // Both keys are now present, and the replacement must land on the shorter one, leaving the
    // grid line as it is.
    zam::wrcntrl(unit, 5, "$prop", zam::cntrl::text, 0, 0, "efg");
    EXPECT_EQ(contents(), "$prop  efg\n$prop_grid  fac= 1.0000  r0f= 2.5000  LMax=    4     20  110\n$end\n");
    // Removing the shorter key must not take the grid line with it. The variable nang still holds
    // 7 at this point, so the 110 checked below can come from the file alone.
    zam::wrcntrl(unit, 5, "$prop", zam::cntrl::remove, 0, 0, "");
    zam::RdPROPG(unit, fac, r0f, lmax, nrad, nang);
    EXPECT_EQ(nang, 110);
}

TEST_F(ControlLines, ReplacementTouchesTheFirstLineOfItsKeyOnly)
{
    // The two $pol lines differ in their values, so the comparison shows which was rewritten. The
    // trailing blanks after $b and the line behind the end marker must also survive the rewrite.
    open("$a      1\n$pol   field=  0.001000  type= 0\n$b   \n$pol   field=  0.009000  type= 2\n$end\n$tail\n");
    zam::WrPOL(unit, 0.002, 1);
    EXPECT_EQ(contents(),
              "$a      1\n$pol   field=  0.002000  type= 1\n$b   \n$pol   field=  0.009000  type= 2\n$end\n$tail\n");
    double field = 0;
    std::int64_t type = 0;
    // Reading follows the same rule as writing and takes the first line: 0.002 and 1, not the
    // 0.009 and 2 further down.
    zam::RdPOL(unit, field, type);
    EXPECT_DOUBLE_EQ(field, 0.002);
    EXPECT_EQ(type, 1);
}

TEST_F(ControlLines, FunctionalNumber)
{
    struct Case {
        std::string file;
        std::int64_t idft;
    };
    // An absent $dft line gives 0, as does one behind the end marker or a longer key such as
    // $dftx. The number need not sit in a fixed column: "$dft 7" reads as well as the padded form.
    const Case cases[] = {
        {"$end\n", 0},
        {"$dft      0\n$end\n", 0},
        {"$dft     20\n$end\n", 20},
        {"$dft 7\n$end\n", 7},
        {"$dftx     5\n$end\n", 0},
        {"$end\n$dft     20\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        open(c.file);
        // A value that no case expects, so a result of 0 must have been stored by the reader. This
        // differs from the readers that leave their arguments alone when the line is absent.
        std::int64_t idft = -5;
        zam::RdDFT(unit, idft);
        EXPECT_EQ(idft, c.idft);
    }
}

TEST_F(ControlLines, ValuesThatCannotBeReadBackAreRefused)
{
    const std::string text = "$natoms      3\n$end\n";
    open(text);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* routine;
    };
    // Each case has one value too wide for its columns or not finite. The $pol field has ten
    // columns, and 1000.000000 needs eleven; its type has two, and 100 needs three. The dipole
    // 12345.50000000000000 takes exactly the twenty columns of its field, so it would run into the
    // key.
    const Case cases[] = {
        {"pol type 100", [] { zam::WrPOL(unit, 0.001, 100); }, "WrPOL"},
        {"pol field 1000", [] { zam::WrPOL(unit, 1000.0, 0); }, "WrPOL"},
        {"path iter", [] { zam::WrPATH(unit, "cart", 0.3, 1, 10000, 0.001); }, "WrPATH"},
        {"path sign", [] { zam::WrPATH(unit, "cart", 0.3, -10, 1, 0.001); }, "WrPATH"},
        {"prop_grid nrad", [] { zam::WrPROPG(unit, 1.0, 1.0, 4, 100000, 110); }, "WrPROPG"},
        {"prop_grid fac", [] { zam::WrPROPG(unit, 1000.0, 1.0, 4, 10, 110); }, "WrPROPG"},
        {"field nan", [=] { zam::WrFIELD(unit, std::array{nan, 0.0, 0.0}); }, "WrFIELD"},
        {"s2 inf", [] { zam::WrS2(unit, std::numeric_limits<double>::infinity(), 1.0); }, "WrS2"},
        {"scan atom", [] { zam::WrSCAN(unit, false, "stre", std::array<std::int64_t, 4>{100000, 1, 0, 0}, 1, 2, 1); },
         "WrSCAN"},
        {"scan step", [] { zam::WrSCAN(unit, true, "r1", std::array<std::int64_t, 4>{}, 1, 2, 1.0e6); }, "WrSCAN"},
        // A dipole that fills its field leaves no blank behind the key.
        {"dipole", [] { zam::WrDIPOLE(unit, std::array{12345.5, 0.0, 0.0}, "HF"); }, "WrDIPOLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.write(), testing::ExitedWithCode(zam::fatal_exit_status),
                    std::string("File IO routine <") + c.routine + ">.*\n .*does not fit");
        // The refusal has to come before the file is touched: no partial line, and the end marker
        // still in place.
        EXPECT_EQ(contents(), text);
    }
    // In the file the word zmat after the key marks the Z-matrix form, so an atom scan of that
    // name would be read back as the other form.
    EXPECT_EXIT(zam::WrSCAN(unit, false, "zmat", std::array<std::int64_t, 4>{1, 2, 0, 0}, 1, 2, 1),
                testing::ExitedWithCode(zam::fatal_exit_status), "File IO routine <WrSCAN>.*zmat");
}

TEST_F(ControlLines, MissingEndMarkerAndUnreadableLines)
{
    open("$natoms      3\n");
    // The dollar sign is escaped because it is an anchor in a regular expression. The message
    // names fdcntrl, not the reader or writer that was called, so one pattern serves both.
    const char* end_message = "File IO routine <fdcntrl>.*\n Unable to find \\$end marker in <control> file";
    std::int64_t idft = 0;
    EXPECT_EXIT(zam::RdDFT(unit, idft), testing::ExitedWithCode(zam::fatal_exit_status), end_message);
    // New lines go in above the end marker, so without one the writer has no place for its line
    // and must leave the file as it was.
    EXPECT_EXIT(zam::WrPOL(unit, 0.001, 1), testing::ExitedWithCode(zam::fatal_exit_status), end_message);
    EXPECT_EQ(contents(), "$natoms      3\n");

    // Both keys are present but their values are not numbers. Such a line ends the run under the
    // reader's own name; treating it as absent would silently leave the caller with its starting
    // values, or with 0 for $dft.
    open("$pol   field=  0.00x000  type= 1\n$dft  b3lyp\n$end\n");
    double field = 0;
    std::int64_t type = 0;
    EXPECT_EXIT(zam::RdPOL(unit, field, type), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <RdPOL>.*\n Unreadable \\$pol line");
    EXPECT_EXIT(zam::RdDFT(unit, idft), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <RdDFT>.*\n Unreadable \\$dft line");
}

} // namespace
