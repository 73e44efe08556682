// Readers of the coordinate styles: the own free-format style (charges and
// masses from symbols, numbers and explicit values, molecules, where the
// geometry ends and what stays for the card loop, its failures) and the
// foreign layouts (PDB element columns, car molecules and headers,
// HyperChem blocks, MOL counts, the zmb length factor, their failures).
#include "geometry/coordstyles.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test writes its text to a scratch file, opens it on a unit through Input, and hands that
// unit with an empty CentreList to one reader. The reader's return value is the number of centres,
// and the list is then asked for names, charges, masses, coordinates and molecule boundaries. What
// the reader left on the unit is seen by reading the next line. A refusal ends the process, so
// those cases run in a child process through EXPECT_EXIT and are judged by exit status and
// message. The fixture sets the program's parameters before each test.
constexpr int input_unit = 44;
// The number the fixture stores as "inp". A text opened on this unit counts as the input deck
// itself, which matters to readcar: it passes over two header lines here and four on input_unit.
constexpr int deck_unit = 30;

// The directory is named after the running test, so tests that run side by side do not overwrite
// each other's files. It has to be called from within a test, since current_test_info() is null
// outside one.
fs::path scratch_dir()
{
    const char* tmp = std::getenv("ZAM_TEST_TMP");
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // A slash, as in the names of parameterised tests, would split the name into nested
    // directories.
    for (char& c : name)
        if (c == '/')
            c = '_';
    const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_coordstyles" / name;
    fs::create_directories(dir);
    return dir;
}

// Text on a unit, opened for a reader; closed again at the end of scope.
class Input {
public:
    // The file name carries the unit number. Two Inputs alive at the same time therefore need
    // different units, or the second would overwrite the file of the first and take its unit; this
    // is why some tests use input_unit + 1.
    explicit Input(const std::string& text, int unit = input_unit) : unit_(unit)
    {
        const fs::path path = scratch_dir() / ("input" + std::to_string(unit));
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before open_unit looks for it.
        std::ofstream(path, std::ios::binary) << text;
        zam::io::open_unit(unit_, path.string(), zam::io::Status::Old);
    }
    // A copy would close the same unit a second time in its destructor.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { zam::io::close_unit(unit_); }
    int unit() const { return unit_; }
    // The line the next reader would see; nothing at the end.
    std::string next_line() const
    {
        // Reading moves the unit on, although the method is const: a second call gives the line
        // after this one.
        std::string line;
        return zam::io::read_line(unit_, line) ? line : std::string("<eof>");
    }

private:
    int unit_;
};

// A file that cannot be opened gives an empty string; the test then notices it by the number of
// centres.
std::string fixture(const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CoordStyles : public testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        // Set after initvals, so that these two values stand over whatever it puts in.
        zam::setival("iout", 6);
        zam::setival("inp", deck_unit);
    }
};

struct Expected {
    std::string name;
    double charge, x, y, z;
};

// The ASSERT on the count leaves this helper alone, not the calling test, and keeps the loop from
// asking for centres that do not exist. Centres are numbered from 1, the expected list from 0.
void expect_centres(zam::CentreList& centres, const std::vector<Expected>& expected)
{
    ASSERT_EQ(centres.count(), static_cast<std::int64_t>(expected.size()));
    const zam::NucTable table = centres.table();
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto atom = static_cast<std::int64_t>(k + 1);
        std::string name = expected[k].name;
        // The table holds names in fields of eight characters, so "o" is compared as "o" with
        // seven blanks behind it.
        name.resize(8, ' ');
        EXPECT_EQ(table.name(atom), name) << "centre " << atom;
        // Charges must agree exactly, while the coordinates below may differ by a few units in the
        // last place.
        EXPECT_EQ(table.charge(atom), expected[k].charge) << "centre " << atom;
        const std::array<double, 3> r = table.xyz(atom);
        EXPECT_DOUBLE_EQ(r[0], expected[k].x) << "centre " << atom;
        EXPECT_DOUBLE_EQ(r[1], expected[k].y) << "centre " << atom;
        EXPECT_DOUBLE_EQ(r[2], expected[k].z) << "centre " << atom;
    }
}

