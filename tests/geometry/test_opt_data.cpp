// The readers of the data sections of <job>.opt: fixed atoms, surface, dummy
// atoms, constraints with composite blocks, and connectivity.
#include "core/constants.hpp"
#include "core/fatal_matcher.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

using opttest::OptTest;

// The dummy, constraint and connectivity readers report this module name with their fatal errors;
// the $fix reader reports "OPTIMIZATION module", which its tests spell out.
constexpr const char* label = "OPTIMIZE module";

// A skewed H-O-O-H in bohr: atoms 1 H, 2 O, 3 O, 4 H.
const std::vector<double> hooh{1.7, 0.3, -1.3, 0.0, 0.0, -1.37, 0.0, 0.0, 1.37, -1.2, 1.3, 1.5};

// Atom numbers are 1-based, as on the input lines, so atom 2 occupies elements 3 to 5 of x.
double distance(const std::vector<double>& x, int i, int j)
{
    double s = 0.0;
    for (int c = 0; c < 3; ++c)
        s += (x[3 * (i - 1) + c] - x[3 * (j - 1) + c]) * (x[3 * (i - 1) + c] - x[3 * (j - 1) + c]);
    return std::sqrt(s);
}

class OptData : public OptTest {
protected:
    // The base set-up runs first and the constants follow, so both are done before each test body;
    // the constraint test reads unitcon().angs.
    void SetUp() override
    {
        OptTest::SetUp();
        zam::setconst();
    }

    // job.opt with the options section around the given data lines.
    static void write_opt(const std::string& body)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a reader opens it, and any earlier job.opt is overwritten. A body that
        // is not empty has to end in a newline, or $end would be glued to its last line.
        std::ofstream("job.opt") << "$optimize\n$coordinates   cartesian\n" << body << "$end\n";
    }
};

// ---- $fix -------------------------------------------------------------------

TEST_F(OptData, FixedAtomLettersSetTheirFlagsAndCount)
{
    struct Case {
        const char* lines;
        std::int64_t lines_given;
        // Coordinate c (1 to 3) of atom a sits at 3*(a-1)+c: X of atom 3 is 7 and Z of atom 5 is
        // 15. The list must ascend, because the check collects positions in array order whatever
        // the order of the letters.
        std::vector<int> flags; // 1-based positions set
        std::int64_t count;
    };
    // Letters are case-sensitive: the lower-case z sets no flag and brings the count to 0 without
    // an error. The count can exceed the number of flags set, as in the third case, where position
    // 7 is set by two lines.
    const Case cases[] = {
        {"   3  XYZ\n   5  Z\n", 2, {7, 8, 9, 15}, 4},
        {"   5  z\n", 1, {}, 0},
        // A letter counts once per line, an atom on two lines twice.
        {"   3  XX\n   3  X\n", 2, {7}, 2},
        {"   1  ZYX\n", 1, {1, 2, 3}, 3},
    };
    for (const Case& c : cases) {
        write_opt(std::string("$fix\n") + c.lines + "$endfix\n");
        std::vector<std::int32_t> flags(18, 0);
        // This argument works both ways: the number of data lines goes in and the number of fixed
        // coordinates comes out, so it has to be set again for each case.
        std::int64_t count = c.lines_given;
        zam::RdFIX(6, count, flags);
        std::vector<int> set;
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i] == 1)
                set.push_back(static_cast<int>(i) + 1);
        EXPECT_EQ(set, c.flags) << c.lines;
        EXPECT_EQ(count, c.count) << c.lines;
    }
}

