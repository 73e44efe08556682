// The geometry card through the real zam: decks `geom=zam file=m.xyz` and
// `stop` with idealised molecules, checked for the point group and the
// largest Abelian subgroup in the report, the operation count and degrees of
// freedom in <job>.sym, and the interatomic distances in <job>.coord; the
// options for symmetry off, the input origin, the distance list and the
// geometry printout; and basis cards on top of a geometry.
#include "../driver/zam_process.hpp"
#include "test_geometry_module_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using geomtest::Centre;
using geomtest::Molecule;
using geomtest::Vec3;
using zamtest::Launch;
using zamtest::RunResult;

// Bohr per angstrom, as the program converts the input.
constexpr double angs = 1.8897259912491982;

// Holds the test directory and the process result, not the file contents: out, sym_value and coord
// read their file again on each call, so the directory must still exist when they are used.
struct Job {
    fs::path dir;
    RunResult run;
    std::string out() const { return zamtest::slurp(dir / "job.out"); }
    // Takes the first line of job.sym that starts with the key and returns the rest without outer
    // blanks. A missing key gives a marker such as "<no $ndeg>", so a failed comparison names what
    // was absent.
    std::string sym_value(const std::string& key) const
    {
        for (const std::string& line : zamtest::lines_of(zamtest::slurp(dir / "job.sym")))
            if (line.starts_with(key)) {
                std::string value = line.substr(key.size());
                value.erase(0, value.find_first_not_of(' '));
                // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so
                // the result is an empty string.
                value.erase(value.find_last_not_of(' ') + 1);
                return value;
            }
        return "<no " + key + ">";
    }
    // Returns the centres in file order, in the units of the file; lines starting with "$" are
    // section marks and are skipped.
    std::vector<Vec3> coord() const
    {
        std::vector<Vec3> xyz;
        for (const std::string& line : zamtest::lines_of(zamtest::slurp(dir / "job.coord"))) {
            if (line.starts_with("$"))
                continue;
            Vec3 r{};
            // The first eight characters are skipped before the three numbers are read. A shorter
            // line makes substr throw std::out_of_range.
            std::istringstream(line.substr(8)) >> r[0] >> r[1] >> r[2];
            xyz.push_back(r);
        }
        return xyz;
    }
};

// The molecule in angstrom, 12 decimals, symbols as names.
std::string xyz_file(const Molecule& m)
{
    std::string text;
    char line[160];
    for (const Centre& c : m.centres) {
        std::snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n", c.name.c_str(), c.r[0] / angs, c.r[1] / angs,
                      c.r[2] / angs);
        text += line;
    }
    return text;
}

// Writes the input files first and then runs zam inside the test directory, so the deck can name
// m.xyz and m2.xyz without a path. The exit status is left to the caller, because some decks are
// meant to fail.
Job run_deck(const Molecule& m, const std::string& deck, const Molecule* second = nullptr)
{
    Job job;
    job.dir = zamtest::test_directory();
    zamtest::spit(job.dir / "m.xyz", xyz_file(m));
    if (second != nullptr)
        zamtest::spit(job.dir / "m2.xyz", xyz_file(*second));
    zamtest::spit(job.dir / "job.inp", deck);
    Launch launch;
    launch.args = {"job.inp"};
    launch.cwd = job.dir;
    launch.env["ZAM_SCRDIR"] = job.dir.string() + "/";
    job.run = zamtest::run_zam(launch);
    return job;
}

// The input as the program holds it: angstrom with 12 decimals, in bohr.
std::vector<Vec3> as_read(const Molecule& m)
{
    std::vector<Vec3> xyz;
    for (const Centre& c : m.centres) {
        Vec3 r{};
        for (std::size_t k = 0; k < 3; ++k) {
            char text[64];
            // Rounding to 12 decimals can move a coordinate by 5e-13 angstrom, about 9.4e-13 bohr.
            // That is close to the 1e-12 tolerance used for the centroid shift, so comparisons
            // start from the rounded numbers.
            std::snprintf(text, sizeof text, "%.12f", c.r[k] / angs);
            r[k] = std::stod(text) * angs;
        }
        xyz.push_back(r);
    }
    return xyz;
}

