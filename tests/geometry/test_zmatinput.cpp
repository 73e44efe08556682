// MOPAC-style Z-matrix input: the placement of one centre checked against
// the bond length, angle and IUPAC dihedral measured by the independent
// internal-coordinate routines, the frame of the first three centres, the
// end of the Z-matrix, and the refused references.
#include "geometry/zmatinput.hpp"

#include "core/errors.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the Z-matrix code from two sides: single placements are measured back as length, angle
// and dihedral, and whole inputs are read and compared with coordinates worked out by hand. Each
// input text goes through a real file on one fixed unit, so two Input objects must not be alive at
// once. A test builds the Input, has the centres read from the unit, then looks at the table or at
// the next unread line. Refusals end the process, so those cases run as death tests.
constexpr double pi = std::numbers::pi;
constexpr double degree = pi / 180.0;
constexpr int input_unit = 45;

// Owns the open unit for the length of a scope; the destructor closes it, so the next Input can
// reuse the number.
class Input {
public:
    explicit Input(const std::string& text)
    {
        const char* tmp = std::getenv("ZAM_TEST_TMP");
        const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_zmatinput";
        fs::create_directories(dir);
        // The process id keeps test programs running in parallel, and the child of a death test,
        // from writing to each other's file.
        const fs::path path = dir / ("input" + std::to_string(::getpid()));
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the unit opens it.
        std::ofstream(path, std::ios::binary) << text;
        zam::io::open_unit(input_unit, path.string(), zam::io::Status::Old);
    }
    // A copy would close the same unit a second time.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { zam::io::close_unit(input_unit, true); }
    // Reads from where the previous reader stopped, which shows what it left behind. The marker
    // "<eof>" keeps the end of the file distinct from a blank line, which comes back as "".
    std::string next_line() const
    {
        std::string line;
        return zam::io::read_line(input_unit, line) ? line : std::string("<eof>");
    }
};

using V = std::array<double, 3>;

