// Nuclear-table utilities and element data of the geometry card: electron
// counts from charge and multiplicity, the nuclear repulsion against closed
// forms, the vector helpers, masses from charges, the symbol and weight
// tables, the empirical formula and the fixed-column atom lines.
#include "geometry/elementdata.hpp"
#include "geometry/nuctools.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The three unit numbers differ because the report and the log are open at the same time in the
// formula test, and the report unit serves the Angstrom printout too.
constexpr int report_unit = 46;
constexpr int log_unit = 47;
constexpr int input_unit = 48;

// ZAM_TEST_TMP takes precedence over the googletest temporary directory. Nothing here deletes the
// files, so a test must open its output with Replace to start from an empty one.
fs::path scratch(const std::string& name)
{
    const char* tmp = std::getenv("ZAM_TEST_TMP");
    const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_nuctools";
    fs::create_directories(dir);
    return dir / name;
}

// A file that is empty and one that cannot be opened both give an empty vector. A final newline
// adds no extra element.
std::vector<std::string> lines_of(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Centre {
    const char* name;
    double charge, x, y, z;
};

// A table of centres in the nuclear-table layout.
struct Table {
    // Each centre takes five consecutive words: charge, x, y, z and a last word that holds the
    // name. The 0.0 only reserves that word until set_name fills it.
    explicit Table(std::initializer_list<Centre> centres)
    {
        for (const Centre& c : centres) {
            words.insert(words.end(), {c.charge, c.x, c.y, c.z, 0.0});
            // The row must be inserted first, since natoms() then counts it and so gives the
            // 1-based index of the new centre. The view is taken anew each time because the
            // insertion may have moved the vector's storage.
            view().set_name(natoms(), c.name);
        }
    }
    zam::NucTable view() { return zam::NucTable(words); }
    std::int64_t natoms() const { return static_cast<std::int64_t>(words.size() / 5); }
    std::vector<double> words;
};

Table water()
{
    return Table{{"o", 8, 0, 0, 0}, {"h", 1, 0, 1.43, 1.11}, {"h", 1, 0, -1.43, 1.11}};
}

// Input and expected counts of one case. An nbeta of 0 is what a closed shell gives as well as a
// case without beta electrons: neutral water has five pairs and is expected as 5 and 0, not 5 and
// 5.
struct Electrons {
    const char* what;
    Table table;
    double charge;
    std::int64_t multiplicity;
    std::int32_t nalpha, nbeta;
};

TEST(NucTools, ElectronCountsFollowChargeAndMultiplicity)
{
    // With n electrons, nalpha is (n + multiplicity - 1) / 2 and the remainder is beta. Triplet
    // water has n = 10, so 6 and 4; its doublet cation has n = 9, so 5 and 4. A charge of
    // 1.0000001 must still count as 1, and the centre named x1 adds no electrons although its
    // charge is 3.
    std::vector<Electrons> cases{
        {"water singlet", water(), 0.0, 1, 5, 0},
        {"water triplet", water(), 0.0, 3, 6, 4},
        {"water cation doublet", water(), 1.0, 2, 5, 4},
        {"water cation, charge just off 1", water(), 1.0000001, 2, 5, 4},
        {"H2 cation doublet", Table{{"h", 1, 0, 0, 0}, {"h", 1, 0, 0, 1.4}}, 1.0, 2, 1, 0},
        {"bare proton", Table{{"h", 1, 0, 0, 0}}, 1.0, 1, 0, 0},
        {"xenon counts", Table{{"xe", 54, 0, 0, 0}}, 0.0, 1, 27, 0},
        {"x1 counts nothing", Table{{"h", 1, 0, 0, 0}, {"x1", 3, 0, 0, 1}}, 0.0, 2, 1, 0},
    };
    for (Electrons& c : cases) {
        SCOPED_TRACE(c.what);
        const zam::ElectronCounts e = zam::chk_charge_mult(c.table.natoms(), c.table.view(), c.charge, c.multiplicity);
        EXPECT_EQ(e.nalpha, c.nalpha);
        EXPECT_EQ(e.nbeta, c.nbeta);
    }
}

TEST(NucTools, ImpossibleElectronCountsStopTheRun)
{
    struct Failure {
        double charge;
        std::int64_t multiplicity;
        const char* message;
    };
    // Water has 10 nuclear charges. Charge 0.5 leaves 9.5 electrons; charge 1 leaves 9, which
    // cannot form a singlet; multiplicities 0 and -3 do not exist; multiplicity 13 needs 12
    // unpaired electrons; charge 11 leaves -1 electrons.
    const std::array<Failure, 6> failures{{{0.5, 1, "Requested Charge Results in non-integer number of electrons"},
                                           {1.0, 1, "Requested Charge/Multiplicity Impossible in this Molecule"},
                                           {0.0, 0, "Requested Charge/Multiplicity Impossible in this Molecule"},
                                           {0.0, -3, "Requested Charge/Multiplicity Impossible in this Molecule"},
                                           {0.0, 13, "Requested Charge/Multiplicity Impossible in this Molecule"},
                                           {11.0, 1, "Requested Charge/Multiplicity Impossible in this Molecule"}}};
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.charge);
        // The statement runs in a child process, which must end with the fatal exit status and
        // print the message to stderr; the test itself goes on to the next case.
        EXPECT_EXIT(
            {
                Table t = water();
                zam::chk_charge_mult(t.natoms(), t.view(), f.charge, f.multiplicity);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), f.message);
    }
    // A bare proton has no electron to make a triplet.
    const auto proton_triplet = [] {
        // The table is built inside a lambda because the commas in its braces would otherwise be
        // split into separate arguments of the EXPECT_EXIT macro.
        Table proton{Centre{"h", 1, 0, 0, 0}};
        zam::chk_charge_mult(1, proton.view(), 1.0, 3);
    };
    EXPECT_EXIT(proton_triplet(), testing::ExitedWithCode(zam::fatal_exit_status), "Impossible in this Molecule");
}

