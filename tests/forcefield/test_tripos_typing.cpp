// Tripos connectivity perception and atom typing: bonds and orders from the
// geometry, the user's bond list, the listings and the failures.
#include "tripos_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/tripos_tables.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using fftest::Molecule;
using fftest::TriposSetup;
namespace fs = std::filesystem;
using namespace zam::tripos;

// Every run gets its own job name in the test's scratch directory, so that
// <job>.fld is never looked for in the working directory.
class TriposTyping : public testing::Test {
protected:
    // The directory has to be known before the job name is built, because the name holds the full
    // path. The suffix .fld added to it gives the same file that write_fld creates.
    void SetUp() override
    {
        dir_ = zamtest::test_scratch_directory();
        zam::setjobnam((dir_ / "job").string());
    }
    // Closes unit 6 again after listing has already done so, which also covers a call that left
    // listing by an exception.
    void TearDown() override { zam::io::close_unit(6); }
    // Sends unit 6 to a file and returns what the call wrote there.
    template <class F>
    std::string listing(F&& call)
    {
        // Replace empties the file on every call, so a second listing in one test holds only its
        // own output and can be compared with an empty string.
        const fs::path path = dir_ / "listing";
        zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
        call();
        // The unit is closed before the file is read, so that no buffered output is missing from
        // the returned text.
        zam::io::close_unit(6);
        return zamtest::slurp(path);
    }
    // The stream is a temporary that is destroyed at the end of the statement, so the list is
    // complete on disk before type() runs. Earlier contents are replaced.
    void write_fld(const std::string& text) { std::ofstream(dir_ / "job.fld") << text; }
    fs::path dir_;
};

// The types cover every atom in input order and are compared as a whole. The bonds are a
// selection, with atom numbers counted from 1 and code 0 for a pair that must not be bonded.
struct TypeCase {
    Molecule molecule;
    std::vector<std::int32_t> types;
    std::vector<std::array<int, 3>> bonds; // i, j, expected code
};

TEST_F(TriposTyping, TypesAndOrdersOfSmallMolecules)
{
    // Codes 1 to 3 are the plain bond orders, as in ethane, ethylene and the C-N bond of
    // acetonitrile, and 5 marks the ring bonds of benzene. The pair 2-4 of the water dimer is a
    // hydrogen facing the other molecule's oxygen, which must stay unbonded.
    const std::vector<TypeCase> cases{
        {fftest::ethylene(), {C2, C2, H, H, H, H}, {{1, 2, 2}, {1, 3, 1}, {2, 5, 1}}},
        {fftest::acetonitrile(), {C1, N1, C3, H, H, H}, {{1, 2, 3}, {1, 3, 1}, {3, 4, 1}}},
        {fftest::benzene(), {Car, Car, Car, Car, Car, Car, H, H, H, H, H, H}, {{1, 2, 5}, {6, 1, 5}, {1, 7, 1}}},
        {fftest::ethane(), {C3, C3, H, H, H, H, H, H}, {{1, 2, 1}, {1, 3, 1}, {2, 6, 1}}},
        // O after the carbons: the saturation pass makes both C-O bonds single.
        {fftest::furan(false), {C2, C2, C2, C2, O3, H, H, H, H}, {{1, 5, 1}, {4, 5, 1}, {1, 2, 2}, {2, 3, 1}}},
        {fftest::water_dimer(), {O3, H, H, O3, H, H}, {{1, 2, 1}, {4, 6, 1}, {2, 4, 0}}},
    };
    for (const TypeCase& c : cases) {
        TriposSetup s(c.molecule);
        s.type();
        EXPECT_EQ(s.fferr, 0) << c.molecule.name;
        EXPECT_EQ(s.trityp, c.types) << c.molecule.name;
        // Both index orders are read because the bond matrix has to be symmetric.
        for (const auto& [i, j, code] : c.bonds) {
            EXPECT_EQ(s.bond(i, j), code) << c.molecule.name << " " << i << "-" << j;
            EXPECT_EQ(s.bond(j, i), code) << c.molecule.name;
        }
    }
}

