// The principal-axes frame of the geometry card: centre of mass, axis order
// and signs, handedness, the printed rotational constants (checked against
// the literature equilibrium constant of H2 and closed-form moments of
// H2O), massless centres, and
// that the returned frame change reproduces the move of every centre.
#include "geometry/orient.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/symhelpers.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zam::Vec3;

// Places small molecules in arbitrary frames, lets InertiaFrame move them to their principal axes
// and checks the outcome in two ways. The moved nuclear table and the returned frame change are
// compared with the starting coordinates, and the rotational constants are read back from the
// report. The fixture sends that report to a scratch file on its own unit, and constants() flushes
// the unit before it parses the file. Masses are passed separately from the table, one per centre
// in the same order.
constexpr double pi = std::numbers::pi;
constexpr int report_unit = 41;

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("geometry_orient", name, false);
}

using zamtest::read_lines;

// A nuclear table of its own: five words per centre.
struct Table {
    std::vector<double> words;
    // The view is built anew on each call and not stored, because add() can make the vector move
    // its storage. Changes made through a view reach words, which is how InertiaFrame moves the
    // centres.
    zam::NucTable view() { return zam::NucTable(words); }
    void add(double charge, const Vec3& r, const std::string& name)
    {
        // The words must go in before the name: the new size divided by five is the 1-based number
        // of the centre just added. After the second centre the size is 10, so name 2 is set.
        words.insert(words.end(), {charge, r[0], r[1], r[2], 0.0});
        view().set_name(static_cast<std::int64_t>(words.size() / 5), name);
    }
    std::int64_t natoms() const { return static_cast<std::int64_t>(words.size() / 5); }
    Vec3 xyz(std::int64_t k) { return view().xyz(k); }
};

double dist(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Turns by a about z and then by b about x. Both are proper rotations, so distances and handedness
// survive and only the orientation changes.
Vec3 turn(const Vec3& r, double a, double b)
{
    const Vec3 s{r[0] * std::cos(a) - r[1] * std::sin(a), r[0] * std::sin(a) + r[1] * std::cos(a), r[2]};
    return {s[0], s[1] * std::cos(b) - s[2] * std::sin(b), s[1] * std::sin(b) + s[2] * std::cos(b)};
}

class InertiaFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The parameter tables are shared by the whole process, so each test resets them before it
        // sets the defaults. iout is set last, once the unit is open, so that the report goes to
        // this test's file, named after the test.
        zam::param_tables() = zam::ParamTables{};
        zam::setival("accu", 15);
        zam::defparms();
        path_ = scratch_path(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".out");
        zam::io::open_unit(report_unit, path_, zam::io::Status::Replace);
        zam::setival("iout", report_unit);
    }
    void TearDown() override { zam::io::close_unit(report_unit); }

    // The three numbers of the report line that begins with `head`.
    std::vector<double> constants(const std::string& head)
    {
        // Without the flush, lines still in the buffer would be missing from the file. The first
        // line starting with head is the one used, so a test with two molecules must empty the
        // file between them.
        zam::io::flush_unit(report_unit);
        for (const std::string& line : read_lines(path_))
            if (line.rfind(head, 0) == 0) {
                std::istringstream in(line.substr(head.size()));
                std::vector<double> values(3);
                in >> values[0] >> values[1] >> values[2];
                return values;
            }
        // This marks the test as failed but does not stop it; the zeros returned let the caller's
        // comparisons run on.
        ADD_FAILURE() << "no line " << head;
        return {0.0, 0.0, 0.0};
    }

    std::string path_;
};