// Distances do not change when the molecule is shifted or turned, so this needs no knowledge of
// the output frame. It does need the centres in the same order in both lists.
void expect_distances_kept(const Molecule& m, const std::vector<Vec3>& out)
{
    const std::vector<Vec3> in = as_read(m);
    // A failed ASSERT leaves only this helper, which keeps the loop from indexing past the shorter
    // list; the calling test goes on.
    ASSERT_EQ(in.size(), out.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NEAR(geomtest::distance(out[i], out[j]), geomtest::distance(in[i], in[j]), 1.0e-10)
                << i + 1 << "-" << j + 1;
}

// Moves the second centre by (0.03, 0.04, 0) bohr, a length of 0.05, far more than rounding in the
// deck could cause.
Molecule displaced_methane()
{
    Molecule m = geomtest::methane();
    m.centres[1].r = {m.centres[1].r[0] + 0.03, m.centres[1].r[1] + 0.04, m.centres[1].r[2]};
    return m;
}

// The name in what becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores. The counts are strings because they are compared with the text of
// job.sym.
struct DeckCase {
    const char* what;
    Molecule (*build)();
    const char* group;  // as printed
    const char* ntrans;
    const char* ndeg;
    const char* sub;    // as printed
};

class GeometryDecks : public testing::TestWithParam<DeckCase> {};

// The molecule is tilted first, so the program has to find the symmetry axes itself. The trailing
// blanks in the expected names matter: "D2 " does not match a printed D2h or D2d.
TEST_P(GeometryDecks, PointGroupOperationsDegreesOfFreedomAndSubgroup)
{
    const DeckCase& c = GetParam();
    const Molecule m = geomtest::tilted(c.build());
    const Job job = run_deck(m, "geom=zam file=m.xyz\nstop\n");
    ASSERT_EQ(job.run.status, 0) << job.run.err;
    const std::string out = job.out();
    EXPECT_NE(out.find(std::string("   Point Group: ") + c.group + "  Number of degrees of freedom: "),
              std::string::npos);
    EXPECT_NE(out.find(std::string("   Largest Abelian subgroup of the molecular point group is ") + c.sub),
              std::string::npos);
    EXPECT_EQ(job.sym_value("$ntrans"), c.ntrans);
    EXPECT_EQ(job.sym_value("$ndeg"), c.ndeg);
    expect_distances_kept(m, job.coord());
    EXPECT_NE(out.find(" JOB FINISHED"), std::string::npos);
}

// The linear groups are infinite, so their counts are those of the finite subgroup beside them: 4
// for C2v and 8 for D2h. The displaced methane has no symmetry and keeps all 3 * 5 - 6 = 9 degrees
// of freedom.
INSTANTIATE_TEST_SUITE_P(
    Molecules, GeometryDecks,
    testing::Values(DeckCase{"water", geomtest::water, "C2v ", "4", "2", "C2v"},
                    DeckCase{"ammonia", geomtest::ammonia, "C3v ", "6", "2", "Cs "},
                    DeckCase{"methane", geomtest::methane, "Td  ", "24", "1", "D2 "},
                    DeckCase{"ethylene", geomtest::ethylene, "D2h ", "8", "3", "D2h"},
                    DeckCase{"allene", geomtest::allene, "D2d ", "8", "3", "D2 "},
                    DeckCase{"staggered_ethane", geomtest::ethane, "D3d ", "12", "3", "C2h"},
                    DeckCase{"benzene", geomtest::benzene, "D6h ", "24", "2", "D2h"},
                    DeckCase{"sulfur_hexafluoride", geomtest::sf6, "Oh  ", "48", "1", "D2h"},
                    DeckCase{"hydrogen_peroxide", geomtest::peroxide, "C2  ", "2", "4", "C2 "},
                    DeckCase{"hydrogen_cyanide", geomtest::hcn, "C*v ", "4", "2", "C2v"},
                    DeckCase{"nitrogen", geomtest::nitrogen, "D*h ", "8", "1", "D2h"},
                    DeckCase{"methane_one_h_displaced", displaced_methane, "C1  ", "1", "9", "C1 "}),
    [](const testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.what); });

