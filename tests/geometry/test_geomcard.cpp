// The geometry card end to end through the zam program: the water deck
// with its formula, repulsion, electron counts and coordinate file; Z-matrix
// and foreign-file input giving the same molecule as Cartesian input; point
// charges and dummy centres; later geometry cards of other sizes; the stale
// Z-matrix file; and the decks that must end in the fatal-error path
// without losing the job files of an earlier run.
#include "../driver/zam_process.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// Bohr per angstrom, as the program's constants define it.
constexpr double angs = 1.889725991249198;

// One centre as read back from a .coord file. The coordinates are in bohr, the charge is the
// nuclear charge or the value of a point charge, and a point charge has mass 0. The name keeps its
// padding to eight characters, so comparisons must use "o       " and not "o".
struct CoordLine {
    std::string name;
    double x, y, z, charge, mass;
};

// The atom lines of a <job>.coord, "$" lines left out.
std::vector<CoordLine> read_coord(const fs::path& path)
{
    std::vector<CoordLine> atoms;
    for (const std::string& line : lines_of(slurp(path))) {
        // Skips the "$coordinates" and "$end" lines, so the size of the result is the number of
        // centres of every kind, dummies and point charges included.
        if (line.empty() || line[0] == '$')
            continue;
        CoordLine a;
        a.name = line.substr(0, 8);
        // The numbers start behind eight name columns and two blanks, the layout that coord_text
        // builds. Starting at column 10 keeps the symbol out of the number scan.
        std::sscanf(line.c_str() + 10, "%lf %lf %lf %lf %lf", &a.x, &a.y, &a.z, &a.charge, &a.mass);
        atoms.push_back(a);
    }
    return atoms;
}

// Formats one number as a 20-column field with 14 decimals, so 15.9994 becomes "15.99940000000000"
// with three blanks before it. The width is a minimum: a longer value would widen the field and
// shift the columns behind it.
std::string f20_14(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%20.14f", v);
    return buffer;
}

// Builds the expected text of a .coord line, so that a test can compare the file character by
// character, blanks included, instead of only the parsed numbers.
std::string coord_text(const std::string& name, double x, double y, double z, double charge, double mass)
{
    std::string line = name;
    // Pads a short symbol to eight columns, and would also cut a longer one to eight.
    line.resize(8, ' ');
    return line + "  " + f20_14(x) + f20_14(y) + f20_14(z) + f20_14(charge) + f20_14(mass);
}

// The value after a key of <job>.control (whose layout differs between a
// new file and an updated one).
std::string key_value(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines) {
        // The key must start the line and be followed by a blank, so a longer key that merely
        // begins with the same letters does not match.
        if (line.rfind(key + " ", 0) != 0)
            continue;
        const std::size_t first = line.find_first_not_of(' ', key.size());
        // Takes the first word behind the key: for "$natoms     3" the search starts at position
        // 7, finds the 3 at position 12 and returns "3". When no blank follows the word, substr
        // runs to the end of the line. A key with nothing but blanks behind it gives an empty
        // string, which stays distinct from "<absent>".
        return first == std::string::npos ? std::string() : line.substr(first, line.find(' ', first) - first);
    }
    return "<absent>";
}

// Water in angstroms with the oxygen at the origin and the molecule in the yz plane. The repulsion
// energy 9.188259066, the expected .coord lines and the comparison with the fixture files all
// depend on these numbers, so a change here has to be carried through to them.
const std::string water_xyz = "O 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n";

// Gives each test a directory to run the program in. Files stay there from one run to the next
// within a test, which the tests of the bare card, the stale Z-matrix file and the fatal decks
// rely on.
class GeomCardRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        // The scratch directory is made before the first run because run() passes its path in
        // ZAM_SCRDIR. The fatal deck "directory as file" also needs it, as it names scr as its
        // geometry file.
        fs::create_directories(dir / "scr");
    }

    // Writes the deck as <job>.inp and starts the program on it. A second call with the same job
    // name replaces the deck but leaves the other job files in place, while a different name keeps
    // the results of two runs apart for comparison.
    RunResult run(const std::string& deck, const std::string& job = "w") const
    {
        spit(dir / (job + ".inp"), deck);
        Launch l;
        l.args = {job + ".inp"};
        // The decks name geometry files without a path, so the program has to start in the test
        // directory to find them.
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        l.env["HOSTNAME"] = "testhost";
        return run_zam(l);
    }

    std::string out(const std::string& job = "w") const { return slurp(dir / (job + ".out")); }

    // Copies a file from the test data directory under a name of the test's choosing, so that a
    // deck can refer to it by a plain local name.
    void put_fixture(const std::string& name, const std::string& as) const
    {
        spit(dir / as, slurp(fs::path(ZAM_TEST_DATA) / name));
    }

    std::vector<std::string> control(const std::string& job = "w") const
    {
        return lines_of(slurp(dir / (job + ".control")));
    }

    fs::path dir;
};