const std::vector<Expected> water{{"o", 8, 0, 0, 0}, {"h", 1, 0, 0.757, 0.587}, {"h", 1, 0, -0.757, 0.587}};

// ---- own style --------------------------------------------------------

struct OwnLine {
    const char* line;
    const char* name;
    // The number behind the coordinates when there is one, otherwise the charge of the symbol with
    // its numbering ignored: "ca1" gives 20 and "c1" gives 6.
    double charge;
    // Zero means that no mass was assigned. An explicit charge switches the tabulated mass off: "C
    // 0 0 0 6.0" has mass 0, and only the further number in "C 0 0 0 6.0 13.00335" brings one.
    // "am" and "np" have a charge but no mass.
    double mass;
};

// Atomic weights: C 12.01115, O 15.9994, Mg 24.3050, Ca 40.078, Cl 35.4527,
// Xe 131.29, H 1.00794 (the values the masses must carry).
const std::array<OwnLine, 16> own_lines{{
    {"C 0 0 0", "c", 6.0, 12.01115},
    {"C 0 0 0 6.0", "c", 6.0, 0.0},
    {"C 0 0 0 6.0 13.00335", "c", 6.0, 13.00335},
    {"8 0 0 0", "o", 8.0, 15.9994},
    {"0 0 0 0", "x", 0.0, 0.0},
    {"12 0 0 0", "mg", 12.0, 24.3050},
    {"95 0 0 0", "am", 95.0, 0.0},
    {"q 0 0 0 -1.0", "q", -1.0, 0.0},
    {"x 0 0 0", "x", 0.0, 0.0},
    {"ca1 0 0 0", "ca1", 20.0, 40.078},
    {"c1 0 0 0", "c1", 6.0, 12.01115},
    {"   Cl   0 0 0", "cl", 17.0, 35.4527},
    {"xe 0 0 0", "xe", 54.0, 131.29},
    {"np 0 0 0", "np", 93.0, 0.0},
    {"hxxxxxxx 0 0 0", "hxxxxxxx", 1.0, 1.00794},
    {"H 1.5D0 -2.25 3e1", "h", 1.0, 1.00794},
}};

TEST_F(CoordStyles, OwnStyleTakesChargeAndMassFromSymbolNumberOrLine)
{
    for (const OwnLine& c : own_lines) {
        SCOPED_TRACE(c.line);
        Input input(std::string(c.line) + "\n");
        zam::CentreList centres;
        // An ASSERT, because the lines below read centre 1 and the first mass.
        ASSERT_EQ(zam::ReadZAM(input.unit(), 2, centres), 1);
        std::string name = c.name;
        name.resize(8, ' ');
        EXPECT_EQ(centres.table().name(1), name);
        EXPECT_EQ(centres.table().charge(1), c.charge);
        EXPECT_EQ(centres.masses()[0], c.mass);
    }
    // The D exponent of Fortran is taken like an e: 1.5D0 is 1.5 and 3e1 is 30.
    Input input("H 1.5D0 -2.25 3e1\n");
    zam::CentreList centres;
    zam::ReadZAM(input.unit(), 2, centres);
    const std::array<double, 3> r = centres.table().xyz(1);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r, (std::array<double, 3>{1.5, -2.25, 30.0}));
}