V minus(const V& a, const V& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

V cross(const V& a, const V& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const V& a, const V& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The IUPAC dihedral a-b-c-d: positive when, looking from b to c, the bond
// b-a turns clockwise onto c-d. The two-argument arc tangent keeps it exact
// near 0 and 180 degrees.
double dihedral(const V& a, const V& b, const V& c, const V& d)
{
    const V b1 = minus(b, a);
    const V b2 = minus(c, b);
    const V b3 = minus(d, c);
    const V n1 = cross(b1, b2);
    const V n2 = cross(b2, b3);
    const double length = std::sqrt(dot(b2, b2));
    // Both arguments carry the same positive factor, so only sine and cosine of the angle count
    // and no vector needs normalising. With a = (1,0,0), b = (0,0,0), c = (0,0,1), d = (0,1,1)
    // they are 1 and 0, giving +90 degrees.
    return std::atan2(length * dot(b1, n2), dot(n1, n2));
}

// The new centre D is bonded to c at distance r, with theta the angle b-c-D and phi the dihedral
// a-b-c-D.
struct Placement {
    const char* what;
    V a, b, c;
    double r, theta, phi; // degrees
};

// Reference triples in general position, with B->C along +z and along -z
// (the frames the placement treats apart), and dihedrals of both signs.
const std::array<Placement, 7> placements{{
    {"general", {0.3, -1.2, 0.7}, {1.1, 0.4, -0.2}, {2.0, 1.5, 0.9}, 1.3, 109.5, 60.0},
    {"negative dihedral", {0.3, -1.2, 0.7}, {1.1, 0.4, -0.2}, {2.0, 1.5, 0.9}, 0.96, 104.5, -120.0},
    {"trans", {-1.0, 0.5, 0.0}, {0.0, 0.0, 0.0}, {0.4, 0.3, 1.2}, 1.09, 120.0, 180.0},
    {"B->C along +z", {1.0, 0.2, -0.5}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.5}, 1.1, 100.0, 45.0},
    {"B->C along -z", {1.0, 0.2, 0.5}, {0.0, 0.0, 0.0}, {0.0, 0.0, -1.5}, 1.1, 100.0, 45.0},
    {"B->C along -z, other side", {-0.3, -1.0, 0.5}, {0.0, 0.0, 2.0}, {0.0, 0.0, 0.5}, 1.4, 75.0, -150.0},
    {"near-linear angle", {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 2.0, 179.0, 30.0},
}};

TEST(ZmatInput, PlacedCentreHasTheRequestedLengthAngleAndDihedral)
{
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        const V d = zam::zmatcart(p.a, p.b, p.c, p.r, p.theta * degree, p.phi * degree);
        std::vector<double> xyz;
        // Packed in this order, the centres are numbers 1 to 4 for the routines below, so 4-3 is
        // the new bond and 4-3-2 the new angle.
        for (const V& v : {p.a, p.b, p.c, d})
            xyz.insert(xyz.end(), v.begin(), v.end());
        double value = 0.0;
        std::vector<double> unused;
        zam::icstre(4, 4, 3, xyz, value, false, unused);
        EXPECT_NEAR(value, p.r, 1e-12);
        zam::icbend(4, 4, 3, 2, xyz, value, false, unused);
        EXPECT_NEAR(value, p.theta * degree, 1e-11);
        // The same angle on the circle.
        EXPECT_NEAR(std::remainder(dihedral(p.a, p.b, p.c, d) - p.phi * degree, 2.0 * pi), 0.0, 1e-12);
    }
}

TEST(ZmatInput, PlacementRefusesCoincidingAndCollinearReferences)
{
    const V o{0.0, 0.0, 0.0};
    const V z{0.0, 0.0, 1.0};
    // With A on B the direction between them has no length.
    EXPECT_EXIT(zam::zmatcart(o, o, z, 1.0, 1.0, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                "bondvec called with coinciding atoms");
    // All three references lie on the z axis, so they span no plane from which a dihedral could be
    // counted.
    EXPECT_EXIT(zam::zmatcart(z, o, V{0.0, 0.0, 2.0}, 1.0, 1.0, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                "vectors in azimuth are almost collinear");
}

class Mopac : public testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        zam::setival("iout", 6);
    }

    // Three lines stand before the first centre and are not counted in the number of centres
    // returned.
    static constexpr const char* header = "AM1 PRECISE\ntitle line\ncomment line\n";
};

TEST_F(Mopac, WaterIsPlacedInTheFrameOfItsFirstCentres)
{
    // The third centre leaves out the dihedral and its flag: length, flag, angle, flag, then the
    // references 1 2 0.
    Input input(std::string(header) + "O\nH 0.96\nH 0.96 1 104.5 1 1 2 0\n\nstop\n");
    zam::CentreList centres;
    // An assertion, because the lines below index centres up to 3.
    ASSERT_EQ(zam::readmopac(input_unit, centres), 3);
    const zam::NucTable t = centres.table();
    // Names are stored in lower case, padded with blanks to eight characters.
    EXPECT_EQ(t.name(1), "o       ");
    EXPECT_EQ(t.charge(1), 8.0);
    EXPECT_EQ(t.xyz(1), (V{0.0, 0.0, 0.0}));
    EXPECT_EQ(t.xyz(2), (V{0.0, 0.0, 0.96}));
    const V h2 = t.xyz(3);
    EXPECT_NEAR(h2[0], 0.96 * std::sin(104.5 * degree), 1e-14);
    // Exact, since the third centre is put in the xz plane; its x is about 0.929 and its z about
    // -0.240.
    EXPECT_EQ(h2[1], 0.0);
    EXPECT_NEAR(h2[2], 0.96 * std::cos(104.5 * degree), 1e-14);
    // The blank line that ended the Z-matrix is left in place.
    EXPECT_EQ(input.next_line(), "");
}

TEST_F(Mopac, ThirdCentreBondedToTheSecondIsPlacedAgainstIt)
{
    Input input(std::string(header) + "C\nO 1.43\nH 0.96 1 108.0 1 0.0 0 2 1 0\n");
    zam::CentreList centres;
    ASSERT_EQ(zam::readmopac(input_unit, centres), 3);
    const V h = centres.table().xyz(3);
    EXPECT_NEAR(h[0], 0.96 * std::sin(108.0 * degree), 1e-14);
    // The angle is measured at centre 2 from the direction back to centre 1, which is -z, hence
    // the minus sign: 1.43 + 0.297 = 1.727.
    EXPECT_NEAR(h[2], 1.43 - 0.96 * std::cos(108.0 * degree), 1e-14);
}

TEST_F(Mopac, DihedralZeroIsOnTheSideOfTheFourthReference)
{
    for (const double phi : {0.0, 180.0}) {
        Input input(std::string(header) + "C\nC 1.5\nH 1.1 1 110 1 2 1 0\nH 1.1 1 110 1 " + std::to_string(phi) +
                    " 1 2 1 3\n");
        zam::CentreList centres;
        ASSERT_EQ(zam::readmopac(input_unit, centres), 4);
        const zam::NucTable t = centres.table();
        // Centres 3 and 4 sit on the same (phi 0) or opposite (phi 180) side
        // of the z axis, in the xz plane.
        EXPECT_NEAR(t.xyz(4)[1], 0.0, 1e-12);
        // Centre 3 has positive x, so centre 4 must too at phi 0, and must not at 180.
        EXPECT_EQ(t.xyz(4)[0] > 0.0, phi == 0.0) << phi;
    }
}

TEST_F(Mopac, ALabelEndsTheZmatrixAndStaysForTheNextReader)
{
    Input input(std::string(header) + "O\nH 0.96\nC1 1.0 1 2 3\n");
    zam::CentreList centres;
    EXPECT_EQ(zam::readmopac(input_unit, centres), 2);
    // The label line is neither counted as a centre nor refused as unreadable.
    EXPECT_EQ(input.next_line(), "C1 1.0 1 2 3");
}

struct MopacFailure {
    const char* lines;
    const char* message;
};

TEST_F(Mopac, BadReferencesAndUnreadableLinesStopTheRun)
{
    // In order: centre 3 refers to itself, then names one centre twice; centre 4 refers to itself,
    // repeats a reference, then has 0 as its third; a third centre has eight numbers, where seven
    // or nine are read; a second centre lacks its length.
    const std::array<MopacFailure, 7> failures{{
        {"O\nH 1\nH 1 1 100 1 3 1 0\n", "incorrect connecting atoms for atom #3"},
        {"O\nH 1\nH 1 1 100 1 1 1 0\n", "incorrect connecting atoms for atom #3"},
        {"O\nH 1\nH 1 1 100 1 1 2 0\nH 1 1 100 1 0 1 4 1 2\n", "error in connectng atom definition at "},
        {"O\nH 1\nH 1 1 100 1 1 2 0\nH 1 1 100 1 0 1 1 1 2\n", "error in connectng atom definition at "},
        {"O\nH 1\nH 1 1 100 1 1 2 0\nH 1 1 100 1 0 1 1 2 0\n", "error in connectng atom definition at "},
        {"O\nH 1\nH 1 1 100 1 0 1 2 1\n", "Problems reading geometry - check your input"},
        {"O\nH\n", "Problems reading geometry - check your input"},
    }};
    for (const MopacFailure& f : failures) {
        SCOPED_TRACE(f.lines);
        // The Input is built inside the statement, so the process that is expected to exit writes
        // and opens its own file.
        EXPECT_EXIT(
            {
                Input input(std::string(header) + f.lines);
                zam::CentreList centres;
                zam::readmopac(input_unit, centres);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), f.message);
    }
}

} // namespace
