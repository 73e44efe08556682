// Point-group identification from classified operation lists, the standard
// frame, and the Jacobi diagonaliser of the symmetry code (checked against
// matrices built from known eigenpairs).
#include "geometry/pointgroup.hpp"

#include "core/params.hpp"
#include "geometry/symhelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zam::Mat3;
using zam::Vec3;

// Each TEST_F gets a fresh fixture object, but the parameter tables are reached through a free
// function and outlive it, so SetUp has to restore them before every test body.
class PointGroupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Replacing the whole table drops whatever an earlier test stored, which makes results
        // independent of test order. It comes before the iout setting so that the setting is made
        // on the fresh table.
        zam::param_tables() = zam::ParamTables{};
        zam::setival("iout", 6);
    }
};

// ---- jacdiag -------------------------------------------------------------------

std::vector<double> packed_from(const std::vector<double>& full, std::int64_t n)
{
    // Walks the lower triangle row by row: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2). For n = 3 the
    // diagonal therefore lands at packed indices 0, 2 and 5, and the off-diagonal elements at 1, 3
    // and 4. The input is column-major, so element (i, j) is read from j * n + i.
    std::vector<double> packed;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            packed.push_back(full[static_cast<std::size_t>(j * n + i)]);
    return packed;
}

TEST_F(PointGroupTest, JacobiRecoversKnownEigenpairs)
{
    // A = Q diag(lambda) Q^T with Q an exact rotation.
    const double c = std::cos(0.7);
    const double s = std::sin(0.7);
    const double c2 = std::cos(-1.1);
    const double s2 = std::sin(-1.1);
    // Matrices are stored column by column: the first three numbers are the image of x, (c, s, 0),
    // so this turns by 0.7 about z. The next one turns by -1.1 about x.
    const Mat3 qz{c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
    const Mat3 qx{1.0, 0.0, 0.0, 0.0, c2, s2, 0.0, -s2, c2};
    // A product of rotations is orthogonal in either order, so the columns of q are orthonormal
    // and can serve as exact eigenvectors.
    const Mat3 q = zam::matmul3(qx, qz);
    const Vec3 lambda{-2.5, 0.75, 4.0};
    std::vector<double> full(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            // Element (i, j) is the sum over k of lambda[k] times entries i and j of column k of
            // q, which pairs column k with lambda[k].
            for (int k = 0; k < 3; ++k)
                sum += q[static_cast<std::size_t>(k * 3 + i)] * lambda[static_cast<std::size_t>(k)] *
                       q[static_cast<std::size_t>(k * 3 + j)];
            full[static_cast<std::size_t>(j * 3 + i)] = sum;
        }
    std::vector<double> packed = packed_from(full, 3);
    // The vectors go in as the unit matrix because jacdiag cannot be relied on to initialise them:
    // the zero-matrix test below gets its 7.0 entries back unchanged.
    std::vector<double> vectors(zam::unit_mat3.begin(), zam::unit_mat3.end());
    // ASSERT rather than EXPECT, since all later checks read the diagonalised matrix and the
    // vectors. The matrix is overwritten in place, so full is kept as the untouched original.
    ASSERT_EQ(zam::jacdiag(packed, vectors, 3, 1.0e-14), 0);
    std::vector<double> values{packed[0], packed[2], packed[5]};
    // The test does not assume an order for the eigenvalues, so a copy is sorted for comparison.
    // The unsorted values stay paired with the vector columns for the residual check.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], -2.5, 1.0e-13);
    EXPECT_NEAR(sorted[1], 0.75, 1.0e-13);
    EXPECT_NEAR(sorted[2], 4.0, 1.0e-13);
    EXPECT_NEAR(packed[1], 0.0, 1.0e-13);
    EXPECT_NEAR(packed[3], 0.0, 1.0e-13);
    EXPECT_NEAR(packed[4], 0.0, 1.0e-13);
    // Column k is an eigenvector for the k-th diagonal element.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
            // Checks A v = lambda v component by component. This holds for either sign of v, so no
            // sign convention is imposed on the eigenvectors.
            double av = 0.0;
            for (int j = 0; j < 3; ++j)
                av += full[static_cast<std::size_t>(j * 3 + i)] * vectors[static_cast<std::size_t>(k * 3 + j)];
            EXPECT_NEAR(av, values[static_cast<std::size_t>(k)] * vectors[static_cast<std::size_t>(k * 3 + i)], 1.0e-12);
        }
}