TEST_F(CoordStyles, OwnStyleReadsEightyColumnsAfterTheLeadingBlanks)
{
    // The line fills its 80 columns; after the leading blanks are gone
    // nothing of its end may show up twice.
    std::string line = "    H 1 2 3";
    // Padding to 76 puts "4567" into columns 77 to 80, the last four that are read. In the refused
    // line further down, 7 characters and 73 blanks fill the 80 columns, so its "8.0" begins in
    // column 81.
    line.resize(76, ' ');
    line += "4567";
    Input input(line + "\n");
    zam::CentreList centres;
    EXPECT_EQ(zam::ReadZAM(input.unit(), 2, centres), 1);
    EXPECT_EQ(centres.table().charge(1), 4567.0);
    // If the end of the line were seen twice after the shift by four blanks, the second 4567 would
    // turn up here as the mass.
    EXPECT_EQ(centres.masses()[0], 0.0);

    // Columns beyond 80 are not read: text there would be lost, so the line
    // is refused, quoted.
    EXPECT_EXIT(
        {
            Input longer("O 1 2 3" + std::string(73, ' ') + "8.0\n", input_unit + 1);
            zam::CentreList more;
            zam::ReadZAM(longer.unit(), 2, more);
        },
        testing::ExitedWithCode(zam::fatal_exit_status),
        "Input line with text beyond column 80: \"O 1 2 3 +8.0\"");
}

TEST_F(CoordStyles, OwnStyleMoleculesAreClosedByDollarLines)
{
    {
        Input input("$coord\nH 0 0 0\nH 0 0 1\nH 0 0 2\n$molecule\nHe 5 0 0\nHe 6 0 0\nHe 7 0 0\nHe 8 0 0\n$end\n");
        zam::CentreList centres;
        EXPECT_EQ(zam::ReadZAM(input.unit(), 2, centres), 7);
        // The boundaries are running counts of centres that start with 0: three H close at 3, and
        // four He more close at 7.
        EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 3, 7}));
    }
    {
        Input input("$coord\nO 0 0 0\nH 0 0 1\n$end\n");
        zam::CentreList centres;
        zam::ReadZAM(input.unit(), 2, centres);
        EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 2}));
    }
    {
        // A "$" line with no centre behind it makes no empty molecule.
        Input input("$molecule\nH 0 0 0\n$molecule\n$molecule\nH 0 0 1\n$molecule\n");
        zam::CentreList centres;
        zam::ReadZAM(input.unit(), 2, centres);
        // Four "$molecule" lines but two molecules, because a boundary is added only when centres
        // have come in since the last one.
        EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 1, 2}));
    }
}

// A null "after" stands for the end of the file right behind the centre, an empty one for a blank
// line; the two are different cases.
struct Ending {
    const char* after; // the line behind one centre
    const char* next; // what the card loop reads next
};

TEST_F(CoordStyles, OwnStyleEndsAtBlankLineCardWordOrEndAndLeavesThatLine)
{
    const std::array<Ending, 7> endings{{{"basis=sto-3g", "basis=sto-3g"},
                                         {"  SCF", "  SCF"},
                                         {"stop", "stop"},
                                         {"mtst", "mtst"},
                                         {"titl x", "titl x"},
                                         {"", ""},
                                         {nullptr, "<eof>"}}};
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.next);
        // The centre behind the ending line is bait: a reader that ran past the ending would
        // return 2 instead of 1.
        Input input(std::string("He 0 0 0\n") + (e.after ? std::string(e.after) + "\nH 0 0 1\n" : ""));
        zam::CentreList centres;
        EXPECT_EQ(zam::ReadZAM(input.unit(), 2, centres), 1);
        // The ending line must come back as it was written, leading blanks included ("  SCF"),
        // since the card loop has to read it as its own.
        EXPECT_EQ(input.next_line(), e.next);
    }
}

// The message is a regular expression searched for in the standard error of the child, hence the
// escaped parentheses in the table below.
struct OwnFailure {
    const char* text;
    const char* message;
};

