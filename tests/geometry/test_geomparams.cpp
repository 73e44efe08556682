// The geometry parameters table: bonds from fixed radii grouped by element
// pair, angles, out-of-plane angles and torsions.
#include "core/constants.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "geometry/geomparams.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <sstream>
#include <vector>

namespace {

// Checks the printed table of zam::GeomParams on small sets of centres given in angstrom. table()
// converts them to bohr in a nuclear table, runs the routine and returns its output as text;
// section() then cuts out the lines under one title. The conversion factor comes from SetUp, so
// table() depends on it having run. The tests look at the grouping of bonds, a bond limit, the
// angles and what is left out as the number of nuclei grows.
struct Centre {
    double charge;
    double x, y, z; // angstrom
};

class GeomParamsTest : public opttest::OptTest {
protected:
    void SetUp() override
    {
        OptTest::SetUp();
        zam::setconst();
        zam::setrval("angs", zam::unitcon().angs);
        angs_ = zam::unitcon().angs;
    }
    std::string table(const std::vector<Centre>& centres)
    {
        // Five words for each centre, cleared on every call, so that a test may print several
        // tables in turn. The size has to be set before `nuc` is built on the vector.
        words_.assign(centres.size() * 5, 0.0);
        const zam::NucTable nuc(words_);
        for (std::size_t a = 0; a < centres.size(); ++a) {
            const auto n = static_cast<std::int64_t>(a + 1);
            nuc.set_charge(n, centres[a].charge);
            const std::array<double, 3> p = {centres[a].x * angs_, centres[a].y * angs_, centres[a].z * angs_};
            nuc.set_xyz(n, p);
            // All centres get the same name: the element pairs in the table must come from the
            // charges.
            nuc.set_name(n, "X");
        }
        zam::GeomParams(static_cast<std::int64_t>(centres.size()), nuc);
        return take_output();
    }
    // The lines of the section under `title` up to the next empty line.
    static std::vector<std::string> section(const std::string& out, const std::string& title)
    {
        std::vector<std::string> lines;
        // The blank before and the line end after the title make it match only where the title
        // closes its line.
        const std::size_t at = out.find(" " + title + "\n");
        if (at == std::string::npos)
            return lines;
        // The 2 covers that blank and that line end, so reading starts on the line after the
        // title.
        std::istringstream in(out.substr(at + title.size() + 2));
        // A line starting with " bond length" ends the section too, so the summary of a class is
        // not counted as a bond.
        for (std::string line; std::getline(in, line) && !line.empty() && line.rfind(" bond length", 0) != 0;)
            lines.push_back(line);
        return lines;
    }
    double angs_ = 0.0;
    std::vector<double> words_;
};

TEST_F(GeomParamsTest, HydrogenMoleculeIsARemainingBond)
{
    const std::string out = table({{1, 0, 0, 0}, {1, 0.74, 0, 0}});
    EXPECT_NE(out.find("\n                    ** GEOMETRY PARAMETERS **\n\n"), std::string::npos) << out;
    const auto lines = section(out, "=========== Remaining bonds ===========");
    ASSERT_EQ(lines.size(), 1u) << out;
    // The higher atom number stands first, followed by the length in angstrom and then in bohr.
    EXPECT_EQ(lines[0], "     2    1     0.7400000" + zam::io::edit_f(0.74 * angs_, 14, 7));
    EXPECT_EQ(count(out, " bonds ="), 1); // no class section
}

TEST_F(GeomParamsTest, CarbonBondLimitIsInclusive)
{
    // 1.875 angstrom is still listed as a bond; 1.876 below is not, and the pair does not move to
    // the remaining bonds either.
    std::string out = table({{6, 0, 0, 0}, {6, 1.875, 0, 0}});
    auto lines = section(out, "========= Carbon-Carbon bonds =========");
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(out.find(" bond length (Ang): min.= 1.8750 max.= 1.8750\n"), std::string::npos);
    EXPECT_NE(out.find(" ====== there are no other  bonds ======\n" + std::string(39, ' ') + "\n"), std::string::npos);
    out = table({{6, 0, 0, 0}, {6, 1.876, 0, 0}});
    EXPECT_EQ(out.find("Carbon-Carbon"), std::string::npos);
    EXPECT_EQ(section(out, "=========== Remaining bonds ===========").at(0), " ====== there are no other  bonds ======");
}

TEST_F(GeomParamsTest, EachClassListsItsOwnBondsAndAnglesFollowTheBonds)
{
    // Aminomethanol: C1, N2, O3, H4 on C, H5 on N, H6 on O.
    const std::vector<Centre> m = {{6, 0, 0, 0},      {7, 1.47, 0, 0},   {8, -0.5, 1.33, 0},
                                   {1, -0.36, -0.5, 0.9}, {1, 1.8, 0.95, 0}, {1, -1.46, 1.3, 0}};
    const std::string out = table(m);
    struct Expect {
        const char* title;
        const char* pair;
    };
    const Expect classes[] = {{"======== Carbon-Hydrogen bonds ========", "    4    1"},
                              {"======= Nitrogen-Hydrogen bonds =======", "    5    2"},
                              {"======== Oxygen-Hydrogen bonds ========", "    6    3"},
                              {"======== Nitrogen-Carbon bonds ========", "    2    1"},
                              {"========= Oxygen-Carbon bonds =========", "    3    1"}};
    for (const Expect& e : classes) {
        const auto lines = section(out, e.title);
        ASSERT_EQ(lines.size(), 1u) << e.title << "\n" << out;
        // Eleven characters hold the leading blank and two atom numbers of five columns each; the
        // lengths after them are not compared.
        EXPECT_EQ(lines[0].substr(0, 11), std::string(" ") + e.pair);
    }
    EXPECT_EQ(out.find("Carbon-Carbon"), std::string::npos);
    EXPECT_NE(out.find(" ====== there are no other  bonds ======"), std::string::npos);
    // The angle N-C-O and the torsion H5-N-C-H4 against the value routines.
    std::vector<double> xyz;
    // Angstrom will do here, since angles and torsions do not change with the scale.
    for (const Centre& c : m)
        xyz.insert(xyz.end(), {c.x, c.y, c.z});
    double angle = 0.0, torsion = 0.0;
    // The vertex is the middle one of the three atoms, C1 between N2 and O3, as in the printed
    // line "2 1 3".
    zam::icbend(6, 2, 1, 3, xyz, angle, false, {});
    zam::ictors(6, 5, 2, 1, 4, xyz, torsion, false, {});
    const double todeg = 57.29577951;
    EXPECT_NE(out.find("     2    1    3" + zam::io::edit_f(angle * todeg, 12, 4)), std::string::npos) << out;
    EXPECT_NE(out.find("     torsion      5    2    1    4" + zam::io::edit_f(torsion * todeg, 12, 4)),
              std::string::npos)
        << out;
    // Carbon has three bonds: out-of-plane angles of each about the others.
    EXPECT_EQ(count(out, " out of"), 3);
}

TEST_F(GeomParamsTest, SizeLimits)
{
    // A single atom has no parameters, and nothing is printed, not even the heading.
    EXPECT_TRUE(table({{6, 0, 0, 0}}).empty());
    std::vector<Centre> many;
    // The centres zigzag along x, with neighbours sqrt(3.0^2 + 0.74^2) = 3.09 angstrom apart.
    for (int k = 0; k < 101; ++k)
        many.push_back({1, 3.0 * k, (k % 2) * 0.74, 0});
    std::string out = table(many);
    EXPECT_NE(out.find("=========== Remaining bonds ==========="), std::string::npos);
    EXPECT_EQ(out.find("bond angles"), std::string::npos);
    // One centre fewer brings the angle section back: 100 nuclei have it, 101 do not.
    many.resize(100);
    out = table(many);
    EXPECT_NE(out.find(" bond angles in degrees and radians "), std::string::npos);
    many.resize(501, {1, 0, 0, 0});
    // The centres added by resize all sit at the origin; this spreads them along x at the same
    // spacing.
    for (std::size_t k = 100; k < many.size(); ++k)
        many[k].x = 3.0 * static_cast<double>(k);
    out = table(many);
    // The whole output is compared, so no heading or bond section may come with the message.
    EXPECT_EQ(out, "\n too many nuclei, geometry parameters are not calculated   501\n\n");
}

} // namespace