TEST_F(PointGroupTest, JacobiLeavesDiagonalAndZeroMatricesAlone)
{
    // Packed form of diag(3, -1, 2). The exact comparisons that follow also show that the diagonal
    // is not reordered by size: 3 stays ahead of -1.
    std::vector<double> diagonal{3.0, 0.0, -1.0, 0.0, 0.0, 2.0};
    std::vector<double> vectors(zam::unit_mat3.begin(), zam::unit_mat3.end());
    EXPECT_EQ(zam::jacdiag(diagonal, vectors, 3, 1.0e-14), 0);
    EXPECT_EQ(diagonal, (std::vector<double>{3.0, 0.0, -1.0, 0.0, 0.0, 2.0}));
    EXPECT_EQ(vectors, std::vector<double>(zam::unit_mat3.begin(), zam::unit_mat3.end()));

    testing::internal::CaptureStdout();
    std::vector<double> zero(6, 0.0);
    // The value 7.0 is a marker that neither a unit matrix nor a cleared one would contain, so any
    // write to the vectors would show. A zero matrix still returns 0 and only prints a warning.
    std::vector<double> marked{7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
    EXPECT_EQ(zam::jacdiag(zero, marked, 3, 1.0e-14), 0);
    EXPECT_EQ(marked, std::vector<double>(9, 7.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "**WARNING** in SYMMETRY module\n  Attempting to Diagonalize Zero Matrix\n");
}

TEST_F(PointGroupTest, IcosahedralReferenceAxis)
{
    Vec3 axis{};
    ASSERT_EQ(zam::icoC3ax(axis), 0);
    // cos of the angle between a five-fold and a nearest three-fold axis.
    const double c5 = std::cos(2.0 * std::numbers::pi / 5.0);
    // With cos 72° = 0.309017 and sin 72° = 0.951057 this is 0.951057 / (1.732051 * 0.690983) =
    // 0.794654. As the axis is a unit vector with no y component, x must be sqrt(1 - t * t), about
    // 0.607.
    const double t = std::sin(2.0 * std::numbers::pi / 5.0) / (std::sqrt(3.0) * (1.0 - c5));
    EXPECT_NEAR(t, 0.7946544722917661, 1.0e-15);
    EXPECT_NEAR(axis[0], std::sqrt(1.0 - t * t), 1.0e-12);
    EXPECT_NEAR(axis[1], 0.0, 1.0e-12);
    EXPECT_NEAR(axis[2], t, 1.0e-12);
}

// ---- groupid ---------------------------------------------------------------------

struct OpList {
    // Parallel to kinds: entry k of both describes one operation. The library calls number
    // operations from 1, so operation 2 is entry 1 here, and 0 stands for "none".
    std::vector<Vec3> axes;
    // Positive kinds are rotations by order, with 1 the identity; -1 is a mirror, -2 the inversion
    // and -3 a three-fold improper rotation. For a mirror the stored axis is the plane normal.
    std::vector<int> kinds;
    void add(int kind, const Vec3& axis)
    {
        kinds.push_back(kind);
        axes.push_back(axis);
    }
    std::int64_t n() const { return static_cast<std::int64_t>(kinds.size()); }
};

const Vec3 ex{1.0, 0.0, 0.0};
const Vec3 ey{0.0, 1.0, 0.0};
const Vec3 ez{0.0, 0.0, 1.0};

TEST_F(PointGroupTest, SmallGroupsByCountAndSecondKind)
{
    struct Case {
        int second_kind;
        const char* name;
        std::int64_t principal;
    };
    // Names are padded with blanks to four characters, and the comparison includes the blanks. The
    // inversion singles out no direction, so ci has principal 0, while a mirror normal or a
    // two-fold axis gives operation 2.
    const Case cases[] = {{-1, "cs  ", 2}, {2, "c2  ", 2}, {-2, "ci  ", 0}};
    for (const Case& c : cases) {
        OpList ops;
        ops.add(1, ex);
        ops.add(c.second_kind, ez);
        zam::FrameElements elements;
        std::string name = "????";
        // The order and list position of the main rotation are passed only when there is one: 2
        // and 2 for c2, 0 and 0 for cs and ci.
        const int nC = c.second_kind == 2 ? 2 : 0;
        EXPECT_EQ(zam::groupid(ops.axes, ops.kinds, 2, nC, nC ? 2 : 0, 0, 0, elements, 1.0e-5, name), 0);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(elements.principal, c.principal);
    }
    OpList one;
    one.add(1, ex);
    zam::FrameElements elements;
    std::string name = "????";
    EXPECT_EQ(zam::groupid(one.axes, one.kinds, 1, 0, 0, 0, 0, elements, 1.0e-5, name), 0);
    EXPECT_EQ(name, "c1  ");
    EXPECT_EQ(elements.principal, 0);
}

TEST_F(PointGroupTest, UnknownListsAreReportedAndKeepTheCallersName)
{
    {
        // 24 operations, three-fold axes at oblique angles but no two-fold
        // rotation: no such group.
        OpList ops;
        ops.add(1, ex);
        const double r = 1.0 / std::sqrt(3.0);
        // Together with the identity this makes 24 operations. The axes alternate between two cube
        // diagonals, so they are not all parallel to the reference axis, operation 2.
        for (int k = 0; k < 23; ++k)
            ops.add(3, k % 2 ? Vec3{r, r, r} : Vec3{r, -r, r});
        zam::FrameElements elements;
        std::string name = "????";
        testing::internal::CaptureStdout();
        EXPECT_EQ(zam::groupid(ops.axes, ops.kinds, 24, 3, 2, 0, 0, elements, 1.0e-5, name), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "**WARNING** in SYMMETRY module\n  Cannot find C2-axis for group Th\n");
        // The name is already written when the search for the two-fold axis fails, so a return of
        // -1 does not imply that the caller's string is untouched. The next case, where no group
        // matches at all, does keep it.
        EXPECT_EQ(name, "th  ");
    }
    {
        OpList ops;
        ops.add(1, ex);
        ops.add(2, ez);
        ops.add(2, ez);
        zam::FrameElements elements;
        std::string name = "????";
        testing::internal::CaptureStdout();
        EXPECT_EQ(zam::groupid(ops.axes, ops.kinds, 3, 2, 2, 0, 0, elements, 1.0e-5, name), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "**WARNING** in SYMMETRY module\n  Symmetry Operations found correspond to no known group\n");
        EXPECT_EQ(name, "????");
    }
}

TEST_F(PointGroupTest, AuxiliaryElementsRelativeToThePrincipalAxes)
{
    // D3h-like list: C3(z), C3^2(z), three C2 in the plane, sigma_h, S3, S3^5,
    // three sigma_v.
    OpList ops;
    ops.add(1, ex);
    ops.add(3, ez);
    ops.add(3, ez);
    // The axes lie at 0, 120 and 240 degrees in the xy plane, as operations 4 to 6. All are
    // perpendicular to z, and the first of them is the one reported.
    for (int k = 0; k < 3; ++k) {
        const double phi = 2.0 * std::numbers::pi * k / 3.0;
        ops.add(2, {std::cos(phi), std::sin(phi), 0.0});
    }
    ops.add(-1, ez);
    ops.add(-3, ez);
    ops.add(-3, ez);
    for (int k = 0; k < 3; ++k) {
        // The extra 90 degrees turns the direction into the plane normal: the mirror with its
        // normal at 90 degrees contains z and the two-fold axis along x. These become operations
        // 10 to 12.
        const double phi = 2.0 * std::numbers::pi * k / 3.0 + std::numbers::pi / 2.0;
        ops.add(-1, {std::cos(phi), std::sin(phi), 0.0});
    }
    const zam::AuxElements aux = zam::auxelems(ops.axes, ops.kinds, ops.n(), 2, 8, 1.0e-5);
    EXPECT_EQ(aux.p2C, 4);
    EXPECT_EQ(aux.p2S, 4);
    EXPECT_EQ(aux.sigma_h, 7);
    EXPECT_EQ(aux.sigma_v, 10);
    EXPECT_EQ(aux.obl, 0);
    zam::FrameElements elements;
    std::string name = "????";
    EXPECT_EQ(zam::groupid(ops.axes, ops.kinds, ops.n(), 3, 2, 3, 8, elements, 1.0e-5, name), 0);
    EXPECT_EQ(name, "d3h ");
    // The improper axis, operation 8, is reported as principal here although the proper three-fold
    // rotation is operation 2. Both lie along z.
    EXPECT_EQ(elements.principal, 8);
    EXPECT_EQ(elements.perp_twofold, 4);

    // A two-fold axis counts as oblique only while the reference rotation is
    // operation 3 of the list.
    OpList tilted;
    tilted.add(1, ex);
    tilted.add(2, ez);
    tilted.add(2, ez);
    // This axis is 45 degrees from z, so it is neither parallel nor perpendicular to the
    // reference. Operations 2 and 3 are identical, so the two calls below differ only in the
    // reference number.
    tilted.add(2, {std::sqrt(0.5), 0.0, std::sqrt(0.5)});
    EXPECT_EQ(zam::auxelems(tilted.axes, tilted.kinds, 4, 2, 0, 1.0e-5).obl, 0);
    EXPECT_EQ(zam::auxelems(tilted.axes, tilted.kinds, 4, 3, 0, 1.0e-5).obl, 4);
}

// ---- stdframe --------------------------------------------------------------------

// C2v in the standard frame: E, C2 along z, mirrors xz and yz.
const std::vector<Mat3> c2v_ops = {zam::unit_mat3,
                                   {-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0},
                                   {1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0},
                                   {-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
// Same order as c2v_ops. The xz mirror, operation 3, has its normal along y, and the yz mirror,
// operation 4, along x. The identity has no axis, so its entry is only a filler.
const std::vector<Vec3> c2v_axes = {ex, ez, ey, ex};

TEST_F(PointGroupTest, StandardFrameLeavesAMoleculeInItsFrameBitForBit)
{
    // The planar molecule in yz.
    std::vector<double> xyz{0.0, 0.0, -0.12, 0.0, 1.43, 0.98, 0.0, -1.43, 0.98};
    const std::vector<double> before = xyz;
    // Starts as all zeros, so finding the unit matrix afterwards proves that stdframe wrote it.
    Mat3 rotation{};
    // Whichever mirror the search names, the molecular plane stays yz.
    for (const std::int64_t mirror : {3, 4}) {
        zam::FrameElements elements;
        elements.principal = 2;
        elements.vertical_mirror = mirror;
        EXPECT_EQ(zam::stdframe(c2v_ops, c2v_axes, xyz, 4, 3, elements, rotation), 0);
        // Compared without tolerance: a molecule already in its frame must not pick up rounding
        // from a needless multiplication.
        EXPECT_EQ(xyz, before);
        EXPECT_EQ(rotation, zam::unit_mat3);
    }
}

TEST_F(PointGroupTest, StandardFrameTurnsAPlanarC2vMoleculeIntoTheYzPlane)
{
    // The molecule in xz: the quarter turn about z
    // maps the operation list onto itself, but carries each mirror onto the
    // other, so it is another frame and the molecule is turned.
    for (const std::int64_t mirror : {3, 4}) {
        SCOPED_TRACE(mirror);
        std::vector<double> xyz{0.0, 0.0, -0.12, 1.43, 0.0, 0.98, -1.43, 0.0, 0.98};
        zam::FrameElements elements;
        elements.principal = 2;
        elements.vertical_mirror = mirror;
        Mat3 rotation{};
        EXPECT_EQ(zam::stdframe(c2v_ops, c2v_axes, xyz, 4, 3, elements, rotation), 0);
        for (std::int64_t k = 1; k <= 3; ++k) {
            // The planar coordinate must be exactly zero, not merely small, whereas y and z are
            // allowed rounding. atom3 counts atoms from 1.
            EXPECT_EQ(zam::atom3(xyz, k)[0], 0.0);
            EXPECT_NEAR(zam::atom3(xyz, k)[2], k == 1 ? -0.12 : 0.98, 1.0e-15);
        }
        // Only the magnitude is checked because a quarter turn in either direction puts the
        // molecule into the yz plane, with atoms 2 and 3 trading sides.
        EXPECT_NEAR(std::fabs(zam::atom3(xyz, 2)[1]), 1.43, 1.0e-15);
        EXPECT_NE(rotation, zam::unit_mat3);
    }
}

TEST_F(PointGroupTest, StandardFrameRefusesContradictoryOrDegenerateElements)
{
    const std::vector<Mat3> ops = {zam::unit_mat3, {-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0}};
    const std::vector<Vec3> axes = {ex, ez};
    std::vector<double> xyz{0.3, 0.2, 0.1};
    const std::vector<double> before = xyz;
    Mat3 rotation{};
    zam::FrameElements both;
    both.principal = 2;
    both.cubic_ref = 2;
    both.ico_threefold = 2;
    EXPECT_EQ(zam::stdframe(ops, axes, xyz, 2, 1, both, rotation), -1);
    zam::FrameElements along;
    along.principal = 2;
    // Operation 2 lies along z, so using it as the principal axis and as the reference leaves
    // nothing to fix the direction of x.
    along.cubic_ref = 2; // its projection on the xy plane vanishes
    EXPECT_EQ(zam::stdframe(ops, axes, xyz, 2, 1, along, rotation), -1);
    zam::FrameElements none;
    // With no element selected there is nothing to align, so this call succeeds with the unit
    // rotation. The coordinate check below covers the two refused calls as well.
    EXPECT_EQ(zam::stdframe(ops, axes, xyz, 2, 1, none, rotation), 0);
    EXPECT_EQ(xyz, before);
    EXPECT_EQ(rotation, zam::unit_mat3);
}

TEST_F(PointGroupTest, StandardFrameTurnsThePrincipalAxisOntoZ)
{
    // C2 about the axis (1, 1, 0)/sqrt 2: the frame is rebuilt with that
    // axis as z and x from the Cartesian axes.
    const double r = std::sqrt(0.5);
    const Vec3 axis{r, r, 0.0};
    Mat3 c2{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            c2[static_cast<std::size_t>(j * 3 + i)] =
                2.0 * axis[static_cast<std::size_t>(i)] * axis[static_cast<std::size_t>(j)] - (i == j ? 1.0 : 0.0);
    const std::vector<Mat3> ops = {zam::unit_mat3, c2};
    const std::vector<Vec3> axes = {ex, axis};
    // The first atom sits on the axis at distance 2, so it must end at (0, 0, 2) however x and y
    // are chosen. The second is off the axis and tests the full rotation.
    std::vector<double> xyz{2.0 * r, 2.0 * r, 0.0, 0.5, -0.5, 1.0};
    zam::FrameElements elements;
    elements.principal = 2;
    Mat3 rotation{};
    EXPECT_EQ(zam::stdframe(ops, axes, xyz, 2, 2, elements, rotation), 0);
    EXPECT_NEAR(xyz[0], 0.0, 1.0e-15);
    EXPECT_NEAR(xyz[1], 0.0, 1.0e-15);
    EXPECT_NEAR(xyz[2], 2.0, 1.0e-15);
    // A determinant of +1 rules out a reflection, which would turn a chiral molecule into its
    // mirror image.
    EXPECT_NEAR(zam::det3(rotation), 1.0, 1.0e-15);
    // Applying the returned matrix to the old position must reproduce the new one, which fixes its
    // direction as old frame to new; the transpose would fail here.
    const Vec3 second = zam::apply3(rotation, {0.5, -0.5, 1.0});
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(second[c], xyz[3 + c], 1.0e-15);
}

} // namespace