TEST_F(GeomCardRun, WaterFromAFile)
{
    spit(dir / "w.xyz", water_xyz);
    // The options symm=0 and nocm stand in the decks whose coordinates are checked against fixed
    // numbers: here the .coord file must hold the input times the bohr factor, with no shift or
    // rotation.
    const RunResult r = run("geom=zam file=w.xyz symm=0 nocm\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::vector<std::string> report = lines_of(out());
    EXPECT_GE(find_line(report, " Empirical Formula: H2O"), 1);
    // 2 * 8 / r(OH) + 1 / r(HH) with r(OH) = sqrt(0.757^2 + 0.587^2) A,
    // r(HH) = 1.514 A, evaluated by hand to 9.188259066 hartree.
    EXPECT_GE(find_line(report, " nuclear repulsion energy is      9.188259066 au"), 0) << out();
    EXPECT_GE(find_line(report, " JOB FINISHED"), 0);

    const std::vector<std::string> keys = control();
    EXPECT_GE(find_line(keys, "$natoms     3"), 0);
    // Ten electrons in a singlet are five pairs. For this closed shell the file has 5 under
    // $nalpha and 0 under $nbeta, whereas the doublet cation in a later test has 5 and 4.
    EXPECT_GE(find_line(keys, "$nalpha    5"), 0);
    EXPECT_GE(find_line(keys, "$nbeta     0"), 0);
    EXPECT_GE(find_line(keys, "$multiplicity    1"), 0);
    EXPECT_GE(find_line(keys, "$nocms"), 0);
    // A molecule without dummy centres or point charges must not get a $ndummy line of zeros.
    EXPECT_EQ(find_line(keys, "$ndummy     0     0"), -1);

    const std::vector<std::string> coord = lines_of(slurp(dir / "w.coord"));
    // 0.757 angstrom is about 1.430523 bohr and 0.587 angstrom about 1.109269 bohr.
    const double y = 0.757 * angs;
    const double z = 0.587 * angs;
    EXPECT_EQ(coord, (std::vector<std::string>{"$coordinates", coord_text("o", 0, 0, 0, 8, 15.9994),
                                               coord_text("h", 0, y, z, 1, 1.00794),
                                               coord_text("h", 0, -y, z, 1, 1.00794), "$end"}));
}

TEST_F(GeomCardRun, InDeckGeometryEndsAtABlankLine)
{
    const RunResult r = run("geom=zam symm=0 nocm\n" + water_xyz + "\nstop\nbasis=sto-3g\n");
    ASSERT_EQ(r.status, 0) << out();
    // Three centres show that the blank line closed the list; a stop or basis line taken as an
    // atom would change the count.
    EXPECT_EQ(read_coord(dir / "w.coord").size(), 3u);
}

// Methanol with a fluorine placed off the chain. The Cartesian deck was
// computed once with an independent placement (the natural-extension
// reference frame: D = C + r(-cos t, sin t cos p, sin t sin p) in the frame
// of B->C and the A-B-C plane) in double precision, printed to 15 decimals.
const std::string methanol_zmatrix = "AM1\nmethanol\n\n"
                                     "C\n"
                                     "O 1.43 1\n"
                                     "H 0.96 1 108.0 1 2 1 0\n"
                                     "H 1.09 1 109.5 1 180.0 1 1 2 3\n"
                                     "H 1.09 1 109.5 1 60.0 1 1 2 3\n"
                                     "H 1.09 1 109.5 1 -60.0 1 1 2 3\n"
                                     "F 1.2 1 115.0 1 -35.0 1 4 1 5\n";
// The third line can be checked by hand: the hydrogen sits 0.96 from the oxygen at 108 degrees, so
// x = 0.96 sin 108 = 0.913014 and z = 1.43 - 0.96 cos 108 = 1.726656. The fourth has dihedral 180
// about the carbon, so x = -1.09 sin 109.5 = -1.027479.
const std::string methanol_cartesian = "C 0.000000000000000 0.000000000000000 0.000000000000000\n"
                                       "O 0.000000000000000 0.000000000000000 1.430000000000000\n"
                                       "H 0.913014255643347 0.000000000000000 1.726656314599949\n"
                                       "H -1.027479225290475 -0.000000000000000 -0.363849476564810\n"
                                       "H 0.513739612645237 -0.889823110962305 -0.363849476564810\n"
                                       "H 0.513739612645237 0.889823110962305 -0.363849476564810\n"
                                       "F -1.176413690697874 -0.459020479363231 -1.462539025317761\n";

TEST_F(GeomCardRun, ZmatrixGivesTheCartesianGeometry)
{
    spit(dir / "m.xyz", methanol_cartesian);
    spit(dir / "m.mop", methanol_zmatrix);
    // 27 electrons: a doublet.
    ASSERT_EQ(run("geom=zam file=m.xyz symm=0 nocm mult=2\nstop\n", "cart").status, 0) << out("cart");
    // The two runs use different job names, so the second does not overwrite the .coord file of
    // the first.
    ASSERT_EQ(run("geom=mopac file=m.mop symm=0 nocm mult=2\nstop\n", "zmat").status, 0) << out("zmat");
    const std::vector<CoordLine> cart = read_coord(dir / "cart.coord");
    const std::vector<CoordLine> zmat = read_coord(dir / "zmat.coord");
    ASSERT_EQ(cart.size(), 7u);
    ASSERT_EQ(zmat.size(), 7u);
    // Coordinates are compared within 1e-10 bohr, since one set went through the trigonometry of
    // the placement and the other through decimal text. Charge and mass depend on the element
    // alone and must agree exactly.
    for (std::size_t k = 0; k < cart.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(zmat[k].name, cart[k].name);
        EXPECT_NEAR(zmat[k].x, cart[k].x, 1e-10);
        EXPECT_NEAR(zmat[k].y, cart[k].y, 1e-10);
        EXPECT_NEAR(zmat[k].z, cart[k].z, 1e-10);
        EXPECT_EQ(zmat[k].charge, cart[k].charge);
        EXPECT_EQ(zmat[k].mass, cart[k].mass);
    }
}

TEST_F(GeomCardRun, ZmatrixInTheDeckLeavesTheLineThatEndedIt)
{
    // The line zzzz is neither an atom nor a known card. It ends the Z-matrix and must then go
    // back to the card reader, which the warning about it proves. If the geometry reader swallowed
    // it, the run would still succeed but the warning would be missing.
    const RunResult r = run("geom=mopa symm=0 nocm\nAM1\nwater\n\nO\nH 0.96\nH 0.96 1 104.5 1 1 2 0\nzzzz\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_EQ(read_coord(dir / "w.coord").size(), 3u);
    EXPECT_NE(out().find("WARNING: unidentified input card: zzzz"), std::string::npos) << out();
}

struct Foreign {
    const char* style;
    const char* fixture;
};

// Compares whole .coord files as text, so order, names, masses and the last printed decimal have
// to agree between the formats.
TEST_F(GeomCardRun, ForeignFilesGiveTheSameNuclearTable)
{
    spit(dir / "w.xyz", water_xyz);
    ASSERT_EQ(run("geom=zam file=w.xyz symm=0 nocm\nstop\n", "own").status, 0) << out("own");
    const std::string reference = slurp(dir / "own.coord");
    for (const Foreign& f : {Foreign{"pdb", "d1_water.pdb"}, Foreign{"car", "d1_water.car"},
                             Foreign{"mol", "d1_water.mol"}, Foreign{"zmb", "d1_water.zmb"}}) {
        SCOPED_TRACE(f.style);
        const std::string job = std::string("job_") + f.style;
        put_fixture(f.fixture, job + ".dat");
        // These decks open with nucl= where the others use geom=, so the loop also checks that
        // both spellings lead to the same card.
        const RunResult r = run(std::string("nucl=") + f.style + " file=" + job + ".dat symm=0 nocm\nstop\n", job);
        ASSERT_EQ(r.status, 0) << out(job);
        EXPECT_EQ(slurp(dir / (job + ".coord")), reference);
    }

    // HyperChem: both molecule blocks, against the same centres in the own style.
    spit(dir / "whe.xyz", water_xyz + "He 3 0 0\n");
    ASSERT_EQ(run("geom=zam file=whe.xyz symm=0 nocm\nstop\n", "ownhe").status, 0) << out("ownhe");
    put_fixture("d1_water_he.hin", "whe.hin");
    ASSERT_EQ(run("geom=hin file=whe.hin symm=0 nocm\nstop\n", "hin").status, 0) << out("hin");
    EXPECT_EQ(slurp(dir / "hin.coord"), slurp(dir / "ownhe.coord"));
    // A formula with the helium in it shows that the second molecule block was read as well as the
    // first.
    EXPECT_NE(out("hin").find(" Empirical Formula: H2OHe"), std::string::npos);
}

TEST_F(GeomCardRun, PointChargesAndDummiesFollowTheAtoms)
{
    // Real atoms, a point charge and dummies are mixed on purpose. The expected order is atoms,
    // then the point charge, then dummies, with input order kept inside each group. The q line
    // carries its charge as a fourth number.
    spit(dir / "w.xyz", "x 0 0 5\nO 0 0 0\nq 2 0 0 -0.5\nH 0 0.757 0.587\ndu 0 0 -5\nH 0 -0.757 0.587\n");
    const RunResult r = run("geom=zam file=w.xyz symm=0 nocm\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::vector<CoordLine> atoms = read_coord(dir / "w.coord");
    ASSERT_EQ(atoms.size(), 6u);
    const std::vector<std::string> order{"o       ", "h       ", "h       ", "q       ", "x       ", "du      "};
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(atoms[k].name, order[k]);
    EXPECT_EQ(atoms[3].charge, -0.5);
    EXPECT_EQ(atoms[3].mass, 0.0);
    // Exact comparison works here because 5 * 1.889725991249198 = 9.44862995624599 has just 14
    // decimals, as many as the file prints. A product such as 0.757 * angs has more and needs a
    // tolerance.
    EXPECT_EQ(atoms[4].z, 5 * angs);
    const std::vector<std::string> keys = control();
    // $natoms counts all six centres, while $ndummy gives the one point charge and the two dummies
    // separately. The electron count still comes from the nuclei, 8 + 1 + 1 = 10, hence five alpha
    // electrons.
    EXPECT_GE(find_line(keys, "$natoms     6"), 0);
    EXPECT_GE(find_line(keys, "$ndummy     1     2"), 0);
    EXPECT_GE(find_line(keys, "$nalpha    5"), 0);
    // Neither the point charge nor the dummies enter formula or repulsion.
    EXPECT_NE(out().find(" Empirical Formula: H2O\n"), std::string::npos);
    EXPECT_NE(out().find(" nuclear repulsion energy is      9.188259066 au"), std::string::npos);
}

TEST_F(GeomCardRun, LaterGeometryCardsOfOtherSizes)
{
    // The sizes go 2, 5, 3, so the molecule first grows and then shrinks. Atoms left over from
    // methane would show in the final count of three.
    spit(dir / "h2.xyz", "H 0 0 0\nH 0 0 0.74\n");
    spit(dir / "w.xyz", water_xyz);
    spit(dir / "ch4.xyz", "C 0 0 0\nH 0.63 0.63 0.63\nH -0.63 -0.63 0.63\nH -0.63 0.63 -0.63\nH 0.63 -0.63 -0.63\n");
    // A card in between: a geometry card right behind another would be
    // read as a continuation of its options.
    const RunResult r = run("geom=zam file=h2.xyz symm=0 nocm\ntext one\n"
                            "geom=zam file=ch4.xyz symm=0 nocm\ntext two\n"
                            "geom=zam file=w.xyz symm=0 nocm\n"
                            "stop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    // The newline in the search text matters: without it the formula H2 would also match the start
    // of H2O.
    const std::size_t h2 = report.find(" Empirical Formula: H2\n");
    const std::size_t ch4 = report.find(" Empirical Formula: CH4\n");
    const std::size_t water = report.find(" Empirical Formula: H2O\n");
    // Checking water alone for npos is enough. npos is the largest value of the type, so a missing
    // H2 or CH4 makes one of the two order checks below fail.
    ASSERT_NE(water, std::string::npos) << report;
    EXPECT_LT(h2, ch4);
    EXPECT_LT(ch4, water);
    EXPECT_EQ(key_value(control(), "$natoms"), "3");
    const std::vector<CoordLine> atoms = read_coord(dir / "w.coord");
    ASSERT_EQ(atoms.size(), 3u);
    // The file rounds to 14 decimals, an error of up to 5e-15, which the tolerance of 1e-13
    // covers.
    EXPECT_NEAR(atoms[1].y, 0.757 * angs, 1e-13);
}

TEST_F(GeomCardRun, BareCardTakesTheEarlierMoleculeWithNewChargeAndMultiplicity)
{
    spit(dir / "w.xyz", water_xyz);
    ASSERT_EQ(run("geom=zam file=w.xyz symm=0 nocm\nstop\n").status, 0) << out();
    const std::string first = slurp(dir / "w.coord");
    // The card names no style and no file, so the molecule comes from the job files of the run
    // before. Charge 1 leaves 9 electrons, and a doublet splits them into 5 alpha and 4 beta.
    const RunResult r = run("geom symm=0 nocm char=1 mult=2\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    // New charge and multiplicity belong in the control file; the coordinates must come through
    // without a changed character.
    EXPECT_EQ(slurp(dir / "w.coord"), first);
    const std::vector<std::string> keys = control();
    EXPECT_EQ(key_value(keys, "$nalpha"), "5");
    EXPECT_EQ(key_value(keys, "$nbeta"), "4");
    EXPECT_EQ(key_value(keys, "$multiplicity"), "2");
    EXPECT_EQ(key_value(keys, "$charge"), "1.0000000000");
}

TEST_F(GeomCardRun, BareCardWithoutAnEarlierRunIsRefused)
{
    const RunResult r = run("geom\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("GEOM=READ Specified but old <control> File Does Not Exist"), std::string::npos) << out();
    // The refused run must not leave a control file behind, since a later bare card would take it
    // for an earlier molecule.
    EXPECT_FALSE(fs::exists(dir / "w.control"));
}

TEST_F(GeomCardRun, StaleZmatrixFileGoesWithANewGeometryAndStaysForRead)
{
    spit(dir / "w.xyz", water_xyz);
    // The content is only a placeholder, as the test asks whether the file exists and not what it
    // holds.
    spit(dir / "w.zmat", "$zmatrix\nc\n$end\n");
    ASSERT_EQ(run("geom=zam file=w.xyz symm=0 nocm\nstop\n").status, 0) << out();
    EXPECT_FALSE(fs::exists(dir / "w.zmat"));

    spit(dir / "w.zmat", "$zmatrix\no\n$end\n");
    // The bare card keeps the earlier molecule, so the Z-matrix file that may describe it has to
    // survive, unlike after a card that brings a new geometry.
    ASSERT_EQ(run("geom symm=0 nocm\nstop\n").status, 0) << out();
    EXPECT_TRUE(fs::exists(dir / "w.zmat"));
}

// The same water as a Z-matrix with variables and in the own style, the
// Cartesians being the Z-matrix placement worked by hand: O at the origin,
// H on z at 0.96, H at 0.96 (sin 104.5, 0, cos 104.5) Angstrom.
TEST_F(GeomCardRun, ZmatrixStyleGivesTheOwnStyleWater)
{
    // The deck mixes the accepted separators: blanks and commas in the atom lines, and both "="
    // and a blank between a variable and its value.
    const RunResult z = run("geom=zmat\nO\nH 1 ROH\nH, 1, ROH, 2, AHOH\nVariables:\nROH=0.96\nAHOH 104.5\n\nstop\n", "wz");
    ASSERT_EQ(z.status, 0) << out("wz");
    // The stored file is in lower case with commas and equal signs turned into blanks, so "H, 1"
    // becomes "h  1" with two blanks. The "Variables:" line shows up as a line of two blanks.
    EXPECT_EQ(slurp(dir / "wz.zmat"), "$zmatrix\no\nh 1 roh\nh  1  roh  2  ahoh\n  \nroh 0.96\nahoh 104.5\n$end\n");
    const double s = std::sin(104.5 * std::acos(-1.0) / 180.0), c = std::cos(104.5 * std::acos(-1.0) / 180.0);
    char own[160];
    // With sin 104.5 = 0.968148 and cos 104.5 = -0.250380 the last hydrogen lies near x =
    // 0.929422, z = -0.240365. Both decks leave out symm=0 and nocm, so the two results are
    // compared with each other and not with fixed coordinates.
    std::snprintf(own, sizeof own, "geom=zam\nO 0 0 0\nH 0 0 0.96\nH %.15f 0 %.15f\n\nstop\nbasis=sto-3g\n", 0.96 * s, 0.96 * c);
    ASSERT_EQ(run(own, "wc").status, 0) << out("wc");
    const std::vector<CoordLine> a = read_coord(dir / "wz.coord"), b = read_coord(dir / "wc.coord");
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(a[k].name, b[k].name);
        EXPECT_NEAR(a[k].x, b[k].x, 1e-10);
        EXPECT_NEAR(a[k].y, b[k].y, 1e-10);
        EXPECT_NEAR(a[k].z, b[k].z, 1e-10);
        EXPECT_EQ(a[k].mass, b[k].mass);
    }
    // The Z-matrix file stays for the optimizer; the own style removes it.
    EXPECT_TRUE(fs::exists(dir / "wz.zmat"));
}

TEST_F(GeomCardRun, ZmatrixStyleRefusesAMissingAngle)
{
    const RunResult r = run("geom=zmat\nO\nH 1 0.96\nH 1 0.96\n\nstop\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(out().find("***ERROR*** Z-Matrix Line   3 does not give exactly the references and values"),
              std::string::npos)
        << out();
    EXPECT_FALSE(fs::exists(dir / "w.coord"));
}

TEST_F(GeomCardRun, ExternalFieldIsWrittenToTheControlFile)
{
    spit(dir / "w.xyz", water_xyz);
    // The three components have different values and signs, so a swapped order or a lost minus
    // sign would change the expected line.
    ASSERT_EQ(run("geom=zam file=w.xyz symm=0 nocm fiel=0.01,0,-0.002\nstop\n").status, 0) << out();
    EXPECT_GE(find_line(control(), "$field    0.010000  0.000000 -0.002000"), 0);
}

// The end line a script logs names the file that is missing.
TEST_F(GeomCardRun, MissingGeometryFileIsNamedOnTheEndLine)
{
    const RunResult r = run("geom=zam file=nothere.xyz\nstop\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ZAM Fatal Error: The geometry file nothere.xyz named on the geom card does not exist"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("file not found"), std::string::npos) << r.err;
}

// One failing input with the text it must produce. The deck runs in a directory that already holds
// w.xyz and the files of a good run, so a null geometry means the deck uses w.xyz, carries its own
// atoms or fails over the file or style it names.
struct FatalDeck {
    const char* what;
    const char* deck;
    const char* geometry; // written as bad.xyz when not null
    const char* message;
    const char* also; // a further report text, when not null
};

class GeomCardFatal : public GeomCardRun, public testing::WithParamInterface<FatalDeck> {};

TEST_P(GeomCardFatal, EndsInTheFatalPathAndKeepsTheEarlierJobFiles)
{
    const FatalDeck& c = GetParam();
    spit(dir / "w.xyz", water_xyz);
    // The good run and the failing deck share the job name w, which puts the earlier control and
    // coordinate files within reach of the failing run.
    ASSERT_EQ(run("geom=zam file=w.xyz symm=0 nocm\nstop\n").status, 0) << out();
    const std::string old_control = slurp(dir / "w.control");
    const std::string old_coord = slurp(dir / "w.coord");
    // Guards the comparison at the end, which would prove nothing between two empty texts.
    ASSERT_FALSE(old_control.empty());

    if (c.geometry)
        spit(dir / "bad.xyz", c.geometry);
    const RunResult r = run(c.deck);
    EXPECT_NE(r.status, 0);
    const std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    if (c.also) {
        EXPECT_NE(report.find(c.also), std::string::npos) << report;
    }
    // The good run before it ends with this line, so its absence also shows that the report was
    // started afresh and not appended to.
    EXPECT_EQ(report.find(" JOB FINISHED"), std::string::npos);
    // The terminal says why, not only the report.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "w.control"), old_control);
    EXPECT_EQ(slurp(dir / "w.coord"), old_coord);
}

// Some cases by their numbers: water has 10 electrons, which cannot form a doublet; the H2 cation
// has one, which cannot form a singlet; charge 0.5 on water leaves 9.5 electrons. The optional
// last text is for decks whose report must hold a second message.
INSTANTIATE_TEST_SUITE_P(
    Decks, GeomCardFatal,
    testing::Values(FatalDeck{"impossible multiplicity", "geom=zam file=w.xyz symm=0 nocm mult=2\nstop\n", nullptr,
                              "Requested Charge/Multiplicity Impossible in this Molecule", nullptr},
                    FatalDeck{"H2 cation singlet", "geom=zam file=bad.xyz symm=0 nocm char=1\nstop\n",
                              "H 0 0 0\nH 0 0 0.74\n", "Requested Charge/Multiplicity Impossible in this Molecule",
                              nullptr},
                    FatalDeck{"non-integer electrons", "geom=zam file=w.xyz symm=0 nocm char=0.5\nstop\n", nullptr,
                              "Requested Charge Results in non-integer number of electrons", nullptr},
                    FatalDeck{"nuclei too close", "geom=zam file=bad.xyz symm=0 nocm\nstop\n",
                              "O 0 0 0\nH 0 0.757 0.587\nH 0 0.757 0.587\n",
                              "Atoms 2 (h) and 3 (h) are  0.000E+00 Angstrom apart, closer than 0.25 Angstrom",
                              nullptr},
                    FatalDeck{"unknown style", "geom=pdbx file=w.xyz\nstop\n", nullptr,
                              "Unknown input style for geometry in <nuclrea>: pdbx (styles read: zam zmat pdb mopa car hin mol zmb fix read)",
                              nullptr},
                    FatalDeck{"missing file", "geom=zam file=nothere.xyz\nstop\n", nullptr, "file not found",
                              " Geometry input file nothere.xyz does not exist!"},
                    FatalDeck{"directory as file", "geom=zam file=scr\nstop\n", nullptr, "file not found", nullptr},
                    FatalDeck{"symbol too long", "geom=zam file=bad.xyz\nstop\n", "abcdefghi 0 0 0\n",
                              "Atomic Symbol Too Long for input atom", nullptr},
                    FatalDeck{"no terminator card", "geom=zam symm=0 nocm\nO 0 0 0\nH 0 0 1\nstop\n", nullptr,
                              "Problems determining number of atoms - check your input", nullptr},
                    FatalDeck{"empty geometry", "geom=pdb file=bad.xyz\nstop\n", "REMARK nothing\n",
                              "Zero nuclei read in <nuclrea>", nullptr},
                    FatalDeck{"bohr with zmat", "geom=zmat bohr\nstop\n", nullptr,
                              "Z-Matrix input MUST be in angstroms and degrees", nullptr},
                    FatalDeck{"unknown element", "geom=zam file=bad.xyz\nstop\n", "O 0 0 0\nZz 0 0 1\n",
                              "Unknown atomic symbol Zz (centre 2) in the geometry line: Zz 0 0 1", nullptr},
                    // Read as a dummy centre, the mistyped atom made a different
                    // molecule (HO) that only the charge check stopped.
                    FatalDeck{"point charge without charge",
                              "geom=zam\nO 0 0 0\nH 0 0.757 0.587\nQ 0 -0.757 0.587\n\nbasi=sto-3g\nstop\n", nullptr,
                              "Point charge Q without its charge (x y z charge) (centre 3) in the geometry line: "
                              "Q 0 -0.757 0.587",
                              nullptr},
                    // Read as 0 by the option reader, the run would go on
                    // without the field asked for.
                    FatalDeck{"field not a number", "geom=zam file=w.xyz symm=0 nocm fiel=nan,0,0\nstop\n", nullptr,
                              "geom option fiel=nan,0,0 is not a finite number, in the deck line", nullptr},
                    FatalDeck{"field overflows", "geom=zam file=w.xyz symm=0 nocm fiel=0,1e999,0\nstop\n", nullptr,
                              "geom option fiel=0,1e999,0 is not a finite number", nullptr}),
    [](const testing::TestParamInfo<FatalDeck>& info) {
        // GoogleTest names cannot hold blanks or hyphens, so "H2 cation singlet" becomes
        // "H2_cation_singlet". Labels must stay distinct after this replacement, because two equal
        // names in one suite are rejected. The cast is needed as isalnum is undefined for negative
        // char values.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