TEST_F(InertiaFrameTest, RotationalConstantsMatchLiteratureForDiatomicAndWater)
{
    const double angs = zam::rgetrval("angs");
    {
        Table h2;
        // The bond length in angstrom is multiplied by the parameter angs to give the table's
        // unit. The atoms lie at plus and minus half of it, turned away from the axes so that the
        // frame has to be found.
        const double half = 0.74144 / 2.0 * angs;
        h2.add(1.0, turn({0.0, 0.0, half}, 0.4, 0.9), "h");
        h2.add(1.0, turn({0.0, 0.0, -half}, 0.4, 0.9), "h");
        const std::vector<double> masses{1.00782503, 1.00782503};
        zam::InertiaFrame(2, h2.view(), masses);
        const std::vector<double> wavenumbers = constants(" rotational constants in cm-1 ");
        EXPECT_NEAR(wavenumbers[0], 0.0, 1.0e-12); // the zero moment is printed as it is
        // The reduced mass is 0.5039 amu and the bond length 0.74144 A, so the moment is 0.2770
        // amu A^2 and the constant 16.8576 / 0.2770, close to 60.85.
        EXPECT_NEAR(wavenumbers[1], 60.853, 0.005);
        EXPECT_NEAR(wavenumbers[2], 60.853, 0.005);
        // Along one coordinate axis, centred.
        const Vec3 a = h2.xyz(1);
        const Vec3 b = h2.xyz(2);
        // Counts the coordinates in which both atoms are zero. Two such coordinates place the bond
        // on an axis without saying which one.
        int on_axis = 0;
        for (std::size_t c = 0; c < 3; ++c)
            if (std::fabs(a[c]) < 1.0e-12 && std::fabs(b[c]) < 1.0e-12)
                ++on_axis;
        EXPECT_EQ(on_axis, 2);
        EXPECT_NEAR(a[0] + b[0] + a[1] + b[1] + a[2] + b[2], 0.0, 1.0e-12);
    }
    zam::io::close_unit(report_unit);
    // Opening with Replace empties the file. Otherwise constants() would find the hydrogen line
    // first and return it for water.
    zam::io::open_unit(report_unit, path_, zam::io::Status::Replace);
    {
        Table water;
        const double r = 0.9572 * angs;
        // Half the bond angle, 52.26 degrees, in radians. Oxygen is set away from the origin, so
        // the centring is tested as well.
        const double half = 104.52 / 2.0 * pi / 180.0;
        water.add(8.0, {0.3, -0.2, 1.1}, "o");
        water.add(1.0, {0.3 + r * std::sin(half), -0.2 + r * std::cos(half), 1.1}, "h");
        water.add(1.0, {0.3 - r * std::sin(half), -0.2 + r * std::cos(half), 1.1}, "h");
        const std::vector<double> masses{15.9949146, 1.00782503, 1.00782503};
        zam::InertiaFrame(3, water.view(), masses);
        const std::vector<double> wavenumbers = constants(" rotational constants in cm-1 ");
        // Closed-form moments in amu A^2 and h / (8 pi^2 c) = 16.857629 amu A^2 cm-1.
        const double x = 0.9572 * std::sin(half);
        const double y = 0.9572 * std::cos(half);
        const double ycom = 2.0 * 1.00782503 * y / (15.9949146 + 2.0 * 1.00782503);
        // The shift ycom is about 0.0656 A, which gives moments of about 0.614 and 1.155 in the
        // plane. For a flat molecule the third is their sum, 1.769. The constants are then about
        // 27.4, 14.6 and 9.5, and the report lists them from the smallest moment to the largest.
        const double in_plane_short = 15.9949146 * ycom * ycom + 2.0 * 1.00782503 * (y - ycom) * (y - ycom);
        const double in_plane_long = 2.0 * 1.00782503 * x * x;
        const double out_of_plane = in_plane_short + in_plane_long;
        EXPECT_NEAR(wavenumbers[0], 16.857629 / in_plane_short, 1.0e-4);
        EXPECT_NEAR(wavenumbers[1], 16.857629 / in_plane_long, 1.0e-4);
        EXPECT_NEAR(wavenumbers[2], 16.857629 / out_of_plane, 1.0e-4);
        const std::vector<double> mhz = constants(" rotational constants in MHz  ");
        // One cm-1 corresponds to c * 1e-4 MHz with c in metres per second, hence the factor. This
        // ties the two printed lines to each other.
        EXPECT_NEAR(mhz[0] * 1.0e4 / zam::rgetrval("c"), wavenumbers[0], 1.0e-6);
    }
}