// Three hydrogens on the carbon at c, pointing along the unit vector axis.
void add_methyl_along(Molecule& m, std::array<double, 3> c, std::array<double, 3> axis)
{
    // The start vector must not be nearly parallel to the axis, or the projection below would
    // leave almost nothing to normalise. For the axis (0, 0, -1) the x direction is taken, p is 0
    // and e1 stays (1, 0, 0).
    std::array<double, 3> e1 = std::abs(axis[0]) < 0.9 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 1, 0};
    const double p = e1[0] * axis[0] + e1[1] * axis[1] + e1[2] * axis[2];
    for (int k = 0; k < 3; ++k)
        e1[k] -= p * axis[k];
    const double len = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& v : e1)
        v /= len;
    // The cross product of two perpendicular unit vectors is itself a unit vector, so e2 needs no
    // normalising.
    const std::array<double, 3> e2{axis[1] * e1[2] - axis[2] * e1[1], axis[2] * e1[0] - axis[0] * e1[2],
                                   axis[0] * e1[1] - axis[1] * e1[0]};
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * pi * k / 3;
        // Each hydrogen lies 0.363 along the axis and 1.028 across it, so C-H is sqrt(0.363^2 +
        // 1.028^2) = 1.09. The angle to the axis is about 70.5 degrees, which leaves the
        // tetrahedral 109.5 degrees to a bond pointing the opposite way.
        m.add(1, c[0] + 0.363 * axis[0] + 1.028 * (std::cos(a) * e1[0] + std::sin(a) * e2[0]),
              c[1] + 0.363 * axis[1] + 1.028 * (std::cos(a) * e1[1] + std::sin(a) * e2[1]),
              c[2] + 0.363 * axis[2] + 1.028 * (std::cos(a) * e1[2] + std::sin(a) * e2[2]));
    }
}

// The vector must not be zero, since its length is the divisor.
std::array<double, 3> unit(double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    return {x / len, y / len, z / len};
}

// Common molecules with the types of the mol2 convention.
TEST_F(TriposTyping, TypesOfCommonMolecules)
{
    std::vector<std::pair<Molecule, std::vector<std::int32_t>>> cases;
    {
        Molecule m = fftest::benzene();
        m.name = "pyridine";
        m.xyz[0] = 1.2837; // N at 1.34 angstrom from its two ring neighbours
        m.z[0] = 7;
        // Atom 7 is the hydrogen on the replaced carbon. Its charge and its three coordinates,
        // elements 18 to 20 of the flat array, must go together, or the later atoms would take the
        // wrong positions.
        m.z.erase(m.z.begin() + 6);
        m.xyz.erase(m.xyz.begin() + 18, m.xyz.begin() + 21);
        cases.push_back({m, {Nar, Car, Car, Car, Car, Car, H, H, H, H, H}});
    }
    {
        Molecule m = fftest::benzene();
        m.name = "chlorobenzene";
        m.z[6] = 17;
        m.xyz[18] = 1.39 + 1.75;
        cases.push_back({m, {Car, Car, Car, Car, Car, Car, Cl, H, H, H, H, H}});
    }
    {
        Molecule m{"methanol", {}, {}};
        m.add(6, 0, 0, 0);
        m.add(8, 0, 0, 1.43);
        m.add(1, 0.9, 0, 1.73);
        // The axis points away from the oxygen on +z, so the hydrogens are staggered around the
        // free side of the carbon.
        add_methyl_along(m, {0, 0, 0}, {0, 0, -1});
        cases.push_back({m, {C3, O3, H, H, H, H}});
    }
    {
        Molecule m{"formaldehyde", {}, {}};
        m.add(6, 0, 0, 0);
        m.add(8, 0, 0, 1.21);
        m.add(1, 0.94, 0, -0.54);
        m.add(1, -0.94, 0, -0.54);
        cases.push_back({m, {C2, O2, H, H}});
    }
    {
        Molecule m{"acetone", {}, {}};
        m.add(6, 0, 0, 0);
        m.add(8, 0, 0, 1.21);
        m.add(6, 1.3, 0, -0.75);
        m.add(6, -1.3, 0, -0.75);
        // The central carbon is at the origin, so the methyl carbon's own position gives the
        // direction away from its bond.
        add_methyl_along(m, {1.3, 0, -0.75}, unit(1.3, 0, -0.75));
        add_methyl_along(m, {-1.3, 0, -0.75}, unit(-1.3, 0, -0.75));
        cases.push_back({m, {C2, O2, C3, C3, H, H, H, H, H, H}});
    }
    {
        Molecule m{"methylamine", {}, {}};
        m.add(6, 0, 0, 0);
        m.add(7, 0, 0, 1.47);
        m.add(1, 0.95, 0, 1.80);
        m.add(1, -0.5, 0.8, 1.80);
        add_methyl_along(m, {0, 0, 0}, {0, 0, -1});
        cases.push_back({m, {C3, N3, H, H, H, H, H}});
    }
    {
        Molecule m{"dimethyl sulfide", {}, {}};
        m.add(16, 0, 0, 0);
        m.add(6, 1.35, 0, -1.23);
        m.add(6, -1.35, 0, -1.23);
        add_methyl_along(m, {1.35, 0, -1.23}, unit(1.35, 0, -1.23));
        add_methyl_along(m, {-1.35, 0, -1.23}, unit(-1.35, 0, -1.23));
        cases.push_back({m, {S3, C3, C3, H, H, H, H, H, H}});
    }
    for (const auto& [molecule, types] : cases) {
        TriposSetup s(molecule);
        s.type();
        EXPECT_EQ(s.fferr, 0) << molecule.name;
        EXPECT_EQ(s.trityp, types) << molecule.name;
    }
}

