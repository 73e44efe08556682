// The GEOMETRY module with the symmetry set-up, as a geometry card runs them:
// point groups, operation counts, degrees of freedom and Abelian subgroups
// of idealised molecules in a general frame; the standard orientation keeps
// the molecule; symmetry off, centroid shift and the linear count; the
// external field, dummies and point charges follow the molecule; printouts;
// the fatal paths.
#include "test_geometry_module_fixture.hpp"

#include "core/pool.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/symhelpers.hpp"
#include "geometry/symsetup.hpp"
#include "geometry/symnuclei.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"

#include <algorithm>
#include <cmath>

namespace {

using namespace geomtest;

const Vec3 code_signs[7] = {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};

std::string abelian()
{
    std::string name;
    zam::getchval("Abelian", name, 3);
    return name;
}

std::vector<std::int32_t> published_codes()
{
    const zam::I4View view = zam::i4view(zam::igetival("nsyo"), 7);
    std::vector<std::int32_t> codes;
    for (std::int64_t k = 1; k <= 7; ++k)
        codes.push_back(view.get(k));
    return codes;
}

// Every published atom image is the atom at the sign-changed position, in
// the coordinates of <job>.coord.
void expect_images_follow_the_codes(const CoordFile& file, std::int64_t natoms, std::int64_t nreal)
{
    const std::int64_t nsym = zam::igetival("nsym");
    const std::vector<std::int32_t> codes = published_codes();
    const zam::I4View full = zam::i4view(zam::igetival("SymNuPr"), 7 * natoms);
    const zam::I4View real = zam::i4view(zam::igetival("SymNuPr1"), 7 * nreal);
    for (std::int64_t j = 1; j <= nsym; ++j) {
        const Vec3& s = code_signs[codes[std::size_t(j - 1)] - 1];
        for (std::int64_t i = 1; i <= natoms; ++i) {
            const std::int32_t image = full.get((j - 1) * natoms + i);
            if (i > nreal) {
                EXPECT_EQ(image, 0) << "dummy centre " << i;
                continue;
            }
            ASSERT_GE(image, 1);
            ASSERT_LE(image, nreal);
            EXPECT_EQ(real.get((j - 1) * nreal + i), image);
            const Vec3& r = file.xyz[std::size_t(i - 1)];
            const Vec3& q = file.xyz[std::size_t(image - 1)];
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(s[c] * r[c], q[c], 1.0e-8) << "operation " << j << " atom " << i;
        }
    }
}

void expect_distances_kept(const Molecule& m, const CoordFile& file, double tol)
{
    ASSERT_EQ(std::int64_t(file.xyz.size()), m.size());
    for (std::size_t i = 0; i < file.xyz.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NEAR(distance(file.xyz[i], file.xyz[j]), distance(m.centres[i].r, m.centres[j].r), tol)
                << i + 1 << "-" << j + 1;
}

struct GroupCase {
    const char* what;
    Molecule (*build)();
    const char* group;  // as in <job>.sym
    int ntrans;         // group order (the operation lists of the linear groups)
    int ndeg;           // totally symmetric vibrations
    const char* sub;    // largest Abelian subgroup
    int nsym;
};

class IdealisedMolecules : public GeometryJob, public testing::WithParamInterface<GroupCase> {};

TEST_P(IdealisedMolecules, GroupOrderDegreesOfFreedomAndAbelianSubgroup)
{
    const GroupCase& c = GetParam();
    const Molecule m = tilted(c.build());
    write_job(m);
    run_geometry();

    EXPECT_EQ(sym_value("$group"), c.group);
    EXPECT_EQ(sym_value("$ntrans"), std::to_string(c.ntrans));
    EXPECT_EQ(sym_value("$ndeg"), std::to_string(c.ndeg));
    EXPECT_EQ(abelian(), c.sub);
    std::string shown = c.sub;
    shown[0] = static_cast<char>(std::toupper(shown[0]));
    EXPECT_NE(report().find("   Largest Abelian subgroup of the molecular point group is " + shown),
              std::string::npos);
    std::string group4 = c.group;
    group4.resize(4, ' ');
    group4[0] = static_cast<char>(std::toupper(group4[0]));
    EXPECT_NE(report().find("   Point Group: " + group4 + "  Number of degrees of freedom: "), std::string::npos);
    std::string sflies;
    zam::getchval("Sflies", sflies, 4);
    EXPECT_EQ(sflies.substr(0, std::string(c.group).size()), c.group);

    EXPECT_EQ(zam::igetival("nsym"), c.nsym);
    EXPECT_EQ(zam::igetival("ngener"), c.nsym == 7 ? 3 : c.nsym == 3 ? 2 : c.nsym);
    EXPECT_EQ(zam::symcnt().nsym, c.nsym);
    const CoordFile file = coord();
    expect_distances_kept(m, file, 1.0e-10);
    expect_images_follow_the_codes(file, m.size(), m.size());
    // The standard orientation has its origin at the plain centroid.
    Vec3 centroid{};
    for (const Vec3& r : file.xyz)
        for (std::size_t k = 0; k < 3; ++k)
            centroid[k] += r[k] / double(file.xyz.size());
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(centroid[k], 0.0, 1.0e-10);
    // The stored rotation carries the centred input onto the output.
    const Mat3 r = sym_rotation();
    EXPECT_NEAR(zam::det3(r), 1.0, 1.0e-10);
    Vec3 input_centroid{};
    for (const Centre& a : m.centres)
        for (std::size_t k = 0; k < 3; ++k)
            input_centroid[k] += a.r[k] / double(m.size());
    for (std::size_t i = 0; i < file.xyz.size(); ++i) {
        const Vec3& in = m.centres[i].r;
        const Vec3 turned = zam::apply3(r, {in[0] - input_centroid[0], in[1] - input_centroid[1],
                                            in[2] - input_centroid[2]});
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(turned[k], file.xyz[i][k], 1.0e-8) << "atom " << i + 1;
    }
}

Molecule displaced_methane()
{
    Molecule m = methane();
    // 0.05 bohr off every mirror plane through the C-H bond.
    m.centres[1].r = {m.centres[1].r[0] + 0.03, m.centres[1].r[1] + 0.04, m.centres[1].r[2]};
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, IdealisedMolecules,
    testing::Values(GroupCase{"water", water, "c2v", 4, 2, "c2v", 3},
                    GroupCase{"ammonia", ammonia, "c3v", 6, 2, "cs ", 1},
                    GroupCase{"methane", methane, "td", 24, 1, "d2 ", 3},
                    GroupCase{"ethylene", ethylene, "d2h", 8, 3, "d2h", 7},
                    GroupCase{"allene", allene, "d2d", 8, 3, "d2 ", 3},
                    GroupCase{"staggered ethane", ethane, "d3d", 12, 3, "c2h", 3},
                    GroupCase{"benzene", benzene, "d6h", 24, 2, "d2h", 7},
                    GroupCase{"sulfur hexafluoride", sf6, "oh", 48, 1, "d2h", 7},
                    GroupCase{"hydrogen peroxide", peroxide, "c2", 2, 4, "c2 ", 1},
                    GroupCase{"hydrogen cyanide", hcn, "c*v", 4, 2, "c2v", 3},
                    GroupCase{"nitrogen", nitrogen, "d*h", 8, 1, "d2h", 7},
                    GroupCase{"methane with one H displaced", displaced_methane, "c1", 1, 9, "c1 ", 0}),
    [](const testing::TestParamInfo<GroupCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

using GeometryModule = GeometryJob;

TEST_F(GeometryModule, SymmetryOffShiftsToTheCentroidOnly)
{
    const Molecule m = tilted(water());
    write_job(m, {.threshold = 0.0});
    const zam::GeometryCounts counts = run_geometry();
    EXPECT_EQ(counts.natoms, 3);
    EXPECT_EQ(counts.ndummy, 0);
    EXPECT_EQ(sym_value("$group"), "c1");
    EXPECT_EQ(sym_value("$ntrans"), "1");
    EXPECT_EQ(sym_value("$ndeg"), "3");
    EXPECT_EQ(abelian(), "c1 ");
    EXPECT_EQ(published_codes(), std::vector<std::int32_t>(7, 0));
    const CoordFile file = coord();
    Vec3 centroid{};
    for (const Centre& c : m.centres)
        for (std::size_t k = 0; k < 3; ++k)
            centroid[k] += c.r[k] / 3.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(file.xyz[i][k], m.centres[i].r[k] - centroid[k], 1.0e-12);
    EXPECT_EQ(sym_rotation(), zam::unit_mat3);
}

TEST_F(GeometryModule, LinearMoleculesWithoutSymmetryKeepTwoRotations)
{
    struct Case {
        Molecule (*build)();
        const char* ndeg;
    };
    // 3N - 5, not 3N - 6.
    for (const Case c : {Case{carbon_dioxide, "4"}, Case{hcn, "4"}, Case{nitrogen, "1"}}) {
        write_job(tilted(c.build()), {.threshold = 0.0});
        run_geometry();
        EXPECT_EQ(sym_value("$group"), "c1");
        EXPECT_EQ(sym_value("$ndeg"), c.ndeg);
    }
}

TEST_F(GeometryModule, NoCentreOfMassFrameWithSymmetryIsFatal)
{
    write_job(water(), {.centre = false});
    EXPECT_EXIT(run_geometry(), testing::ExitedWithCode(zam::fatal_exit_status),
                fatal_pattern("GEOMETRY module", "MUST Use \"Centre-of-Mass\" Axis System With Symmetry"));
}

TEST_F(GeometryModule, NoCentreOfMassFrameWithoutSymmetryKeepsTheInput)
{
    const Molecule m = tilted(water());
    write_job(m, {.threshold = 0.0, .reorient = false, .centre = false});
    run_geometry();
    const std::string out = report();
    EXPECT_NE(out.find(" WARNING - coordinate axes will NOT be reoriented"), std::string::npos);
    EXPECT_NE(out.find(" WARNING - system will NOT use \"centre-of-mass\" frame"), std::string::npos);
    const CoordFile file = coord();
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(file.xyz[i][k], m.centres[i].r[k], 1.0e-13);
}

TEST_F(GeometryModule, ShortDistancesAndGeometryPrintout)
{
    // O-H 0.96 angstrom lies below 1.0, H-H 1.51 does not.
    write_job(water(), {.print = 3, .dist = 1.0});
    run_geometry();
    const std::vector<std::string> lines = split_lines(report());
    auto count = [&](const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    };
    const double oh = std::sqrt(1.43 * 1.43 + 1.11 * 1.11) / zam::unitcon().angs;
    char bond[64];
    std::snprintf(bond, sizeof bond, "%10.6f", oh);
    EXPECT_EQ(count(" InterAtomic Distances Below  1.000000 Angstroms"), 1);
    EXPECT_EQ(count("  h2-o1     " + std::string(bond)), 2) << "once as a bond, once as a short distance";
    EXPECT_EQ(count("  h3-o1     " + std::string(bond)), 2);
    EXPECT_EQ(count(" ---- MOLECULAR GEOMETRY (Angstroms/Degrees) ----"), 1);
    EXPECT_EQ(count(" ** Bond Angles **"), 1);
    EXPECT_EQ(count(" ** Dihedral Angles **"), 0);
    const double angle = 2.0 * std::atan2(1.43, 1.11) * 180.0 / pi;
    char text[64];
    std::snprintf(text, sizeof text, "  %-15s%10.4f", "h2-o1-h3", angle);
    EXPECT_EQ(count(text), 1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("h3-h2"), std::string::npos) << "H-H is neither bond nor short distance";
    // Print level 2 and above: the orientation also goes to the log.
    EXPECT_NE(log().find("   Point Group: C2v   Number of degrees of freedom:   2"), std::string::npos);
}

TEST_F(GeometryModule, PrintLevelZeroPrintsNothing)
{
    write_job(water(), {.print = 0, .dist = 1.0});
    run_geometry();
    EXPECT_EQ(report().find("Cartesian Coordinates in Standard Orientation"), std::string::npos);
    EXPECT_EQ(report().find("InterAtomic"), std::string::npos);
    EXPECT_EQ(log(), "");
}

TEST_F(GeometryModule, FieldLowersTheSymmetryAndTurnsWithTheMolecule)
{
    // Water in the xy plane with its two-fold axis along y, moved off the
    // origin: a field along y keeps C2v wherever the molecule lies, a field
    // perpendicular to the plane keeps only the other mirror plane.
    struct Case {
        Vec3 shift;
        Vec3 field;
        const char* group;
        const char* sub;
    };
    const Case cases[] = {{{0, 0, 0}, {0, 0.002, 0}, "c2v", "c2v"},
                          {{10.0, -4.0, 3.0}, {0, 0.002, 0}, "c2v", "c2v"},
                          {{0, 0, 0}, {0, 0, 0.002}, "cs", "cs "},
                          {{0, 0, 0}, {0.001, 0.001, 0.001}, "c1", "c1 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Molecule m = water();
        for (Centre& a : m.centres)
            for (std::size_t k = 0; k < 3; ++k)
                a.r[k] += c.shift[k];
        write_job(m, {.field = true, .field_vector = c.field});
        run_geometry();
        EXPECT_EQ(sym_value("$group"), c.group);
        EXPECT_EQ(abelian(), c.sub);
        EXPECT_EQ(coord().xyz.size(), 3u) << "field centres are never written";
        // The field keeps its relation to the molecule: its component along
        // the two-fold axis (from O to the midpoint of the hydrogens) and
        // its length.
        const CoordFile file = coord();
        const Vec3 mid{(file.xyz[1][0] + file.xyz[2][0]) / 2 - file.xyz[0][0],
                       (file.xyz[1][1] + file.xyz[2][1]) / 2 - file.xyz[0][1],
                       (file.xyz[1][2] + file.xyz[2][2]) / 2 - file.xyz[0][2]};
        const double len = std::sqrt(mid[0] * mid[0] + mid[1] * mid[1] + mid[2] * mid[2]);
        std::ifstream control("job.control");
        std::string line;
        Vec3 field{};
        while (std::getline(control, line))
            if (line.starts_with("$field"))
                std::istringstream(line.substr(8)) >> field[0] >> field[1] >> field[2];
        const double along = (field[0] * mid[0] + field[1] * mid[1] + field[2] * mid[2]) / len;
        EXPECT_NEAR(along, c.field[1], 2.0e-6);
        EXPECT_NEAR(std::sqrt(field[0] * field[0] + field[1] * field[1] + field[2] * field[2]),
                    std::sqrt(c.field[0] * c.field[0] + c.field[1] * c.field[1] + c.field[2] * c.field[2]), 2.0e-6);
        const Vec3 state = zam::geometry_state().field;
        EXPECT_NEAR((state[0] * mid[0] + state[1] * mid[1] + state[2] * mid[2]) / len, c.field[1], 1.0e-12);
    }
}

TEST_F(GeometryModule, DummiesAndPointChargesFollowTheMoleculeAtAnyThreshold)
{
    // A point charge on the two-fold axis and an uncharged dummy off every
    // element; the molecule in a general frame.
    Molecule m = water();
    m.centres.push_back({"q1", 0.5, {0.0, -2.0, 0.0}});
    m.centres.push_back({"x", 0.0, {0.8, 0.3, 1.7}});
    m.ndum1 = 1;
    m.ndum2 = 1;
    m = tilted(m);
    for (const double threshold : {1.0e-5, 1.0e-4}) {
        SCOPED_TRACE(threshold);
        write_job(m, {.threshold = threshold});
        const zam::GeometryCounts counts = run_geometry();
        EXPECT_EQ(counts.natoms, 5);
        EXPECT_EQ(counts.ndummy, 2);
        EXPECT_EQ(sym_value("$group"), "c2v");
        EXPECT_EQ(sym_value("$natoms"), "3");
        const CoordFile file = coord();
        ASSERT_EQ(file.names.size(), 5u);
        EXPECT_EQ(file.names[3], "q1      ");
        EXPECT_EQ(file.names[4], "x       ");
        expect_distances_kept(m, file, 1.0e-9);
        EXPECT_NE(sym_rotation(), zam::unit_mat3) << "the molecule was turned";
        expect_images_follow_the_codes(file, 5, 3);
        EXPECT_NE(zam::igetival("SymNuPr1"), zam::igetival("SymNuPr"));
    }
}

TEST_F(GeometryModule, MissingMassesComeFromTheTable)
{
    Molecule m = water();
    m.centres[1].mass = 2.014; // deuterium given
    write_job(m);
    run_geometry();
    const CoordFile file = coord();
    EXPECT_DOUBLE_EQ(file.masses[0], 15.9994);
    EXPECT_DOUBLE_EQ(file.masses[1], 2.014);
    EXPECT_DOUBLE_EQ(file.masses[2], 1.00794);
}

TEST_F(GeometryModule, UnknownElementWithoutMassIsFatal)
{
    Molecule m = water();
    m.centres[0].name = "np"; // element 93: beyond the mass table
    m.centres[0].charge = 93.0;
    write_job(m);
    EXPECT_EXIT(run_geometry(), testing::ExitedWithCode(zam::fatal_exit_status),
                fatal_pattern("GEOMETRY/FREQUENCY module", "Unknown Atom  Cannot assign atomic mass"));
}

// Atoms of one symbol with different charges (a ghost, charge 0.0, beside
// the atom it sits like) are different atoms: the group is the one they
// share, not a stop. Water with one hydrogen a ghost keeps only its plane;
// with both hydrogens ghosts it is C2v again.
TEST_F(GeometryModule, AtomsOfDifferentChargesAreNoImagesOfEachOther)
{
    struct Case {
        double h1, h2;
        const char* group;
        const char* ntrans;
    };
    for (const Case c : {Case{1.0, 0.0, "cs", "2"}, Case{1.0, 2.0, "cs", "2"}, Case{0.0, 0.0, "c2v", "4"}}) {
        Molecule m = water();
        m.centres[1].charge = c.h1;
        m.centres[2].charge = c.h2;
        write_job(m);
        run_geometry();
        EXPECT_EQ(sym_value("$group"), c.group) << c.h1 << " " << c.h2;
        EXPECT_EQ(sym_value("$ntrans"), c.ntrans) << c.h1 << " " << c.h2;
        EXPECT_EQ(report().find("Atomic Charges Break Symmetry"), std::string::npos);
        // The charges travel unchanged to <job>.coord.
        const CoordFile file = coord();
        EXPECT_EQ(file.charges.at(1), c.h1);
        EXPECT_EQ(file.charges.at(2), c.h2);
    }
}

TEST_F(GeometryModule, ShortWorkArrayEndsWithStatus9)
{
    write_job(water());
    // 3 atoms: 129 * 3 + 1 + 1081 + max(867, 90) words.
    std::vector<double> work(2336 - 1);
    const std::string screen = (dir_ / "screen").string();
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, screen, zam::io::Status::Replace);
            zam::GEOMETRY(std::int64_t(work.size()), work);
        },
        testing::ExitedWithCode(9), "");
    EXPECT_NE(slurp(screen).find("***ERROR*** Unable to allocate        18688 bytes  in Subroutine     GEOMETRY"),
              std::string::npos);
    std::vector<double> enough(2336);
    EXPECT_EQ(zam::GEOMETRY(std::int64_t(enough.size()), enough).natoms, 3);
}

// A Hessian built as u u^T from per-atom vectors turns into (R u)(R u)^T.
TEST_F(GeometryModule, ExistingHessianTurnsWithTheMolecule)
{
    const Molecule m = tilted(water());
    const std::vector<double> u{0.3, -1.2, 0.7, 2.0, 0.4, -0.5, 0.1, 0.9, -1.1};
    std::vector<double> h(81);
    for (std::size_t i = 0; i < 9; ++i)
        for (std::size_t j = 0; j < 9; ++j)
            h[j * 9 + i] = u[i] * u[j];
    zam::WrHESS("job.hess", 1, 9, h);
    write_job(m);
    run_geometry();
    EXPECT_NE(report().find(" WARNING - Existing Hessian rotated to new orientation"), std::string::npos);
    const Mat3 r = sym_rotation();
    std::vector<double> ru(9);
    for (std::size_t a = 0; a < 3; ++a) {
        const Vec3 t = zam::apply3(r, {u[3 * a], u[3 * a + 1], u[3 * a + 2]});
        for (std::size_t c = 0; c < 3; ++c)
            ru[3 * a + c] = t[c];
    }
    const std::string text = slurp(dir_ / "job.hess");
    // An approximate Hessian stays one: turned, it is no computed Hessian.
    ASSERT_TRUE(text.starts_with("$hessian approximate\n")) << "written back under its own header";
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    for (std::size_t i = 0; i < 9; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double value = 0.0;
            in >> value;
            EXPECT_NEAR(value, ru[i] * ru[j], 1.0e-10) << i << "," << j;
        }
}

// The dipole and polarizability derivatives and the axial tensors turn with
// the Hessian: each coordinate index and each component index takes one
// factor R (the axial tensor also det R), summed here index by index.
TEST_F(GeometryModule, DerivativesAndAxialTensorsTurnWithTheMolecule)
{
    constexpr std::size_t n = 9;
    const auto value = [](std::size_t k, std::size_t c, double scale) {
        return scale * std::sin(1.7 * double(k) + 0.9 * double(c) + 0.3);
    };
    std::vector<double> d(3 * n), p(6 * n), t(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            d[c * n + k] = value(k, c, 0.8);
            t[3 * k + c] = value(k, c + 7, 0.05); // T(c, j, a) with 3a + j = k
        }
        for (std::size_t c = 0; c < 6; ++c)
            p[c * n + k] = value(k, c + 3, 2.5);
    }
    zam::WrDERIV(std::int64_t(n), d, p, true, true, "MP2 (relaxed)");
    zam::WrAAT(3, t);
    write_job(tilted(water()));
    run_geometry();
    const Mat3 r = sym_rotation();
    ASSERT_GT(zam::matdist3(r, zam::unit_mat3), 0.1) << "the molecule must turn";
    const auto rot = [&](std::size_t i, std::size_t j) { return r[j * 3 + i]; };
    const double det = zam::dot({r[0], r[1], r[2]}, zam::cross({r[3], r[4], r[5]}, {r[6], r[7], r[8]}));

    std::vector<double> d2(3 * n), p2(6 * n), a2(3 * n);
    bool with_d = false, with_p = false, with_a = false;
    std::string source;
    zam::RdDERIV(std::int64_t(n), d2, p2, with_d, with_p, source);
    zam::RdAAT(std::int64_t(n), a2, with_a);
    ASSERT_TRUE(with_d && with_p && with_a);
    // The turned derivatives are still those of the method's dipole.
    EXPECT_EQ(source, "MP2 (relaxed)");

    // Column of the packed symmetric tensor xx xy yy xz yz zz.
    const auto packed = [](std::size_t i, std::size_t j) {
        const std::size_t hi = std::max(i, j), lo = std::min(i, j);
        return hi * (hi + 1) / 2 + lo;
    };
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t k = 3 * a + i;
            for (std::size_t c = 0; c < 3; ++c) {
                double dipole = 0.0, axial = 0.0;
                for (std::size_t j = 0; j < 3; ++j)
                    for (std::size_t e = 0; e < 3; ++e) {
                        dipole += rot(i, j) * rot(c, e) * d[e * n + 3 * a + j];
                        axial += rot(i, j) * rot(c, e) * t[3 * (3 * a + j) + e];
                    }
                EXPECT_NEAR(d2[c * n + k], dipole, 1.0e-12) << "dipole derivative " << k << "," << c;
                EXPECT_NEAR(a2[c * n + k], det * axial, 1.0e-12) << "axial tensor " << k << "," << c;
                for (std::size_t c2 = c; c2 < 3; ++c2) {
                    double alpha = 0.0;
                    for (std::size_t j = 0; j < 3; ++j)
                        for (std::size_t e = 0; e < 3; ++e)
                            for (std::size_t f = 0; f < 3; ++f)
                                alpha += rot(i, j) * rot(c, e) * rot(c2, f) * p[packed(e, f) * n + 3 * a + j];
                    EXPECT_NEAR(p2[packed(c, c2) * n + k], alpha, 1.0e-12)
                        << "polarizability derivative " << k << "," << c << c2;
                }
            }
        }