TEST_F(CoordStyles, OwnStyleRefusesLinesItCannotRead)
{
    // The cases stand just beyond what is accepted. Nine letters are one more than a name holds,
    // and three numbers behind the coordinates are one more than charge and mass. "path" is no
    // card word, so it is an error and not an ending. J1 is refused although its line gives a
    // charge, and 1e400 does not fit a double.
    const std::array<OwnFailure, 11> failures{{
        {"abcdefghi 0 0 0\n", "Atomic Symbol Too Long for input atom"},
        {"H 0 0\n", "Problems reading geometry - check your input"},
        {"H 0 0 0 1 1 1\n", "Problems reading geometry - check your input"},
        {"H 0 0 zero\n", "Problems reading geometry - check your input"},
        {"H 0 0 0\npath\n", "Problems reading geometry - check your input"},
        {"6a 0 0 0\n", "Numerical atomic symbol is incomprehensible, atom="},
        // The symbol and its line are named where the line is read.
        {"O 0 0 0\nZz 0 0 1\n", "Unknown atomic symbol Zz \\(centre 2\\) in the geometry line: Zz 0 0 1"},
        {"H 0 0 0 1.0\nJ1 0 0 0 1.0\n", "Unknown atomic symbol J1 \\(centre 2\\) in the geometry line: J1 0 0 0 1.0"},
        // A point charge must bring its charge: without one it is a typing
        // error, never a centre that silently drops out of the molecule.
        {"Q 0 0 0\n", "Point charge Q without its charge \\(x y z charge\\) \\(centre 1\\)"},
        {"q2 1 2 3\n", "Point charge q2 without its charge"},
        {"H 1e400 0 0\n", "Problems reading geometry - check your input"},
    }};
    for (const OwnFailure& f : failures) {
        SCOPED_TRACE(f.text);
        // The braces run in the child process, so the parent does not open the unit and the next
        // case can use it again.
        EXPECT_EXIT(
            {
                Input input(f.text);
                zam::CentreList centres;
                zam::ReadZAM(input.unit(), 2, centres);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), f.message);
    }
}

// ---- foreign layouts ---------------------------------------------------

struct ForeignWater {
    const char* file;
    // The foreign readers take the unit and the list alone, without the further argument of
    // ReadZAM, so one table can hold them all.
    std::function<std::int64_t(int, zam::CentreList&)> reader;
};

TEST_F(CoordStyles, EveryForeignLayoutReadsTheWaterFixture)
{
    const std::array<ForeignWater, 4> cases{{{"d1_water.pdb", zam::readpdb},
                                             {"d1_water.car", zam::readcar},
                                             {"d1_water.mol", zam::readmol},
                                             {"d1_water.zmb", zam::readzmb}}};
    for (const ForeignWater& c : cases) {
        SCOPED_TRACE(c.file);
        Input input(fixture(c.file));
        zam::CentreList centres;
        EXPECT_EQ(c.reader(input.unit(), centres), 3);
        // One expected list serves all four layouts: the same order O, H, H, lower-case names, and
        // the same coordinates whatever the layout's columns.
        expect_centres(centres, water);
    }
}

TEST_F(CoordStyles, PdbTakesTheElementFromItsColumnsAndStopsAtTheFirstModel)
{
    Input input(fixture("d1_columns.pdb"));
    zam::CentreList centres;
    EXPECT_EQ(zam::readpdb(input.unit(), centres), 6);
    // "ca" with 20 and "hg" with 80 would come out as carbon and hydrogen if a single letter were
    // taken. "d" is a name of its own, with the charge of hydrogen.
    expect_centres(centres, {{"c", 6, 1, 2, 3},
                             {"ca", 20, -1.5, 0.25, 10.125},
                             {"fe", 26, 0, 0, -2},
                             {"h", 1, 4, 5, 6},
                             {"hg", 80, 4.5, 5.5, 6.5},
                             {"d", 1, 7, 8, 9}});
    // ENDMDL is consumed; the second model stays unread.
    EXPECT_TRUE(input.next_line().starts_with("ATOM      8"));
}

TEST_F(CoordStyles, PdbHeaderEndsAtHetaEvenWhenItIsNoCentre)
{
    // The HETAX line ends the header without being counted. The ATOM line stops after its
    // coordinates and has no element columns, so the nitrogen comes from its atom name.
    Input input("REMARK x\nHETAX  something\nATOM      1  N   GLY A   1       1.000   0.000   0.000\nEND\n");
    zam::CentreList centres;
    EXPECT_EQ(zam::readpdb(input.unit(), centres), 1);
    EXPECT_EQ(centres.table().charge(1), 7.0);

    Input empty("REMARK only\n", input_unit + 1);
    zam::CentreList none;
    // A file without any atom gives 0 centres here and is no fatal error, unlike an empty MOL
    // file.
    EXPECT_EQ(zam::readpdb(empty.unit(), none), 0);
}