TEST_F(OptData, FixedAtomErrors)
{
    std::vector<std::int32_t> flags(18, 0);
    std::int64_t count = 1;
    // The missing file has to be tested before the first write_opt of this test, which creates
    // job.opt.
    EXPECT_FATAL(zam::RdFIX(6, count, flags), 23, "OPTIMIZATION module",
                 "There Should be Fixed Atoms but no <opt> file found!", 1, 0);
    // Here the file and its options section exist but hold another data section, which gives error
    // 24 instead of 23.
    write_opt("$connect\n$endconn\n");
    EXPECT_FATAL(zam::RdFIX(6, count, flags), 24, "OPTIMIZATION module",
                 "There Should be Fixed Atoms but none found in <opt> file!", 1, 0);
    for (const char* atom : {"   7  X\n", "   0  X\n", "  -2  X\n"}) {
        write_opt(std::string("$fix\n") + atom + "$endfix\n");
        // atoi skips the leading blanks and stops after the digits, so "   7  X" yields 7. The
        // error carries the refused atom number and then the number of atoms, 6.
        const int number = std::atoi(atom);
        EXPECT_FATAL(zam::RdFIX(6, count, flags), 22, "OPTIMIZATION module",
                     "Trying to Fix Coordinates of Non-Existent Atom!", number, 6);
    }
    // The first line is valid, so the failure comes from the second, where x2 cannot be read as an
    // atom number.
    write_opt("$fix\n   1  X\n  x2  Y\n$endfix\n");
    count = 2;
    EXPECT_FATAL(zam::RdFIX(6, count, flags), 21, "OPTIMIZATION module",
                 "Problem Reading Fixed Atom Data in <opt> file", 2, 0);
}

// ---- $surface -----------------------------------------------------------

TEST_F(OptData, SurfaceAtomsAreFixedWhole)
{
    // Running atom totals per molecule: the first ends at atom 12 and the second at 14. The first
    // molecule is the surface, so entry 1 is also the surface size that limits the atom numbers.
    const std::vector<std::int32_t> molecules{0, 12, 14};
    write_opt("$surface\nfixed all\n$endsurf\n");
    // The start value 5 is neither a set nor a cleared flag, so the check below proves that the
    // reader writes all 42 elements: 1 for the 3*12 = 36 of the surface and 0 for the other 6.
    std::vector<std::int32_t> flags(42, 5);
    std::int64_t count = 1;
    zam::RdSURF(14, 2, molecules, 2, count, flags);
    // The count comes back as 12 atoms, not 36 coordinates, unlike the count of RdFIX.
    EXPECT_EQ(count, 12);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(flags[i], i < 36 ? 1 : 0) << i;
    EXPECT_NE(take_output().find(" Surface Constraint Data Read from OPT file"), std::string::npos);

    // Ten ignored columns, then the atoms; a zero ends the list, and the
    // number equal to the surface size is accepted.
    write_opt("$surface\n" + std::string(10, ' ') + "   1   2   3   0  11\n" + std::string(10, ' ') +
              "  12\n$endsurf\n");
    // Two data lines are announced. The flags still hold the 36 ones of the "fixed all" call, so
    // the expected list also shows that atoms 4 to 11 are cleared again.
    count = 2;
    zam::RdSURF(14, 2, molecules, 0, count, flags);
    // With a list of atoms the count keeps the value passed in, although four atoms are fixed;
    // only "fixed all" changed it in this test.
    EXPECT_EQ(count, 2);
    // An atom is listed only if its x, y and z flags are all 1, so a partly fixed atom would be
    // missing from the result. Atom 11 must be absent because it follows the zero, while the next
    // line is still read and gives 12.
    std::vector<int> fixed_atoms;
    for (int a = 0; a < 14; ++a)
        if (flags[3 * a] == 1 && flags[3 * a + 1] == 1 && flags[3 * a + 2] == 1)
            fixed_atoms.push_back(a + 1);
    EXPECT_EQ(fixed_atoms, (std::vector<int>{1, 2, 3, 12}));
}