// A frame-free chiral molecule of five distinct masses.
Table chiral(double a, double b)
{
    Table m;
    m.add(6.0, turn({0.1, 0.2, 0.3}, a, b), "c");
    m.add(1.0, turn({1.2, 1.1, 1.0}, a, b), "h");
    m.add(9.0, turn({-1.5, 1.4, -1.3}, a, b), "f");
    m.add(17.0, turn({1.9, -1.7, -1.6}, a, b), "cl");
    m.add(35.0, turn({-2.1, -2.2, 2.3}, a, b), "br");
    return m;
}

// The triple product of the vectors from centre 1 to centres 2, 3 and 4, six times the signed
// volume they span. Shifts and proper rotations leave it alone and a mirror flips its sign, so it
// detects a left-handed frame that distances would miss.
double handedness(Table& m)
{
    const Vec3 o = m.xyz(1);
    auto rel = [&](std::int64_t k) {
        const Vec3 r = m.xyz(k);
        return Vec3{r[0] - o[0], r[1] - o[1], r[2] - o[2]};
    };
    const Vec3 u = rel(2);
    const Vec3 v = rel(3);
    const Vec3 w = rel(4);
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

TEST_F(InertiaFrameTest, TurnIsRigidProperAndReportedForEveryStartingFrame)
{
    const std::vector<double> masses{12.0, 1.008, 18.998, 34.969, 78.918};
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        const double a = 0.27 * trial;
        const double b = 0.61 * trial - 1.0;
        Table m = chiral(a, b);
        // InertiaFrame overwrites the table it is given, so the starting positions come from a
        // second molecule built with the same angles.
        Table before = chiral(a, b);
        const double volume = handedness(m);
        const zam::FrameChange move = zam::InertiaFrame(5, m.view(), masses);
        EXPECT_NEAR(zam::det3(move.rotation), 1.0, 1.0e-12);
        EXPECT_NEAR(handedness(m), volume, 1.0e-9);
        for (std::int64_t k = 1; k <= 5; ++k) {
            // The returned change, applied to an old position, must land on the new one. A caller
            // can then carry other data into the new frame without repeating the diagonalisation.
            const Vec3 predicted = move.point(before.xyz(k));
            const Vec3 actual = m.xyz(k);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(predicted[c], actual[c], 1.0e-12);
        }
        // Principal frame: the mass-weighted products of inertia vanish.
        double xy = 0.0;
        // These sums are taken about the origin, so they test the centring together with the
        // rotation. Centres count from 1 and masses from 0, hence the k - 1.
        double xz = 0.0;
        double yz = 0.0;
        for (std::int64_t k = 1; k <= 5; ++k) {
            const Vec3 r = m.xyz(k);
            const double mass = masses[static_cast<std::size_t>(k - 1)];
            xy += mass * r[0] * r[1];
            xz += mass * r[0] * r[2];
            yz += mass * r[1] * r[2];
        }
        EXPECT_NEAR(xy, 0.0, 1.0e-9);
        EXPECT_NEAR(xz, 0.0, 1.0e-9);
        EXPECT_NEAR(yz, 0.0, 1.0e-9);
    }
}

