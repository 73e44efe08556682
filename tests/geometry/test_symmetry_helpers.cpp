// Helpers around the symmetry search: the rotation between two orientations,
// the charge check, table narrowing, totally symmetric degrees of freedom
// (against the textbook vibrational analyses), symmetry-unique atoms, the
// short-distance list and the inverse table.
#include "geometry/symhelpers.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zam::Mat3;
using zam::Vec3;

// Shared by the charge test and the short-distance test. The first opens it only inside its
// death-test child and the second closes it before reading, so the two never hold it open at once.
constexpr int report_unit = 43;

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("geometry_symhelpers", name, false);
}

using zamtest::read_lines;

// Builds the turn from three elementary rotations about z, x and z. Each has determinant +1, so
// the product is a proper rotation, which the comparison of r with r0 depends on.
Mat3 turn(double a, double b, double c)
{
    const Mat3 rz1{std::cos(a), std::sin(a), 0.0, -std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0};
    const Mat3 rx{1.0, 0.0, 0.0, 0.0, std::cos(b), std::sin(b), 0.0, -std::sin(b), std::cos(b)};
    const Mat3 rz2{std::cos(c), std::sin(c), 0.0, -std::sin(c), std::cos(c), 0.0, 0.0, 0.0, 1.0};
    return zam::matmul3(rz2, zam::matmul3(rx, rz1));
}

// Coordinates are flat x, y, z triples and atom numbers start at 1, hence the loop from 1 to size
// / 3 inclusive.
std::vector<double> turned(const Mat3& r, const std::vector<double>& xyz)
{
    std::vector<double> out(xyz.size());
    for (std::int64_t k = 1; k <= static_cast<std::int64_t>(xyz.size() / 3); ++k)
        zam::setatom3(out, k, zam::apply3(r, zam::atom3(xyz, k)));
    return out;
}

class HelpersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The parameter tables are global, so they are reset first; otherwise a value set by one
        // test would reach the next. The settings below must follow the reset, or it would wipe
        // them.
        zam::param_tables() = zam::ParamTables{};
        zam::setival("accu", 15);
        zam::defparms();
        zam::setival("iout", 6);
    }
};

// ---- GetROT and FrameGS ------------------------------------------------------------