// Without symmetry, water has 3 * 3 - 6 = 3 degrees of freedom. The centroid weights the atoms
// equally, so a shift to the centre of mass would fail here.
TEST(GeometryDeck, SymmetryOffGivesC1AndTheCentroidShift)
{
    const Molecule m = geomtest::tilted(geomtest::water());
    const Job job = run_deck(m, "geom=zam file=m.xyz symm=0\nstop\n");
    ASSERT_EQ(job.run.status, 0) << job.run.err;
    EXPECT_NE(job.out().find("   Point Group: C1    Number of degrees of freedom:   3"), std::string::npos);
    EXPECT_NE(job.out().find("is C1 "), std::string::npos);
    const std::vector<Vec3> in = as_read(m);
    Vec3 centroid{};
    for (const Vec3& r : in)
        for (std::size_t k = 0; k < 3; ++k)
            centroid[k] += r[k] / 3.0;
    const std::vector<Vec3> out = job.coord();
    ASSERT_EQ(out.size(), 3u);
    // Components are compared instead of distances, so a rotation of the molecule would show up as
    // well.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(out[i][k], in[i][k] - centroid[k], 1.0e-12);
}

TEST(GeometryDeck, InputOriginWithSymmetryIsFatalAndKeepsTheJobFiles)
{
    const Job job = run_deck(geomtest::water(), "geom=zam file=m.xyz nocm\nstop\n");
    EXPECT_NE(job.run.status, 0);
    // The two streams are joined so that the message is found in either of them.
    const std::string report = job.out() + job.run.err;
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos);
    EXPECT_NE(report.find("MUST Use \"Centre-of-Mass\" Axis System With Symmetry"), std::string::npos);
    // The geometry input's files stay whole.
    EXPECT_EQ(job.coord().size(), 3u);
    EXPECT_NE(zamtest::slurp(job.dir / "job.control").find("$end"), std::string::npos);
}

TEST(GeometryDeck, DistanceListAndGeometryPrintout)
{
    const Job job = run_deck(geomtest::water(), "geom=zam file=m.xyz dist=1.0 prin=3\nstop\n");
    ASSERT_EQ(job.run.status, 0) << job.run.err;
    const std::vector<std::string> lines = zamtest::lines_of(job.out());
    const long list = zamtest::find_line(lines, " InterAtomic Distances Below  1.000000 Angstroms");
    ASSERT_GE(list, 0);
    // sqrt(1.43^2 + 1.11^2) is about 1.8102 bohr, or 0.9579 angstrom, below the limit of 1.0. The
    // hydrogens are 2.86 bohr apart, about 1.51 angstrom, and so lie above it.
    const double oh = std::sqrt(1.43 * 1.43 + 1.11 * 1.11) / angs;
    char pair[64];
    std::snprintf(pair, sizeof pair, "  h2-o1     %10.6f", oh);
    EXPECT_EQ(lines[std::size_t(list + 1)], pair);
    std::snprintf(pair, sizeof pair, "  h3-o1     %10.6f", oh);
    EXPECT_EQ(lines[std::size_t(list + 2)], pair);
    const long bonds = zamtest::find_line(lines, " ** Bond Lengths **");
    ASSERT_GE(bonds, 0);
    EXPECT_TRUE(lines[std::size_t(bonds + 1)].starts_with("  h2-o1 "));
    EXPECT_GE(zamtest::find_line(lines, " ** Bond Angles **"), 0);
    char angle[64];
    // Half the angle has tangent 1.43 / 1.11, which gives about 104.36 degrees. The label is
    // padded to 15 characters, so the column layout is checked along with the value.
    std::snprintf(angle, sizeof angle, "  %-15s%10.4f", "h2-o1-h3", 2.0 * std::atan2(1.43, 1.11) * 180.0 / geomtest::pi);
    EXPECT_GE(zamtest::find_line(lines, angle), 0);
}

TEST(GeometryDeck, BasisCardsOnTopOfGeometries)
{
    // A second basis card rebuilds the images of the first basis in place
    // before it reads its own; a later geometry of another molecule leaves
    // the old basis to the basis card that follows it.
    const Molecule nitrogen = geomtest::nitrogen();
    const Job job = run_deck(geomtest::water(),
                             "geom=zam file=m.xyz\nbasi=6-31g*\nbasi=3-21g\ngeom=zam file=m2.xyz\nbasi=3-21g\n"
                             "geom=zam file=m2.xyz\nstop\n",
                             &nitrogen);
    ASSERT_EQ(job.run.status, 0) << job.run.err << job.out();
    const std::string out = job.out();
    EXPECT_NE(out.find("   Point Group: D*h "), std::string::npos);
    EXPECT_NE(out.find(" JOB FINISHED"), std::string::npos);
    // Two centres show that the coordinates of the last geometry, nitrogen, have replaced the
    // three of water.
    EXPECT_EQ(job.coord().size(), 2u);
}

} // namespace