TEST_F(OptData, SurfaceErrorsEndWithStatusNine)
{
    const std::vector<std::int32_t> molecules{0, 12, 14};
    std::vector<std::int32_t> flags(42, 0);
    std::int64_t count = 1;
    // This call relies on job.opt not existing yet, so it stays ahead of the write_opt calls.
    EXPECT_OPT_EXIT(zam::RdSURF(14, 2, molecules, 0, count, flags), 9,
                    "There should be surface data but no OPT file found!");
    // A surface beyond the molecule would fix coordinates that do not exist.
    EXPECT_OPT_EXIT(zam::RdSURF(14, 2, std::vector<std::int32_t>{0, 15, 15}, 0, count, flags), 9,
                    "Surface of     15 atoms is larger than the molecule of     14 atoms");
    write_opt("$fix\n   1  X\n$endfix\n");
    EXPECT_OPT_EXIT(zam::RdSURF(14, 2, molecules, 0, count, flags), 9,
                    "There should be surface data but none found in OPT file!");
    struct Case {
        const char* atom;
        const char* message;
    };
    // The messages are matched as regular expressions, hence the escaped asterisks. Atom 13 exists
    // in the molecule of 14 but lies outside the surface of 12, so it is refused; a negative
    // number draws the same message.
    const Case cases[] = {
        {"  13", "\\*\\*\\*ERROR\\*\\*\\* Fixed Atom   13 of surface data is greater than  12\n   the total number"},
        {"  -1", "\\*\\*\\*ERROR\\*\\*\\* Fixed Atom   -1 of surface data is greater than  12"},
        {"  x1", "Problem Reading Surface Data"},
    };
    for (const Case& c : cases) {
        write_opt("$surface\n" + std::string(10, ' ') + c.atom + "\n$endsurf\n");
        EXPECT_OPT_EXIT(zam::RdSURF(14, 2, molecules, 0, count, flags), 9, c.message) << c.atom;
    }
}

// ---- $dummy ---------------------------------------------------------------

TEST_F(OptData, DummyRowsAreReadColumnByColumn)
{
    // Columns 1-4 ignored, kind in 7-10, atoms from column 13 in fields of 4.
    write_opt("$dummy\n  99     1     1   2   3\n         3     4   1   2\n$enddum\n");
    // Two rows of eight integers, stored column by column: element k of row i (both from 0) is at
    // 2*k+i. The kinds 1 and 3 therefore come first, then the first atoms 1 and 4. The fill of -7
    // shows that unused places are overwritten with zeros.
    std::vector<std::int32_t> idum(16, -7);
    zam::RdDUM(4, 2, idum);
    // Row 1: kind 1 with atoms 1 2 3; row 2: kind 3 with 4 1 2.
    const std::vector<std::int32_t> expected{1, 3, 1, 4, 2, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(idum, expected);
}

TEST_F(OptData, DummyErrors)
{
    std::vector<std::int32_t> idum(8, 0);
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 25, label, "There Should be Dummy Atoms but no <opt> file found!", 1, 0);
    // Written without write_opt, which would add the $optimize line whose absence is tested here.
    std::ofstream("job.opt") << "$dummy\n     1     1   2\n$enddum\n";
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 26, label, "No $optimize section found on <opt> file!", 0, 0);
    // An empty body leaves a valid options section without $dummy, so the search gets past error
    // 26 and ends in 27.
    write_opt("");
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 27, label, "There Should be Dummy Atoms but none found in <opt> file!", 1,
                 0);
    // A dummy atom is built from real atoms: dummy 5 from atom 5 is refused.
    write_opt("$dummy\n         1     1   5\n$enddum\n");
    // With 4 real atoms the first dummy is number 5, the first value reported; the second is the
    // atom it refers to. Here both happen to be 5, while the last check of this test tells them
    // apart with 5 and -1.
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 45, label, "Dummy Atom (# given) Defined from Non-Existent Atom", 5, 5);
    write_opt("$dummy\n         a     1   2\n$enddum\n");
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 42, label, "Problem Reading Dummy Atom Data in <opt> file", 1, 0);
    write_opt("$dummy\n         1    -1   2\n$enddum\n");
    EXPECT_FATAL(zam::RdDUM(4, 1, idum), 45, label, "Dummy Atom (# given) Defined from Non-Existent Atom", 5, -1);
}

// ---- $constraint --------------------------------------------------------