TEST_F(HelpersTest, RotationBetweenOrientationsIsTheProperTurn)
{
    struct Case {
        const char* what;
        std::vector<double> xyz;
        int frame_status; // unit vectors needed to complete the frame
    };
    // Atoms spread in space fix all three axes. The planar case lies in z = 0 and leaves one
    // direction open, and the linear case lies on z and leaves two.
    const Case cases[] = {
        {"three-dimensional", {0.0, 0.0, 0.3, 1.2, 0.4, -0.5, -0.7, 1.1, 0.2, 0.1, -0.9, 0.8}, 0},
        {"planar", {0.0, 0.0, 0.0, 1.81, 0.0, 0.0, -0.45, 1.75, 0.0}, 1},
        {"linear", {0.0, 0.0, 1.1, 0.0, 0.0, -1.1, 0.0, 0.0, 2.9}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mat3 frame{};
        EXPECT_EQ(zam::FrameGS(static_cast<std::int64_t>(c.xyz.size() / 3), c.xyz, frame), c.frame_status);
        // Over the trials the middle angle runs from 1.3 down to -1.45 and so changes sign, while
        // the last runs from -2.0 to 7.9, past a full turn.
        for (int trial = 0; trial < 12; ++trial) {
            const Mat3 r0 = turn(0.4 * trial, 1.3 - 0.25 * trial, 0.9 * trial - 2.0);
            const std::vector<double> moved = turned(r0, c.xyz);
            Mat3 r{};
            ASSERT_EQ(zam::GetROT(static_cast<std::int64_t>(c.xyz.size() / 3), 0, c.xyz, moved, 1.0e-5, r), 0);
            // Never a reflection: whatever else lives in the frame (dummy
            // centres off the plane, a field) would go to the mirror side.
            EXPECT_NEAR(zam::det3(r), 1.0, 1.0e-12);
            const std::vector<double> again = turned(r, c.xyz);
            for (std::size_t k = 0; k < again.size(); ++k)
                EXPECT_NEAR(again[k], moved[k], 1.0e-12);
            // A linear molecule can also be spun about its own axis without moving an atom, so r
            // may differ from r0 there. For the planar case the answer is unique only because a
            // mirror in the plane is ruled out.
            if (c.frame_status <= 1) { // unique for all but the linear case
                for (std::size_t k = 0; k < 9; ++k) {
                    // Elements below the tolerance come back as exact zeros, so they are not
                    // compared with r0. Trial 0 has such an element, because its first angle is 0.
                    if (std::fabs(r0[k]) >= 1.0e-5) {
                        EXPECT_NEAR(r[k], r0[k], 1.0e-12);
                    }
                }
            }
        }
    }
}

TEST_F(HelpersTest, IdenticalOrientationsGiveTheIdentity)
{
    const std::vector<double> xyz{0.0, 0.0, 0.3, 1.2, 0.4, -0.5, -0.7, 1.1, 0.2};
    Mat3 r{};
    ASSERT_EQ(zam::GetROT(3, 0, xyz, xyz, 1.0e-5, r), 0);
    for (std::size_t k = 0; k < 9; ++k) {
        // Indices 0, 4 and 8 are the diagonal of the nine stored elements.
        if (k % 4 == 0) {
            EXPECT_NEAR(r[k], 1.0, 1.0e-15);
        } else {
            EXPECT_EQ(r[k], 0.0); // below the tolerance: exact zeros
        }
    }
}

TEST_F(HelpersTest, RotationFailuresAreReported)
{
    const std::vector<double> xyz{0.0, 0.0, 0.3, 1.2, 0.4, -0.5, -0.7, 1.1, 0.2};
    std::vector<double> stretched = xyz;
    // Moves only the x coordinate of atom 2, which changes its distances to the other atoms. No
    // rotation can then match the two sets within 1.0e-5.
    stretched[3] += 0.01;
    Mat3 r{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zam::GetROT(3, 0, xyz, stretched, 1.0e-5, r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n  ***ERROR*** Coordinates do not transform within specified threshold of.10000E-04\n"
              "     Either increase symmetry threshold or turn off symmetry\n");
    testing::internal::CaptureStdout();
    // With no atoms there is nothing to build a frame from, so the call fails before any
    // comparison of coordinates and gives a different message.
    EXPECT_EQ(zam::GetROT(0, 0, {}, {}, 1.0e-5, r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n  ***ERROR*** Unable to construct Orientation Matrix for Old Coordinates in <GetROT>\n\n");
}

// ---- charges and tables ---------------------------------------------------------------

TEST_F(HelpersTest, EquivalentAtomsMustCarryEqualCharges)
{
    // One block of three images per operation: the identity, then an exchange of atoms 2 and 3.
    // The exchange appears as 2 to 3 and as 3 to 2, so one unequal pair is reported twice.
    const std::vector<std::int32_t> swap{1, 2, 3, 1, 3, 2};
    const std::vector<double> equal{8.0, 1.0, 1.0};
    // A violation would end the process, so simply returning from this call is the check.
    zam::ChkSymChg(6, 3, 3, 2, swap, equal);
    const std::vector<double> unequal{8.0, 1.0, 2.0};
    zam::ChkSymChg(6, 3, 3, 1, swap, unequal); // the identity alone checks nothing
    const std::string path = scratch_path("chksymchg.out");
    // Removes any earlier report, so the lines read back below can only come from this run.
    std::filesystem::remove(path);
    // In this style the child process starts the test again from the top, including the removal
    // above. The path must therefore come out the same in parent and child, since the parent reads
    // what the child wrote.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zam::io::open_unit(report_unit, path, zam::io::Status::Replace);
            zam::ChkSymChg(report_unit, 3, 3, 2, swap, unequal);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "Atomic Charges Break Symmetry");
    // Every violating pair is listed before the run ends.
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{
                                    " Atoms    2   3 Should have the same charge for this symmetry",
                                    " Either make charges equal, change atomic symbol or switch off symmetry",
                                    " Atoms    3   2 Should have the same charge for this symmetry",
                                    " Either make charges equal, change atomic symbol or switch off symmetry",
                                }));
}

TEST_F(HelpersTest, TableNarrowingKeepsTheFirstRows)
{
    const std::vector<std::int32_t> source{1, 2, 3, 4, 5, 2, 1, 3, 5, 4};
    // The -1 fill would expose any entry left unwritten. Narrowing five rows to three moves the
    // start of the second column from index 5 to index 3.
    std::vector<std::int32_t> target(6, -1);
    zam::ReDimTab(5, 3, 2, source, target);
    EXPECT_EQ(target, (std::vector<std::int32_t>{1, 2, 3, 2, 1, 3}));
}

// ---- degrees of freedom -----------------------------------------------------------------

const Mat3 e3 = zam::unit_mat3;
const Mat3 c2z{-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0};
const Mat3 sxz{1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0};
const Mat3 syz{-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

TEST_F(HelpersTest, DegreesOfFreedomCountTotallySymmetricVibrations)
{
    // Water in the xz plane: C2v, 2 a1 vibrations.
    const std::vector<double> water{0.0, 0.0, -0.12, 1.43, 0.0, 0.98, -1.43, 0.0, 0.98};
    // The order must match the blocks of the atom table: c2z and syz exchange the hydrogens, while
    // e3 and sxz, the molecular plane, leave every atom in place.
    const std::vector<Mat3> c2v{e3, c2z, sxz, syz};
    const std::vector<std::int32_t> water_table{1, 2, 3, 1, 3, 2, 1, 2, 3, 1, 3, 2};
    // By hand, the characters of the nine displacements are 9, -1, 3 and 1. Their sum 12 over 4
    // operations gives 3 a1 motions; one is the translation along z, which leaves 2.
    EXPECT_EQ(zam::NDegFree(3, 4, c2v, "c2v ", water_table, water), 2);
    // Without symmetry: 3N - 6.
    EXPECT_EQ(zam::NDegFree(3, 1, {&e3, 1}, "c1  ", std::vector<std::int32_t>{1, 2, 3}, water), 3);
    // Linear groups by formula.
    const std::vector<double> line{0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.2};
    EXPECT_EQ(zam::NDegFree(3, 4, c2v, "c*v ", water_table, line), 2);
    // Passes a count of 8 although c2v holds four matrices, so this call relies on the linear
    // groups being settled without reading the operations.
    EXPECT_EQ(zam::NDegFree(2, 8, c2v, "d*h ", water_table, line), 1);
    // A single atom has no vibrations; 3N - 6 would give -3 here.
    EXPECT_EQ(zam::NDegFree(1, 1, {&e3, 1}, "c1  ", std::vector<std::int32_t>{1}, line), 0);
}

TEST_F(HelpersTest, LinearMoleculeWithoutLinearGroupHasOneRotationFewer)
{
    // HCN handled without symmetry: 3N - 5 = 4, in any orientation.
    const Vec3 axis{0.3, -0.5, 0.81};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    std::vector<double> xyz;
    // Places the atoms at distances s along the normalised axis and shifts them all by 0.7, so the
    // line misses the origin and linearity cannot be judged from the raw coordinates.
    for (const double s : {-2.01, 0.0, 2.18})
        for (std::size_t c = 0; c < 3; ++c)
            xyz.push_back(0.7 + s * axis[c] / len);
    EXPECT_EQ(zam::NDegFree(3, 1, {&e3, 1}, "c1  ", std::vector<std::int32_t>{1, 2, 3}, xyz), 4);
    // Linear CO2 along z seen only through its C2v subgroup: both stretches
    // are a1 there (sigma_g+ and sigma_u+ both correlate with a1).
    const std::vector<double> co2{0.0, 0.0, 2.2, 0.0, 0.0, 0.0, 0.0, 0.0, -2.2};
    const std::vector<Mat3> c2v{e3, c2z, sxz, syz};
    // Every atom lies on z, so each operation maps it to itself. The characters 9, -3, 3 and 3 sum
    // to 12, giving 3 a1 motions, less the translation along z.
    const std::vector<std::int32_t> co2_table{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    EXPECT_EQ(zam::NDegFree(3, 4, c2v, "c2v ", co2_table, co2), 2);
    // Slightly bent: an ordinary molecule again.
    std::vector<double> bent = xyz;
    // Index 3 is the x coordinate of the middle atom. A shift of 1.0e-3 must already count as
    // bent, which brings back the third rotation and gives 3N - 6 = 3.
    bent[3] += 1.0e-3;
    EXPECT_EQ(zam::NDegFree(3, 1, {&e3, 1}, "c1  ", std::vector<std::int32_t>{1, 2, 3}, bent), 3);
}

// ---- unique atoms --------------------------------------------------------------------

TEST_F(HelpersTest, UniqueAtomsPreferMembersOnCoordinatePlanes)
{
    // Atom 2 lies off every plane, its partner 4 on one; 1 and 3 alone.
    const std::vector<double> xyz{0.0, 0.0, 1.0, 0.5, 0.7, 0.2, 0.0, 0.0, -1.0, 0.0, 0.86, 0.2};
    const std::vector<std::int32_t> table{1, 2, 3, 4, 1, 4, 3, 2};
    // Atoms 2 and 4 form one pair. Atom 4 is chosen despite its higher number because its x is 0,
    // and the result is still in ascending order.
    EXPECT_EQ(zam::uniqatoms(4, 2, xyz, table), (std::vector<std::int64_t>{1, 3, 4}));
    // Water: oxygen and the first hydrogen.
    const std::vector<double> water{0.0, 0.0, -0.12, 1.43, 0.0, 0.98, -1.43, 0.0, 0.98};
    const std::vector<std::int32_t> water_table{1, 2, 3, 1, 3, 2, 1, 2, 3, 1, 3, 2};
    // Both hydrogens lie in the plane y = 0, so neither is preferred and the lower number stands.
    EXPECT_EQ(zam::uniqatoms(3, 4, water, water_table), (std::vector<std::int64_t>{1, 2}));
}

// ---- short distances -------------------------------------------------------------------

TEST_F(HelpersTest, ShortDistanceLabels)
{
    const std::string path = scratch_path("shortdist.out");
    zam::io::open_unit(report_unit, path, zam::io::Status::Replace);
    const double angs = zam::rgetrval("angs");
    // The bonds are 0.9572 Angstrom at a right angle, so the hydrogens are about 1.354 apart. That
    // is above the limit of 1.2, and their pair must not be listed.
    const std::vector<double> water{0.0, 0.0, 0.0, 0.9572 * angs, 0.0, 0.0, 0.0, 0.9572 * angs, 0.0};
    // Bare symbols get the atom number appended, giving H2 and O1. Names that already carry a
    // digit, as in the next call, are printed unchanged.
    zam::ShortDist(report_unit, 3, std::vector<std::string>{"O", "H", "H"}, water, 1.2);
    zam::ShortDist(report_unit, 3, std::vector<std::string>{"o1", "h1", "h2"}, water, 1.2);
    zam::io::close_unit(report_unit);
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{
                                    "",
                                    " InterAtomic Distances Below  1.200000 Angstroms",
                                    "  H2-O1       0.957200",
                                    "  H3-O1       0.957200",
                                    "",
                                    " InterAtomic Distances Below  1.200000 Angstroms",
                                    "  h1-o1       0.957200",
                                    "  h2-o1       0.957200",
                                }));
}

// ---- small routines ----------------------------------------------------------------------

TEST_F(HelpersTest, InverseTableOfAGroup)
{
    const double c = std::cos(2.0 * 3.14159265358979323846 / 3.0);
    const double s = std::sin(2.0 * 3.14159265358979323846 / 3.0);
    const Mat3 c3{c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
    const std::vector<Mat3> ops{e3, c3, zam::matmul3(c3, c3)};
    std::vector<std::int64_t> inverse(3);
    // Entries are operation numbers counted from 1. A third of a turn and two thirds of a turn
    // undo each other, so operations 2 and 3 swap and the identity keeps 1.
    EXPECT_EQ(zam::InvTab(ops, 3, 1.0e-8, inverse), 0);
    EXPECT_EQ(inverse, (std::vector<std::int64_t>{1, 3, 2}));
    testing::internal::CaptureStdout();
    // Without the two-thirds turn the set is not closed and operation 2 has no inverse, which
    // gives the warning and the status -1.
    EXPECT_EQ(zam::InvTab(std::vector<Mat3>{e3, c3}, 2, 1.0e-8, inverse), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "**WARNING** in SYMMETRY module\n  Unable to find Inverse Operation\n");
}

TEST_F(HelpersTest, PerpendicularFrameAndUnitVectors)
{
    Vec3 v{};
    Vec3 w{};
    ASSERT_EQ(zam::perpframe({1.0, 0.0, 0.0}, v, w), 0);
    EXPECT_EQ(v, (Vec3{0.0, 1.0, 0.0}));
    EXPECT_EQ(w, (Vec3{0.0, 0.0, 1.0}));
    Vec3 tiny{1.0e-4, 0.0, 0.0};
    int status = 0;
    // A vector this short is not normalised: the length is still returned, but the status is -1
    // and the vector keeps its value. A caller has to test the status before using it as a unit
    // vector.
    EXPECT_NEAR(zam::unitvec(tiny, status), 1.0e-4, 1.0e-18);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(tiny, (Vec3{1.0e-4, 0.0, 0.0}));
    // Mirrors the point in the plane z = 1, so z = 3 becomes 2 * 1 - 3 = -1 while x and y stay.
    const Vec3 image = zam::ImgRef({1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}, {0.0, 0.0, 1.0});
    EXPECT_EQ(image, (Vec3{1.0, 2.0, -1.0}));
    // The normal already has unit length, since 0.36 + 0.64 = 1. A reflection has determinant -1,
    // unlike the rotations above.
    EXPECT_NEAR(zam::det3(zam::reflmat({0.6, 0.8, 0.0})), -1.0, 1.0e-15);
}

} // namespace