    // A file with the dipole section alone stays without polarizabilities.
    const std::vector<double> first = d2;
    zam::WrDERIV(std::int64_t(n), d, {}, true, false, "HF");
    write_job(tilted(water()));
    run_geometry();
    zam::RdDERIV(std::int64_t(n), d2, p2, with_d, with_p);
    EXPECT_TRUE(with_d);
    EXPECT_FALSE(with_p);
    for (std::size_t q = 0; q < d2.size(); ++q)
        EXPECT_NEAR(d2[q], first[q], 1.0e-12) << q;
}

// A Hessian an earlier run left turns from the frame it was written in: the
// positions its identity names, or, without one, those of the coordinate
// file it was found beside; never by the deck's own turn into the standard
// orientation (that frame is often the earlier one with its equivalent atoms
// exchanged). Ammonia: no operation but the unit one leaves every atom in
// place, so one matrix carries the frames into each other.
TEST_F(GeometryModule, ExistingHessianTurnsFromTheFrameItWasWrittenIn)
{
    write_job(tilted(ammonia()));
    run_geometry();
    const CoordFile standard = coord();
    const Mat3 q = rotation_about({0.2, -0.7, 1.0}, 1.1);
    Molecule earlier;
    std::vector<double> earlier_xyz;
    for (std::size_t k = 0; k < standard.xyz.size(); ++k) {
        const Vec3 r = zam::apply3(q, standard.xyz[k]);
        earlier.centres.push_back({standard.names[k], standard.charges[k], r, standard.masses[k]});
        earlier_xyz.insert(earlier_xyz.end(), r.begin(), r.end());
    }
    const std::vector<double> u{0.3, -1.2, 0.7, 2.0, 0.4, -0.5, 0.1, 0.9, -1.1, 0.6, -0.2, 1.4};
    std::vector<double> h(144);
    for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = 0; j < 12; ++j)
            h[j * 12 + i] = u[i] * u[j];
    // Back from the earlier frame: q^T on every atom's vector.
    std::vector<double> back(12);
    for (std::size_t a = 0; a < 4; ++a) {
        const Vec3 t = zam::apply3(zam::transpose3(q), {u[3 * a], u[3 * a + 1], u[3 * a + 2]});
        std::copy(t.begin(), t.end(), back.begin() + 3 * std::ptrdiff_t(a));
    }
    for (const bool with_identity : {true, false}) {
        SCOPED_TRACE(with_identity ? "identity" : "no identity");
        write_job(earlier);
        zam::WrHESS("job.hess", 0, 12, h);
        if (with_identity)
            zam::write_identity("test", "job.hess", zam::job_identity("test", "computed Hessian"));
        else
            fs::remove("job.hess.id");
        // The identity outranks the coordinate file beside it.
        zam::geometry_state().previous_xyz =
            with_identity ? std::vector<double>(earlier_xyz.size(), 0.5) : earlier_xyz;
        write_job(tilted(ammonia()));
        run_geometry();
        EXPECT_NE(report().find(" WARNING - Existing Hessian rotated to new orientation"), std::string::npos);
        std::vector<double> turned(144);
        ASSERT_EQ(zam::RdHESS("job.hess", 12, 0, turned), 0);
        for (std::size_t i = 0; i < 12; ++i)
            for (std::size_t j = 0; j < 12; ++j)
                EXPECT_NEAR(turned[j * 12 + i], back[i] * back[j], 1.0e-10) << i << "," << j;
        // Named at the positions it now lies at, with or without an identity
        // before: the next run leaves it, whatever coordinate file it finds
        // it beside. One that had none still records nothing of its origin.
        const zam::JobHessFrame frame = zam::job_hess_frame(4);
        ASSERT_EQ(frame.kind, zam::JobHessFrame::Kind::named);
        const CoordFile now = coord();
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_NEAR(frame.xyz[k], now.xyz[k / 3][k % 3], 1.0e-12);
        EXPECT_EQ(zam::job_file_bytes("job.hess"),
                  with_identity ? zam::JobFileBytes::intact : zam::JobFileBytes::no_record);
    }

    // An identity of this molecule at another geometry: the Hessian is that
    // geometry's, its identity goes on naming it, and nothing turns.
    Molecule stretched = earlier;
    stretched.centres[1].r[0] += 0.05;
    write_job(stretched);
    zam::WrHESS("job.hess", 0, 12, h);
    zam::write_identity("test", "job.hess", zam::job_identity("test", "computed Hessian"));
    const std::string kept = slurp(dir_ / "job.hess"), kept_id = slurp(dir_ / "job.hess.id");
    zam::geometry_state().previous_xyz = earlier_xyz;
    write_job(tilted(ammonia()));
    run_geometry();
    EXPECT_EQ(slurp(dir_ / "job.hess"), kept);
    EXPECT_EQ(slurp(dir_ / "job.hess.id"), kept_id);
}