struct ConsResult {
    // The results of one RdCONS call. Each constraint has one type, one value and four atom
    // places; each composite term has five integers in icprim and one weight in wcomp, and icomp
    // has one entry per composite block.
    int contype = 0;
    std::vector<std::int32_t> ictyp, icon, icomp, icprim;
    std::vector<double> rcon, wcomp;
};

// Runs RdCONS on the job.opt already written, for 4 real atoms plus ndum dummies. The counts must
// match what the file holds, since they size the arrays; a composite block counts as one in ncons
// and also in ncomp. xyz is taken by value because it is resized here.
ConsResult read_constraints(std::int64_t ncons, int contype = 0, int coordsys = 0, std::int64_t ncomp = 0,
                            std::int64_t ncline = 0, std::int64_t ndum = 0, std::vector<std::int32_t> idum = {},
                            std::vector<double> xyz = hooh)
{
    ConsResult r;
    r.contype = contype;
    // The -1 fills are never expected as stored types, atoms or term counts, so a place the reader
    // failed to write shows up in a comparison.
    r.ictyp.assign(ncons, -1);
    r.icon.assign(4 * ncons, -1);
    r.rcon.assign(ncons, -1.0);
    r.icomp.assign(ncomp, -1);
    r.icprim.assign(5 * ncline, -1);
    r.wcomp.assign(ncline, -1.0);
    // Makes room for the dummy atoms after the real ones. Without dummies the 12 values of hooh
    // stay as they are.
    xyz.resize(3 * (4 + ndum), 0.0);
    // The arrays give the reader access to the vectors of r, so those get their final sizes before
    // this line.
    const zam::ConstraintArrays arrays{r.ictyp, r.rcon, r.icon, r.icomp, r.icprim, r.wcomp};
    // The first argument is the largest number of constraints allowed, set far above any test
    // here; the error for exceeding it is tested by a direct call.
    zam::RdCONS(9999999, r.contype, ncons, ncomp, ncline, coordsys, 4, ndum, idum, xyz, arrays);
    return r;
}

TEST_F(OptData, ConstraintValuesAreConvertedOrTakenFromTheGeometry)
{
    const double deg = std::numbers::pi / 180.0;
    struct Case {
        const char* line;
        std::int32_t type;
        std::vector<std::int32_t> atoms;
        double value;
    };
    // Distances on the input lines are multiplied by this factor to give bohr, so "stre 1 2 1.0"
    // must store angs itself.
    const double angs = zam::unitcon().angs;
    // The angle at the middle atom 2, from the vectors to atoms 1 and 3, whose coordinates start
    // at elements 0, 3 and 6.
    const double h1o2o3 = [] {
        double dot = 0.0;
        for (int c = 0; c < 3; ++c)
            dot += (hooh[c] - hooh[3 + c]) * (hooh[6 + c] - hooh[3 + c]);
        return std::acos(dot / (distance(hooh, 1, 2) * distance(hooh, 2, 3)));
    }();
    // Lines without a value must store the one measured on hooh. In the fifth line the trailing 0
    // is a given angle of zero, not a missing value or a fourth atom. Angles of exactly 180 and
    // -180 are accepted where the range includes them. Unused atom places are 0.
    const Case cases[] = {
        {"stre 1 2", 1, {1, 2, 0, 0}, distance(hooh, 1, 2)},
        {"stre 1 2 1.0", 1, {1, 2, 0, 0}, angs},
        {"bend 1 2 3", 2, {1, 2, 3, 0}, h1o2o3},
        {"bend 1 2 3 180.0", 2, {1, 2, 3, 0}, std::numbers::pi},
        {"bend   3  2   1     0", 2, {3, 2, 1, 0}, 0.0},
        {"tors 1 2 3 4 -180", 4, {1, 2, 3, 4}, -std::numbers::pi},
        {"outp 1 2 3 4 -30", 3, {1, 2, 3, 4}, -30.0 * deg},
        {"linc 1 2 3 4 170", 5, {1, 2, 3, 4}, 170.0 * deg},
        {"linp 4 3 2 1 -179.5", 6, {4, 3, 2, 1}, -179.5 * deg},
    };
    for (const Case& c : cases) {
        write_opt(std::string("$constraint\n") + c.line + "\n$endcons\n");
        const ConsResult r = read_constraints(1, 1);
        EXPECT_EQ(r.ictyp[0], c.type) << c.line;
        EXPECT_EQ(r.icon, c.atoms) << c.line;
        EXPECT_NEAR(r.rcon[0], c.value, 1.0e-12) << c.line;
        EXPECT_EQ(r.contype, 1) << c.line;
    }
    // The cases above use angs as their own expected value, so a wrong factor would pass them;
    // this compares it with a literal.
    EXPECT_NEAR(angs, 1.8897259912, 2.0e-7);
}