// The expected lines may appear anywhere in the listing, but each must match up to its line end,
// trailing blanks included.
struct FailCase {
    Molecule molecule;
    std::int32_t fferr;
    std::vector<std::string> lines;
};

// The atom order decides the outcome: with oxygen first perception fails with -2, with carbon
// first the pair is typed C2 and O2.
Molecule carbon_monoxide(bool oxygen_first)
{
    Molecule m{oxygen_first ? "CO, O first" : "CO, C first", {}, {}};
    m.add(oxygen_first ? 8 : 6, 0, 0, 0);
    m.add(oxygen_first ? 6 : 8, 0, 0, 1.13);
    return m;
}

// Methyl carbon, carboxyl carbon, two oxygens, hydrogens.
Molecule acetate()
{
    // Both C-O distances are sqrt(1.08^2 + 0.63^2) = 1.25, so the geometry does not tell a single
    // bond from a double one.
    Molecule m{"acetate", {}, {}};
    m.add(6, 0, 0, 0);
    m.add(6, 0, 0, 1.52);
    m.add(8, 1.08, 0, 2.15);
    m.add(8, -1.08, 0, 2.15);
    fftest::add_methyl_h(m, 0.0, -1.0, 90.0);
    return m;
}

TEST_F(TriposTyping, FailedPerceptionReportsAndSetsTheStatus)
{
    const std::string connectivity = "  ***ERROR*** Unable to determine connectivities. Data must be read in";
    // Ethylene has six atoms, so the added one is atom 7, the number expected in the message.
    Molecule isolated = fftest::ethylene();
    isolated.name = "ethylene with a far atom";
    isolated.add(1, 9.0, 9.0, 9.0);
    // The middle hydrogen is 0.7 from both others, so atom 2 is the one reported.
    Molecule overvalent{"H bonded to two H", {}, {}};
    overvalent.add(1, 0, 0, 0);
    overvalent.add(1, 0, 0, 0.7);
    overvalent.add(1, 0, 0, 1.4);
    const std::vector<FailCase> cases{
        {fftest::furan(true), -2, {connectivity}},
        {isolated, -1, {" Atom  7 does not appear to be bonded to anything ", connectivity}},
        {overvalent, -1, {" Valency of atom  2 exceeds standard valency", connectivity}},
        // Left alone, these would run on: the terminal order 4 leaves both
        // atoms untyped, and the acetate C-C bond would vanish.
        {carbon_monoxide(true), -2, {connectivity}},
        {acetate(), -2, {connectivity}},
    };
    for (const FailCase& c : cases) {
        TriposSetup s(c.molecule);
        const std::string text = listing([&] { s.type(); });
        EXPECT_EQ(s.fferr, c.fferr) << c.molecule.name;
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << c.molecule.name << ":\n" << text;
    }
    TriposSetup co(carbon_monoxide(false));
    co.type();
    EXPECT_EQ(co.fferr, 0);
    EXPECT_EQ(co.trityp, (std::vector<std::int32_t>{C2, O2}));
}

TEST_F(TriposTyping, BondListOverridesPerceptionAndIsDeleted)
{
    // Furan with O first fails alone; the list supplies both C-O bonds and
    // removes a perceived C-H bond (atoms 3 and 7) to show that 0 deletes.
    write_fld("bonds of furan\n1 2 1\n\n 5,1, 1\n3 7 0\n  \n");
    // The first line is a title, blank lines are skipped, and commas separate numbers as well as
    // blanks do: " 5,1, 1" sets a single bond between atoms 5 and 1.
    TriposSetup s(fftest::furan(true));
    const std::string text = listing([&] { s.type(2); });
    EXPECT_EQ(s.fferr, 0) << text;
    // The list gives this pair as 3 7, so reading it as 7, 3 shows that the mirrored element is
    // cleared too.
    EXPECT_EQ(s.bond(7, 3), 0);
    EXPECT_EQ(s.bond(5, 1), 1);
    EXPECT_EQ(s.trityp[0], O3);
    EXPECT_NE(text.find(" Sybyl Bonding Data Read In\n"), std::string::npos) << text;
    // The list is used up by one run, so the second half has to write its own.
    EXPECT_FALSE(fs::exists(dir_ / "job.fld"));

    // Below print level 2 the file is read silently.
    write_fld("title\n1 2 1\n1 5 1\n");
    TriposSetup quiet(fftest::furan(true));
    EXPECT_EQ(listing([&] { quiet.type(1); }), "");
    // Status 0 proves that the list was applied although nothing was printed, because this
    // molecule gives -2 without one.
    EXPECT_EQ(quiet.fferr, 0);
}