// One atom line in fixed columns: the name in 5, three coordinates of 15 each, and the element in
// columns 72 and 73. A name longer than five characters would push all later fields to the right.
std::string car_atom(const std::string& name, double x, const std::string& element)
{
    char line[100];
    std::snprintf(line, sizeof line, "%-5s%15.9f%15.9f%15.9f XXXX 1      xx      %-2s  0.000", name.c_str(), x, 0.0,
                  0.0, element.c_str());
    return std::string(line) + "\n";
}

TEST_F(CoordStyles, CarEndLinesCloseMoleculesAndTwoEndTheGeometry)
{
    std::string body;
    for (int k = 0; k < 3; ++k)
        body += car_atom("H" + std::to_string(k), k, "H");
    body += "end\n";
    for (int k = 0; k < 5; ++k)
        body += car_atom("C" + std::to_string(k), 10 + k, "C");
    // The first "end" closes the second molecule; the next one, with no atom between them, ends
    // the geometry.
    body += "end\nend\n";
    body += car_atom("N1", 0, "N"); // behind the geometry

    // From a file the header is four lines, from the deck two.
    for (const auto& [header, unit] :
         {std::pair{std::string("h1\nh2\nh3\nh4\n"), input_unit}, std::pair{std::string("h1\nh2\n"), deck_unit}}) {
        // The same body follows both headers, so a header of the wrong length would either swallow
        // the first atoms or be read as atoms itself.
        Input input(header + body, unit);
        zam::CentreList centres;
        EXPECT_EQ(zam::readcar(input.unit(), centres), 8);
        EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 3, 8}));
        EXPECT_EQ(centres.table().charge(4), 6.0);
        // Centre 8 is the fifth carbon, placed at x = 10 + 4.
        EXPECT_EQ(centres.table().xyz(8)[0], 14.0);
        EXPECT_TRUE(input.next_line().starts_with("N1"));
    }

    // An archive that simply ends still holds its last molecule.
    Input cut("h1\nh2\nh3\nh4\n" + car_atom("O1", 1.0, "O") + "end\n" + car_atom("O2", 2.0, "O"));
    zam::CentreList centres;
    // The second molecule has no "end" line, so the end of the file must add the boundary at 2.
    EXPECT_EQ(zam::readcar(cut.unit(), centres), 2);
    EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(CoordStyles, HyperChemReadsEveryMoleculeBlock)
{
    Input input(fixture("d1_water_he.hin"));
    zam::CentreList centres;
    EXPECT_EQ(zam::readhyper(input.unit(), centres), 4);
    std::vector<Expected> expected = water;
    expected.push_back({"he", 2, 3, 0, 0});
    expect_centres(centres, expected);

    // The line after "endmol" is passed over whatever it holds.
    Input skipped("atom 1 - C ** - 0 1 2 3\nendmol 1\natom 2 - N ** - 0 4 5 6\natom 3 - O ** - 0 7 8 9\n",
                  input_unit + 1);
    zam::CentreList two;
    // Three atom lines but two centres: "atom 2" stands right behind "endmol 1" and is lost with
    // that line.
    EXPECT_EQ(zam::readhyper(skipped.unit(), two), 2);
    expect_centres(two, {{"c", 6, 1, 2, 3}, {"o", 8, 7, 8, 9}});
}

TEST_F(CoordStyles, MolReadsExactlyTheCountedAtoms)
{
    // The blank lines are passed over up to the count line, whose first number is the number of
    // atoms. The oxygen is beyond the count of 2 and must stay on the unit.
    Input input("\n\n  2  1  0\n    1.0000    2.0000    3.0000 C   0\n    1.5       2.5       3.5    N   0\n"
                "    9.0000    9.0000    9.0000 O   0\n");
    zam::CentreList centres;
    EXPECT_EQ(zam::readmol(input.unit(), centres), 2);
    expect_centres(centres, {{"c", 6, 1, 2, 3}, {"n", 7, 1.5, 2.5, 3.5}});
    EXPECT_TRUE(input.next_line().starts_with("    9.0000"));
}