TEST(NucTools, NuclearRepulsionAgainstClosedForms)
{
    Table h2{{"h", 1, 0, 0, 0}, {"h", 1, 0, 0, 1.4}};
    EXPECT_DOUBLE_EQ(zam::nucrep(2, h2.view()), 1.0 / 1.4);
    // The count limits the sum, not the size of the table: with one centre there is no pair,
    // although the table holds two.
    EXPECT_EQ(zam::nucrep(1, h2.view()), 0.0);

    // Water: 2 * 8 / r(OH) + 1 / r(HH), r(OH) = sqrt(1.43^2 + 1.11^2).
    Table w = water();
    // The hydrogens lie at y = 1.43 and -1.43 with equal z, hence the distance 2.86.
    EXPECT_NEAR(zam::nucrep(3, w.view()), 16.0 / std::sqrt(1.43 * 1.43 + 1.11 * 1.11) + 1.0 / 2.86, 1e-13);

    // A centre of charge 0 adds nothing, a coinciding pair is left out,
    // point charges of either sign count.
    Table mixed{{"h", 1, 0, 0, 0}, {"x", 0, 0, 0, 0.5}, {"h", 1, 0, 0, 0}, {"q", -0.5, 2, 0, 0}};
    // Only the pairs of q with the two h centres remain, each 2 apart: twice -0.25, or -0.5. The
    // two h centres share the origin and would otherwise divide by zero.
    EXPECT_NEAR(zam::nucrep(4, mixed.view()), 2.0 * (1.0 * -0.5 / 2.0), 1e-15);
}