TEST_F(OptData, ConstraintErrorsNameTheirKind)
{
    struct Case {
        const char* line;
        int errnum;
        std::string message;
        std::int64_t n1, n2;
    };
    // The limits are probed just outside, such as 180.1 and -181; a zero distance is refused
    // although a zero angle is allowed. The type is the first four characters exactly as written,
    // so a capital letter or a leading blank makes it unknown. For a wrong atom the numbers are
    // the atom and the highest one allowed.
    const Case cases[] = {
        {"stre 1 2 0.0", 31, "Trying to Impose Zero or Negative Distance Constraint", 0, 0},
        {"stre 1 2 -1.0", 31, "Trying to Impose Zero or Negative Distance Constraint", 0, 0},
        {"stre 1 2 1.0 3", 50, "Problems with input for Distance Constraint", 0, 0},
        {"bend 1 2 3 180.1", 32, "Bond Angle Constraint must lie between 0 and 180 degrees", 0, 0},
        {"bend 1 2 3 -5", 32, "Bond Angle Constraint must lie between 0 and 180 degrees", 0, 0},
        {"bend 1 2", 51, "Problems with input for Angle Constraint", 0, 0},
        {"outp 1 2 3 4 190", 33, "Out-of-Plane Angle Constraint must lie between 0 and 180 degrees", 0, 0},
        {"tors 1 2 3 4 -181", 34, "Dihedral Angle Constraint must lie between -180 and 180 degrees", 0, 0},
        {"tors 1 2 3", 53, "Problems with input for Dihedral Angle Constraint", 0, 0},
        {"linp 1 2 3 4 200", 35, "Colinear Bend Constraint must lie between -180 and 180 degrees", 0, 0},
        {"linc 1 2 3 4 5 6 7", 54, "Problems with input for Colinear Bend Constraint", 0, 0},
        {"Stre 1 2", 36, "Unknown Constraint Type: Stre", 0, 0},
        {" stre 1 2", 36, "Unknown Constraint Type:  str", 0, 0},
        // Atom numbers are checked as they are read (4 atoms, no dummies).
        {"stre 1 5", 44, "Constraint Refers to Non-Existent Atom", 5, 4},
        {"tors 0 1 2 3", 44, "Constraint Refers to Non-Existent Atom", 0, 4},
        {"stre 1 x", 43, "Problem Reading Constraint Data in <opt> file", 1, 0},
    };
    for (const Case& c : cases) {
        write_opt(std::string("$constraint\n") + c.line + "\n$endcons\n");
        EXPECT_FATAL(read_constraints(1), c.errnum, label, c.message, c.n1, c.n2) << c.line;
    }
    // The loop left its last job.opt behind, which would hide the missing-file error.
    std::filesystem::remove("job.opt");
    EXPECT_FATAL(read_constraints(2), 29, label, "There Should be Constraints but no <opt> file found!", 2, 0);
    write_opt("$fix\n   1  X\n$endfix\n");
    EXPECT_FATAL(read_constraints(2), 30, label, "There Should be Constraints but none found in <opt> file!", 2, 0);
    {
        int contype = 0;
        std::vector<double> xyz = hooh;
        // Empty arrays will do, because 4 constraints against a limit of 3 are refused up front:
        // job.opt holds only $fix at this point, and error 28 is reported rather than 30.
        const zam::ConstraintArrays none{};
        EXPECT_FATAL(zam::RdCONS(3, contype, 4, 0, 0, 0, 4, 0, {}, xyz, none), 28, label,
                     "Trying to Impose Too Many Constraints.  Maximum Allowed is", 3, 0);
    }
}