// Swapping two input axes changes which principal axis lies closest to
// which coordinate axis, so the result may differ by the order and signs of
// the axes, never by more.
TEST_F(InertiaFrameTest, FrameDoesNotDependOnTheInputAxesBeyondOrderAndSigns)
{
    const std::vector<double> masses{12.0, 1.008, 18.998, 34.969, 78.918};
    Table m = chiral(0.3, 0.5);
    Table swapped;
    for (std::int64_t k = 1; k <= 5; ++k) {
        const Vec3 r = m.xyz(k);
        // Exchanging x and y is a mirror operation, which a proper rotation cannot undo. The two
        // results therefore differ in sign somewhere, and the comparisons below use absolute
        // values.
        swapped.add(m.view().charge(k), {r[1], r[0], r[2]}, m.view().name(k));
    }
    zam::InertiaFrame(5, m.view(), masses);
    zam::InertiaFrame(5, swapped.view(), masses);
    std::array<int, 3> map{};
    for (std::size_t c = 0; c < 3; ++c) {
        // Axes are matched through centre 5, the heaviest: for each axis of one result, the axis
        // of the other with the nearest absolute coordinate is chosen. All five centres must then
        // agree under that one assignment.
        std::size_t best = 0;
        for (std::size_t d = 1; d < 3; ++d)
            if (std::fabs(std::fabs(m.xyz(5)[c]) - std::fabs(swapped.xyz(5)[d])) <
                std::fabs(std::fabs(m.xyz(5)[c]) - std::fabs(swapped.xyz(5)[best])))
                best = d;
        map[c] = static_cast<int>(best);
    }
    for (std::int64_t k = 1; k <= 5; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(std::fabs(m.xyz(k)[c]), std::fabs(swapped.xyz(k)[static_cast<std::size_t>(map[c])]), 1.0e-10);
}

TEST_F(InertiaFrameTest, MoleculeInItsPrincipalFrameStaysPut)
{
    // Ethylene-like, centred, axes already principal and ordered.
    Table m;
    m.add(6.0, {0.0, 0.0, 1.26}, "c");
    m.add(6.0, {0.0, 0.0, -1.26}, "c");
    for (double sy : {1.0, -1.0})
        for (double sz : {1.0, -1.0})
            m.add(1.0, {0.0, sy * 1.74, sz * 2.33}, "h");
    // With these masses the moments are about 12.2 about z, 60.0 about y and 72.2 about x. They
    // are well apart, so each principal axis is determined up to its sign, and the test compares
    // like components by absolute value.
    const std::vector<double> masses{12.0, 12.0, 1.008, 1.008, 1.008, 1.008};
    Table before = m;
    zam::InertiaFrame(6, m.view(), masses);
    for (std::int64_t k = 1; k <= 6; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(std::fabs(m.xyz(k)[c]), std::fabs(before.xyz(k)[c]), 1.0e-12);
}

TEST_F(InertiaFrameTest, MasslessCentresAreCarriedButCarryNoWeight)
{
    Table m;
    m.add(1.0, {1.0, 2.0, 3.0}, "h");
    m.add(1.0, {1.0, 2.0, 4.4}, "h");
    m.add(0.0, {5.0, -1.0, 0.5}, "x");
    const std::vector<double> masses{1.008, 1.008, 0.0};
    Table before = m;
    const zam::FrameChange move = zam::InertiaFrame(3, m.view(), masses);
    EXPECT_NEAR(move.origin[0], 1.0, 1.0e-12);
    EXPECT_NEAR(move.origin[1], 2.0, 1.0e-12);
    // The origin is the midpoint of the two hydrogens, z = (3.0 + 4.4) / 2 = 3.7. Any weight on
    // the third centre would pull it away.
    EXPECT_NEAR(move.origin[2], 3.7, 1.0e-12);
    // The two masses lie on a line, so nothing fixes the turn about that line. Distances do not
    // depend on it, which is why they are compared here and not coordinates.
    EXPECT_NEAR(dist(m.xyz(3), m.xyz(1)), dist(before.xyz(3), before.xyz(1)), 1.0e-12);
    EXPECT_NEAR(dist(m.xyz(3), m.xyz(2)), dist(before.xyz(3), before.xyz(2)), 1.0e-12);
}

TEST_F(InertiaFrameTest, TableWithoutMassIsFatal)
{
    Table m;
    m.add(0.0, {1.0, 0.0, 0.0}, "x");
    m.add(0.0, {0.0, 1.0, 0.0}, "x");
    const std::vector<double> masses{0.0, 0.0};
    // The threadsafe style runs the test afresh in a child process, so SetUp opens the report unit
    // there as well. With a total mass of zero there is no centre of mass to divide out, and the
    // call must stop with the fatal status.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zam::InertiaFrame(2, m.view(), masses), testing::ExitedWithCode(zam::fatal_exit_status),
                "no centre carries mass");
}

} // namespace