TEST(NucTools, VectorHelpers)
{
    std::array<double, 3> u{};
    // The result points from the first argument to the second: the difference (0, 3, 4) has length
    // 5, giving (0, 0.6, 0.8).
    zam::bondvec(std::array<double, 3>{1, 1, 1}, std::array<double, 3>{1, 4, 5}, u);
    EXPECT_EQ(u, (std::array<double, 3>{0.0, 0.6, 0.8}));
    // A separation of 1e-7 already counts as coinciding, so the refusal does not need exactly
    // equal coordinates.
    EXPECT_EXIT(zam::bondvec(std::array<double, 3>{1, 1, 1}, std::array<double, 3>{1, 1, 1 + 1e-7}, u),
                testing::ExitedWithCode(zam::fatal_exit_status), "bondvec called with coinciding atoms");

    std::array<double, 3> c{};
    zam::crossv(std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 1, 0}, c);
    EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));

    // A quarter turn about z takes x to y; about (1,1,1)/sqrt3 by 120
    // degrees it cycles the axes.
    std::array<double, 3> p{2, 0, 5};
    // The last two arguments are the cosine and the sine of the angle, not the angle itself, so 0
    // and 1 mean 90 degrees. The vector is rotated in place and its z component, along the axis,
    // stays 5.
    zam::rotaxis(p, std::array<double, 3>{0, 0, 1}, 0.0, 1.0);
    EXPECT_EQ(p, (std::array<double, 3>{0, 2, 5}));
    const double s = 1.0 / std::sqrt(3.0);
    std::array<double, 3> q{1, 0, 0};
    // Cosine -0.5 and sine sqrt(3)/2 make 120 degrees. The axis is passed with unit length.
    zam::rotaxis(q, std::array<double, 3>{s, s, s}, -0.5, std::sqrt(3.0) / 2.0);
    EXPECT_NEAR(q[0], 0.0, 1e-15);
    EXPECT_NEAR(q[1], 1.0, 1e-15);
    EXPECT_NEAR(q[2], 0.0, 1e-15);

    std::array<double, 3> a{};
    // The result has length 2 and points along (-1, -1, 0), so each component is -2 / sqrt(2).
    // Both signs being negative checks that the quadrant is kept, which a plain arctangent of y /
    // x would lose.
    zam::azimuth(std::array<double, 3>{-1, -1, 0}, 2.0, std::acos(-1.0) / 2, 0.0, a);
    EXPECT_NEAR(a[0], -std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(a[1], -std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(a[2], 0.0, 1e-15);
    // The vector deviates from the z axis by only 1e-5, too little to define a direction around
    // it.
    EXPECT_EXIT(zam::azimuth(std::array<double, 3>{1e-5, 0, 1}, 1.0, 1.0, 0.0, a),
                testing::ExitedWithCode(zam::fatal_exit_status), "vectors in azimuth are almost collinear");
}

TEST(NucTools, MassesFromCharges)
{
    Table t{{"h", 1, 0, 0, 0},   {"c", 6.7, 0, 0, 0},  {"x", 0, 0, 0, 0},   {"q", -1, 0, 0, 0},
            {"q", 104, 0, 0, 0}, {"lr", 103, 0, 0, 0}, {"cl", 17, 0, 0, 0}, {"u", 92, 0, 0, 0}};
    // Filling with -1 shows that the zeros expected below are written by chgmass rather than left
    // over.
    std::vector<double> masses(8, -1.0);
    zam::chgmass(8, t.view(), masses);
    // A fractional charge is cut off, not rounded: 6.7 gets the mass of carbon, not of nitrogen.
    // Charges of 0, -1 and 104 get mass 0, while 103 still has one.
    EXPECT_EQ(masses, (std::vector<double>{1.00794, 12.01115, 0.0, 0.0, 0.0, 262.11, 35.4527, 238.0289}));
    EXPECT_EQ(zam::atwmass(92), 238.0289);
    // atwmass gives 0 from 93 on, although chgmass above still has a mass for 103.
    EXPECT_EQ(zam::atwmass(93), 0.0);
    EXPECT_EQ(zam::atwmass(0), 0.0);
}

TEST(ElementData, SymbolTablesAndWeights)
{
    // Symbols are lower case and padded to two characters. Index 0 is the dummy centre x, and 100
    // gives blanks.
    EXPECT_EQ(zam::elemsymbol(0), "x ");
    EXPECT_EQ(zam::elemsymbol(6), "c ");
    EXPECT_EQ(zam::elemsymbol(12), "mg");
    EXPECT_EQ(zam::elemsymbol(54), "xe");
    EXPECT_EQ(zam::elemsymbol(99), "es");
    EXPECT_EQ(zam::elemsymbol(100), "  ");

    struct Symbol {
        const char* symbol;
        std::int32_t z;
    };
    // Case is ignored, D counts as hydrogen and X as 0, while -1 marks an unknown symbol. The
    // second character matters, so c1 is not taken for carbon. The range is shorter than that of
    // elemsymbol: pu is found, am is not.
    for (const Symbol& s : {Symbol{"D", 1}, Symbol{"X", 0}, Symbol{"Cl", 17}, Symbol{"CL", 17}, Symbol{"pu", 94},
                            Symbol{"h", 1}, Symbol{"am", -1}, Symbol{"c1", -1}, Symbol{"q ", -1}, Symbol{"du", -1}})
        EXPECT_EQ(zam::elemtable(s.symbol), s.z) << s.symbol;

    // The two weight tables agree on the light elements.
    const std::array<std::pair<int, double>, 6> light{
        {{1, 1.00794}, {2, 4.0026}, {6, 12.01115}, {7, 14.00674}, {8, 15.9994}, {17, 35.4527}}};
    for (const auto& [z, weight] : light) {
        EXPECT_EQ(zam::atwtA(z), weight) << z;
        EXPECT_EQ(zam::atwtB(z), weight) << z;
    }
    for (int z = 1; z <= 18; ++z)
        EXPECT_EQ(zam::atwtA(z), zam::atwtB(z)) << z;
    EXPECT_EQ(zam::atwtA(0), 0.0);
    // The tables end at different places: atwtA still has a weight at 100, atwtB has none at 93.
    EXPECT_GT(zam::atwtA(100), 250.0);
    EXPECT_EQ(zam::atwtA(104), 0.0);
    EXPECT_EQ(zam::atwtB(93), 0.0);
}

// Makes count centres of one charge, spaced 1 apart along z. All are named "a", so a formula built
// from them can only come from the charges.
Table repeated(double charge, int count)
{
    Table t{};
    for (int k = 0; k < count; ++k) {
        t.words.insert(t.words.end(), {charge, 0.0, 0.0, double(k), 0.0});
        t.view().set_name(t.natoms(), "a");
    }
    return t;
}

// Copying the words carries the names along, since they are stored in the rows. Centres of
// different parts may coincide, which does not matter for a formula.
Table concat(std::initializer_list<Table> parts)
{
    Table t{};
    for (const Table& p : parts)
        t.words.insert(t.words.end(), p.words.begin(), p.words.end());
    return t;
}

TEST(ElementData, EmpiricalFormulaOrderAndCounts)
{
    struct Formula {
        Table table;
        const char* text;
    };
    // Carbon comes before hydrogen whatever the table order, and the other cases follow rising
    // charge: NaCl is 11 before 17, though chlorine is entered first. A count of 1 is not written.
    // In the last case 5.5 rounds to 6 and 7.49 to 7, while 0.4 rounds to 0 and drops out.
    std::vector<Formula> cases{
        {water(), "H2O"},
        {concat({repeated(6, 1), repeated(1, 4)}), "CH4"},
        {concat({repeated(1, 6), repeated(6, 6)}), "C6H6"},
        {concat({repeated(6, 10), repeated(1, 8)}), "C10H8"},
        {repeated(1, 100), "H100"},
        {concat({repeated(17, 2), repeated(1, 2), repeated(6, 1)}), "CH2Cl2"},
        {concat({repeated(16, 1), repeated(8, 4), repeated(1, 2)}), "H2O4S"},
        {concat({repeated(17, 1), repeated(11, 1)}), "NaCl"},
        {concat({repeated(2, 1), repeated(5, 1), repeated(10, 1), repeated(100, 1), repeated(101, 1)}), "HeBNeFm"},
        // Charges are rounded; centres outside 1 to 100 are left out.
        {concat({repeated(5.5, 1), repeated(0.4, 2), repeated(-1, 1), repeated(7.49, 1)}), "CN"},
    };
    for (Formula& f : cases)
        EXPECT_EQ(zam::formula_text(f.table.natoms(), f.table.view()), f.text);
}

TEST(ElementData, FormulaGoesToTheReportAndFromPrintLevelTwoToTheLog)
{
    zam::initvals();
    zam::setival("iout", report_unit);
    zam::setival("icond", log_unit);
    Table w = water();
    for (const std::int64_t print : {0, 1, 2}) {
        SCOPED_TRACE(print);
        const fs::path out = scratch("formula.out");
        const fs::path log = scratch("formula.log");
        // Replace empties both files at each pass; otherwise lines from an earlier print level
        // could pass for output of this one.
        zam::io::open_unit(report_unit, out.string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, log.string(), zam::io::Status::Replace);
        zam::empformula(3, w.view(), print);
        // Both units are closed before the files are read back, so that buffered lines have
        // reached them.
        zam::io::close_unit(report_unit);
        zam::io::close_unit(log_unit);
        const std::vector<std::string> expected{"", " Empirical Formula: H2O"};
        // Level 0 writes nothing, level 1 the report only, and level 2 both files, each with a
        // blank line first.
        EXPECT_EQ(lines_of(out), print >= 1 ? expected : std::vector<std::string>{});
        EXPECT_EQ(lines_of(log), print >= 2 ? expected : std::vector<std::string>{});
    }
}

TEST(NucTools, FixedColumnLinesAndTheAngstromPrintout)
{
    zam::initvals();
    // A round conversion factor of 2 makes the printed coordinates exactly half of the stored
    // ones, so the expected text does not depend on the real constant.
    zam::setrval("angs", 2.0);
    zam::setival("iout", report_unit);
    const fs::path input = scratch("fixcol.inp");
    // Name in columns 3-10, then four fields of 10 columns.
    std::ofstream(input) << "n="
                         << "O1      "
                         << "   8000000"
                         << "         0"
                         << "         0"
                         << "   1000000\n"
                         << "N="
                         << "H1      "
                         << "       1.0"
                         << "       1.5"
                         << "     -2.25"
                         << "       0.5\n"
                         << "basis\n";
    // The temporary output stream above was destroyed at the end of its statement, so the deck is
    // fully written before this opens it.
    zam::io::open_unit(input_unit, input.string(), zam::io::Status::Old);
    zam::CentreList centres;
    // Reading accepts n= in either case and stops at the first other line, which is left for the
    // next reader, as the check on "basis" shows.
    EXPECT_EQ(zam::rdfixcol(input_unit, centres), 2);
    std::string next;
    ASSERT_TRUE(zam::io::read_line(input_unit, next));
    EXPECT_EQ(next, "basis");
    zam::io::close_unit(input_unit);
    const zam::NucTable t = centres.table();
    EXPECT_EQ(t.name(1), "o1      ");
    // A field without a decimal point has six implied decimals: 8000000 is read as 8.0, and
    // 1000000 as the z of 1.0. An explicit point, as in the second line, overrides this.
    EXPECT_EQ(t.charge(1), 8.0);
    EXPECT_EQ(t.xyz(1), (std::array<double, 3>{0.0, 0.0, 1.0}));
    EXPECT_EQ(t.name(2), "h1      ");
    EXPECT_EQ(t.xyz(2), (std::array<double, 3>{1.5, -2.25, 0.5}));

    const fs::path out = scratch("prnucang.out");
    zam::io::open_unit(report_unit, out.string(), zam::io::Status::Replace);
    zam::prnucang(2, t);
    zam::io::close_unit(report_unit);
    // Each coordinate is divided by angs: 1.5, -2.25 and 0.5 become 0.75, -1.125 and 0.25.
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{" nuclear coordinates in Angstrom",
                                                       "   1      o1          0.000000  0.000000  0.500000",
                                                       "   2      h1          0.750000 -1.125000  0.250000"}));
}

TEST(NucTools, NuclearTableFromSeparateArrays)
{
    // The two blank rows provide the storage that mknuctab fills through the view.
    Table t{{"", 0, 0, 0, 0}, {"", 0, 0, 0, 0}};
    const std::vector<std::string> names{"c1", "h1"};
    const std::vector<std::int32_t> z{6, 1};
    // Coordinates run centre by centre, three per centre, so the second one starts at the fourth
    // value.
    const std::vector<double> xyz{1, 2, 3, 4, 5, 6};
    zam::mknuctab(2, names, z, xyz, t.view());
    EXPECT_EQ(t.view().charge(1), 6.0);
    EXPECT_EQ(t.view().xyz(1), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(t.view().charge(2), 1.0);
    EXPECT_EQ(t.view().xyz(2), (std::array<double, 3>{4, 5, 6}));
    // Short names are padded with blanks to the eight characters of the name word.
    EXPECT_EQ(t.view().name(2), "h1      ");
}

} // namespace