TEST_F(GeometryModule, HessianStaysWithZMatrixOrUnturnedMolecule)
{
    const std::vector<double> h(81, 0.25);
    // With a Z-matrix the deck's frame is not the Hessian's: the module's
    // rotation does not turn it (a geometry card fits the old positions).
    zam::WrHESS("job.hess", 1, 9, h);
    const std::string before = slurp(dir_ / "job.hess");
    zam::WrDERIV(9, std::vector<double>(27, 0.5), {}, true, false, "HF");
    const std::string derivatives = slurp(dir_ / "job.deriv");
    std::ofstream("job.zmat") << "$zmatrix\n$end\n";
    write_job(tilted(water()));
    run_geometry();
    EXPECT_NE(sym_rotation(), zam::unit_mat3);
    EXPECT_EQ(slurp(dir_ / "job.hess"), before);
    EXPECT_EQ(slurp(dir_ / "job.deriv"), derivatives) << "kept in the Hessian's frame";
    fs::remove(dir_ / "job.zmat");

    // A molecule already in its standard orientation is not turned.
    const CoordFile oriented = coord();
    Molecule again;
    for (std::size_t k = 0; k < oriented.xyz.size(); ++k)
        again.centres.push_back({oriented.names[k], oriented.charges[k], oriented.xyz[k], oriented.masses[k]});
    write_job(again);
    run_geometry();
    EXPECT_EQ(zam::ChkROT(sym_rotation(), 0, 1.0e-5), 0);
    EXPECT_EQ(slurp(dir_ / "job.hess"), before);
    EXPECT_EQ(report().find("Existing Hessian rotated"), std::string::npos);
}