TEST_F(OptData, CompositeBlockIsOneConstraintWithWeightedTerms)
{
    write_opt("$constraint\nbend 1 2 3 100\n#composite\nstre 1 2\nstre 3 4 -1.0\n#endcomp\n"
              "#composite\ntors 1 2 3 4 0.5\n#endcomp\n$endcons\n");
    // The counts describe the file: one bend and two blocks make 3 constraints, with 2 blocks and
    // 2+1 = 3 term lines.
    const ConsResult r = read_constraints(3, 1, 0, 2, 3);
    // A composite has type 9 in ictyp, whatever its terms are; their own types go to icprim.
    EXPECT_EQ(r.ictyp, (std::vector<std::int32_t>{2, 9, 9}));
    EXPECT_EQ(r.icomp, (std::vector<std::int32_t>{2, 1}));
    // Five integers per term, the type and then four atoms padded with zeros, running on across
    // the blocks: the entries of icomp, 2 and 1, tell which terms belong to which block.
    EXPECT_EQ(r.icprim, (std::vector<std::int32_t>{1, 1, 2, 0, 0, 1, 3, 4, 0, 0, 4, 1, 2, 3, 4}));
    // A term without a number gets weight 1.0, as "stre 1 2" does.
    EXPECT_EQ(r.wcomp, (std::vector<double>{1.0, -1.0, 0.5}));
    // A composite stores no atoms.
    EXPECT_EQ(std::vector<std::int32_t>(r.icon.begin() + 4, r.icon.end()), std::vector<std::int32_t>(8, 0));

    struct Case {
        const char* body;
        std::int64_t ncomp, ncline;
        int errnum;
        std::string message;
    };
    // linc is valid as a plain constraint but not as a term. The number of term lines must match
    // exactly: one term where two were counted is refused just like one too many. The shortened
    // #com opens a block too, which is then one more than the zero counted.
    const Case errors[] = {
        {"#composite\nlinc 1 2 3 4\n#endcomp\n", 1, 1, 37, "Unknown Composite Constraint Type: linc"},
        {"#composite\nstre 1 2 3 4\n#endcomp\n", 1, 1, 50, "Problems with input for Distance Composite Constraint"},
        {"#composite\noutp 1 2 3\n#endcomp\n", 1, 1, 52,
         "Problems with input for Out-of-Plane Bend Composite Constraint"},
        // More terms, or blocks, than the set-up counted have no room.
        {"#composite\nstre 1 2\nstre 3 4\n#endcomp\n", 1, 1, 38,
         "Error in number or composition of Composite Constraints"},
        {"#composite\nstre 1 2\n#endcomp\n", 1, 2, 38, "Error in number or composition of Composite Constraints"},
        {"#com\nstre 1 2\n#endcomp\n", 0, 0, 38, "Error in number or composition of Composite Constraints"},
    };
    for (const Case& c : errors) {
        write_opt(std::string("$constraint\n") + c.body + "$endcons\n");
        EXPECT_FATAL(read_constraints(1, 1, 0, c.ncomp, c.ncline), c.errnum, label, c.message, 0, 0) << c.body;
    }
}