std::string zmb_atom(double x, double y, double z, const std::string& element)
{
    char line[100];
    std::snprintf(line, sizeof line, "%15.10f %15.10f %15.10f      %-2s", x, y, z, element.c_str());
    return std::string(line) + "\n";
}

TEST_F(CoordStyles, ZmbFactorAppliesToTheCentresAfterIt)
{
    // The first centre comes before any "$coord" and is taken unscaled. The second is halved, (1,
    // 2, 4) to (0.5, 1, 2), and the third falls under the new factor 1.0. The blank line and
    // "$other" between them are passed over.
    Input input(zmb_atom(1, 0, 0, "c") + "$coord    0.5000000000\n" + zmb_atom(1, 2, 4, "N") + "\n$other\n" +
                "$coord    1.0\n" + zmb_atom(3, 0, 0, "o") + "$end\n");
    zam::CentreList centres;
    EXPECT_EQ(zam::readzmb(input.unit(), centres), 3);
    expect_centres(centres, {{"c", 6, 1, 0, 0}, {"n", 7, 0.5, 1, 2}, {"o", 8, 3, 0, 0}});
}

struct ForeignFailure {
    const char* what;
    std::function<std::int64_t(int, zam::CentreList&)> reader;
    // A bare pointer; the composed texts are therefore kept in named strings that live as long as
    // the table.
    const char* text;
    const char* message;
};

TEST_F(CoordStyles, ForeignReadersRefuseUnknownElementsAndShortFiles)
{
    const std::string pdb_zz = "ATOM      1 ZZ   GLY A   1       1.000   0.000   0.000\n";
    const std::string car_zz = "h1\nh2\nh3\nh4\n" + car_atom("Z1", 0.0, "Zz") + "end\nend\n";
    const std::string zmb_zz = zmb_atom(1, 0, 0, "zz") + "$end\n";
    // Without its "$end" the file counts as cut short and is refused, where a car archive that
    // simply stops is accepted.
    const std::string zmb_short = "$coord    1.0\n" + zmb_atom(1, 0, 0, "c");
    const std::vector<ForeignFailure> failures{
        {"pdb element", zam::readpdb, pdb_zz.c_str(), "unidentified atomic symbol zz"},
        {"pdb number", zam::readpdb, "ATOM      1  N   GLY A   1       1.0x0   0.000   0.000\n",
         "Problems reading geometry"},
        {"car element", zam::readcar, car_zz.c_str(), "unidentified atomic symbol zz"},
        {"hin element", zam::readhyper, "atom 1 - Qq ** - 0 1 2 3\n", "unidentified atomic symbol qq"},
        {"hin fields", zam::readhyper, "atom 1 - C ** - 0 1 2\n", "Problems reading geometry"},
        {"mol element", zam::readmol, "  1\n    1.0000    2.0000    3.0000 Zz  0\n", "unidentified atomic symbol zz"},
        {"mol count", zam::readmol, "name of the molecule\n  1\n", "Unreadable atom count in MOL file"},
        {"mol short", zam::readmol, "  3\n    1.0000    2.0000    3.0000 C   0\n", "End of file when reading MOL file"},
        {"mol empty", zam::readmol, "\n\n", "End of file when reading MOL file"},
        {"zmb element", zam::readzmb, zmb_zz.c_str(), "unidentified atomic symbol zz"},
        {"zmb short", zam::readzmb, zmb_short.c_str(), "End of file when reading ZMB file"},
    };
    for (const ForeignFailure& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EXIT(
            {
                Input input(f.text);
                zam::CentreList centres;
                f.reader(input.unit(), centres);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), f.message);
    }
}

} // namespace