TEST_F(GeometryModule, LaterMoleculesGetTablesThatFitThem)
{
    // Water first; a block taken right after its tables must survive a later
    // molecule with more atoms, and with dummy centres where water had none.
    write_job(water());
    run_geometry();
    const std::int64_t guard = zam::getmem(64);
    const std::span<double> sentinel = zam::work_span(guard, 64);
    std::fill(sentinel.begin(), sentinel.end(), 123.5);

    write_job(tilted(benzene()));
    run_geometry();
    expect_images_follow_the_codes(coord(), 12, 12);
    Molecule charged = water();
    charged.centres.push_back({"q", -0.3, {0.0, 4.0, 0.0}});
    charged.ndum1 = 1;
    write_job(charged);
    run_geometry();
    expect_images_follow_the_codes(coord(), 4, 3);
    EXPECT_NE(zam::igetival("SymNuPr1"), zam::igetival("SymNuPr"));
    for (const double value : sentinel)
        ASSERT_EQ(value, 123.5);
}

TEST_F(GeometryModule, NuclearSymmetryTablesAreTakenOverWithoutOverrun)
{
    // The d2hs step publishes its tables first; the set-up fills all seven
    // columns of them.
    const Molecule m = benzene();
    write_job(m);
    zam::SymNuclei(m.size(), m.size(), zam::nuctable(m.size()), 0, 1.0e-5);
    const std::int64_t table = zam::igetival("SymNuPr");
    const std::int64_t guard = zam::getmem(64);
    const std::span<double> sentinel = zam::work_span(guard, 64);
    std::fill(sentinel.begin(), sentinel.end(), -4.25);
    run_geometry();
    EXPECT_EQ(zam::igetival("SymNuPr"), table);
    EXPECT_EQ(zam::igetival("nsym"), 7);
    expect_images_follow_the_codes(coord(), 12, 12);
    for (const double value : sentinel)
        ASSERT_EQ(value, -4.25);
}

} // namespace