TEST_F(OptData, ConstraintTypeIsChosenByTheTorsionsNearPlanarity)
{
    struct Case {
        const char* lines;
        std::int64_t ncons;
        int coordsys;
        int contype_in;
        int contype;
    };
    // An incoming type of 0 leaves the choice to the reader. A torsion 5 degrees from 180 gives 2,
    // one 15 degrees away gives -2 and one 60 degrees away gives -1. Without any torsion the
    // result is -1, and coordsys 1 turns the first case from 2 into -1.
    const Case cases[] = {
        {"tors 1 2 3 4 175\n", 1, 0, 0, 2},
        {"tors 1 2 3 4 -175\n", 1, 0, 0, 2},
        {"tors 1 2 3 4 165\n", 1, 0, 0, -2},
        {"tors 1 2 3 4 120\n", 1, 0, 0, -1},
        {"tors 1 2 3 4 5\ntors 4 3 2 1 170\n", 2, 0, 0, -2},
        {"tors 1 2 3 4 175\n", 1, 1, 0, -1},
        {"stre 1 2\n", 1, 0, 0, -1},
        // A type the user chose stays.
        {"tors 1 2 3 4 175\n", 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        write_opt(std::string("$constraint\n") + c.lines + "$endcons\n");
        EXPECT_EQ(read_constraints(c.ncons, c.contype_in, c.coordsys).contype, c.contype) << c.lines << c.coordsys;
    }
}

TEST_F(OptData, ConstraintOnADummyAtomTakesTheValueOfThePlacedDummy)
{
    // Dummy 5 is the centroid of atoms 2 and 3 (the O-O midpoint); its
    // coordinates are garbage until it is placed.
    write_opt("$constraint\nstre 1 5\nbend 1 5 4 120\n$endcons\n");
    // One dummy needs eight integers: the kind 1, the atoms 2 and 3, and zeros in the places not
    // used.
    std::vector<std::int32_t> idum(8, 0);
    idum[0] = 1;
    idum[1] = 2;
    idum[2] = 3;
    std::vector<double> xyz = hooh;
    // Had these values been used, the distance from atom 1 would be far larger than the one
    // expected below.
    xyz.insert(xyz.end(), {99.0, 99.0, 99.0});
    const ConsResult r = read_constraints(2, 0, 0, 0, 0, 1, idum, xyz);
    // Atoms 2 and 3 lie at z = -1.37 and 1.37 on the z axis, so their midpoint is the origin and
    // the distance is simply the length of atom 1's position vector.
    const double midpoint_distance = std::sqrt(1.7 * 1.7 + 0.3 * 0.3 + (-1.3) * (-1.3));
    EXPECT_NEAR(r.rcon[0], midpoint_distance, 1.0e-12);
    EXPECT_NEAR(r.rcon[1], 120.0 * std::numbers::pi / 180.0, 1.0e-12);
    // Element 4+1 is the second atom of the second constraint; the dummy keeps its own number
    // there and is not replaced by its real atoms.
    EXPECT_EQ(r.icon[4 + 1], 5);
    // Atom 6 does not exist with one dummy atom.
    write_opt("$constraint\nstre 1 6\n$endcons\n");
    EXPECT_FATAL(read_constraints(1, 0, 0, 0, 0, 1, idum, xyz), 44, label, "Constraint Refers to Non-Existent Atom",
                 6, 5);
}

// ---- $connect -------------------------------------------------------------

std::vector<std::pair<int, int>> bonds(const std::vector<std::int32_t>& ic, int n)
{
    // Lists the set elements of the n by n matrix as (row, column), column by column. Nothing is
    // merged, so a bond stored both ways appears twice, and expected lists must be ordered by
    // their second atom.
    std::vector<std::pair<int, int>> list;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (ic[j * n + i] == 1)
                list.emplace_back(i + 1, j + 1);
    return list;
}

TEST_F(OptData, ConnectivityLinesBondBothWays)
{
    write_opt("$connect\n   1     2   3   0   4\n   4     3\n$endconn\n");
    std::vector<std::int32_t> ic(16, 0);
    zam::RdCONN(4, 2, 2, ic);
    // The zero on the first line ends its list, so the 4 behind it makes no bond with atom 1. That
    // leaves 1-2, 1-3 and 3-4, each in both directions.
    const std::vector<std::pair<int, int>> expected{{2, 1}, {3, 1}, {1, 2}, {1, 3}, {4, 3}, {3, 4}};
    EXPECT_EQ(bonds(ic, 4), expected);
    EXPECT_NE(take_output().find(" Additional Atomic Connectivity Read from <opt> file"), std::string::npos);

    struct Case {
        const char* line;
        int errnum;
        std::string message;
        std::int64_t n1, n2;
    };
    // A self-connection reports the atom and 0, an atom out of range the data line and the number
    // of atoms. Errors 37 and 38 also occur in the constraint reader with other messages, so the
    // number alone does not identify the failure.
    const Case errors[] = {
        {"   4     4", 38, "Atom (# given) is Connected to itself!  Check input data", 4, 0},
        {"   1     5", 37, "Connectivity Data (Line # given) Contains too Large Entry", 2, 4},
        {"   5     1", 37, "Connectivity Data (Line # given) Contains too Large Entry", 2, 4},
        {"   1    -2", 37, "Connectivity Data (Line # given) Contains too Large Entry", 2, 4},
        {"   0     2", 37, "Connectivity Data (Line # given) Contains too Large Entry", 2, 4},
        {"   1     x", 41, "Problem Reading Atomic Connectivity", 0, 0},
    };
    for (const Case& c : errors) {
        // The valid first line makes the faulty one number 2, which shows that the error reports
        // the line and not a fixed 1.
        write_opt(std::string("$connect\n   1     2\n") + c.line + "\n$endconn\n");
        EXPECT_FATAL(zam::RdCONN(4, 2, 0, ic), c.errnum, label, c.message, c.n1, c.n2) << c.line;
    }
    std::filesystem::remove("job.opt");
    EXPECT_FATAL(zam::RdCONN(4, 1, 0, ic), 39, label, "There Should be Connectivity Data but no <opt> file found!", 0,
                 0);
    write_opt("");
    EXPECT_FATAL(zam::RdCONN(4, 1, 0, ic), 40, label,
                 "There Should be Connectivity Data but none found in <opt> file!", 0, 0);
}

TEST_F(OptData, CardTimeConnectivityReadsFreeFormat)
{
    struct Case {
        const char* text;
        std::vector<std::pair<int, int>> bonds;
    };
    // Unlike RdCONN, this reader accepts a file without a $connect section and leaves the matrix
    // empty. The last case has neither $optimize, $endconn nor a final newline, so the end of the
    // file must also end the data.
    const Case cases[] = {
        {"$optimize\n$end\n", {}},
        {"$optimize\n$connect\n$endconn\n$end\n", {}},
        // An unreadable line is passed over.
        {"$optimize\n$connect\n1 2 3\nx y\n3 4\n$endconn\n$end\n", {{2, 1}, {3, 1}, {1, 2}, {1, 3}, {4, 3}, {3, 4}}},
        {"$connect\n4 1", {{4, 1}, {1, 4}}},
    };
    for (const Case& c : cases) {
        std::ofstream("named.opt") << c.text;
        // A fresh zero matrix for each case keeps the bonds of an earlier one out of the
        // comparison.
        std::vector<std::int32_t> ic(16, 0);
        // The trailing blanks are part of the test: the padded name must still open named.opt.
        zam::InpCONN("named.opt   ", 4, ic);
        EXPECT_EQ(bonds(ic, 4), c.bonds) << c.text;
    }
    std::vector<std::int32_t> ic(16, 0);
    for (const char* line : {"1 5", "-1 2", "0 2"}) {
        std::ofstream("named.opt") << "$connect\n" << line << "\n$endconn\n";
        EXPECT_FATAL(zam::InpCONN("named.opt", 4, ic), 37, label,
                     "Connectivity Data (Line # given) Contains too Large Entry", 1, 4)
            << line;
    }
    std::ofstream("named.opt") << "$connect\n2 2\n$endconn\n";
    EXPECT_FATAL(zam::InpCONN("named.opt", 4, ic), 38, label, "Atom (# given) is Connected to itself!  Check input data",
                 2, 0);
    EXPECT_FATAL(zam::InpCONN("missing.opt", 4, ic), 39, label, "There Should be an options file but none found!", 0,
                 0);
}

} // namespace