TEST_F(TriposTyping, ListingsAtPrintLevelThree)
{
    TriposSetup s(fftest::ethylene());
    const std::string text = listing([&] { s.type(3); });
    // The whole text is compared, so column widths and blank lines count. Each bond is listed once
    // with the higher atom number first, and the type column shows the numeric codes, 2 for C2 and
    // 13 for H.
    const std::string expected = "\n   Sybyl Atom types\n\n    ATOM  TYPE\n    ----  ----\n"
                                 "      1     2\n      2     2\n      3    13\n      4    13\n      5    13\n      6    13\n"
                                 "\n  BONDS info\n\n    Atom1  Atom2  Bond Type\n    -----  -----  ---------\n"
                                 "       2       1       2\n       3       1       1\n       4       1       1\n"
                                 "       5       2       1\n       6       2       1\n";
    EXPECT_EQ(text, expected);
}

using TriposTypingDeathTest = TriposTyping;

TEST_F(TriposTypingDeathTest, UnsafeInputEndsTheRun)
{
    // Atom numbers outside the molecule and unknown codes would be written
    // outside the bond-order matrix; a line that is no three integers is
    // unreadable.
    const std::vector<std::pair<std::string, std::string>> lists{
        {"t\n1 2 1\n0 2 1\n", "Invalid bond line"},
        {"t\n1 10 1\n", "Invalid bond line"},
        {"t\n1 2 6\n", "Invalid bond line"},
        {"t\n1 2 -2\n", "Invalid bond line"},
        {"t\n1 two 1\n", "Invalid bond line"},
        {"", "no title line"},
    };
    // EXPECT_EXIT runs the call in a child process, so the loop goes on after each fatal exit, and
    // write_fld replaces whatever list is left.
    for (const auto& [text, message] : lists) {
        write_fld(text);
        // Furan has nine atoms, which makes 10 the first number out of range. Without a list this
        // molecule only returns -2, so the exit must come from reading the list.
        TriposSetup s(fftest::furan(true));
        EXPECT_EXIT(s.type(), testing::ExitedWithCode(zam::fatal_exit_status), message) << text;
    }
    Molecule heavy{"CsH", {}, {}};
    heavy.add(55, 0, 0, 0);
    heavy.add(1, 0, 0, 2.5);
    TriposSetup s(heavy);
    EXPECT_EXIT(s.type(), testing::ExitedWithCode(zam::fatal_exit_status),
                "element Cs not supported by the Tripos force field");
}

TEST(TriposTables, LabelsAndWidenedRadii)
{
    // Labels are five characters wide and padded with blanks, so the second one, for code 2,
    // starts at offset 5.
    EXPECT_EQ(trilabel.substr(0, 10), "C.3  C.2  ");
    EXPECT_EQ(type_label(Nam), "N_am ");
    EXPECT_EQ(type_label(Npl3), "N.pl3");
    EXPECT_EQ(type_label(Blank32), "     ");
    // These are the single-precision values of 1.7 and 1.55 widened to double. The comparison is
    // exact, so a table holding the double 1.7 would fail.
    EXPECT_EQ(trivdwrad(C3), 1.7000000476837158);
    EXPECT_EQ(trivdwrad(N3), 1.5499999523162842);
    EXPECT_EQ(trivdwrad(Blank32), 0.0);
    EXPECT_EQ(trivdwrad(T0), 0.0);
    EXPECT_EQ(trivdweps(Blank32), 1.0);
    // The sizes pin the number of table entries, so adding or dropping a parameter row must be
    // matched here.
    EXPECT_EQ(tribondpar().size(), 112u);
    EXPECT_EQ(tribendpar().size(), 201u);
    EXPECT_EQ(tritorpar().size(), 76u);
}

} // namespace
