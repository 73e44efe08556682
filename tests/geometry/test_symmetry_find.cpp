// The symmetry-element search on idealised molecules: the point group, the
// number of operations, the largest axis-aligned Abelian subgroup in the
// standard orientation, the count of totally symmetric internal degrees of
// freedom, and that the orientation is a rigid turn which the returned
// rotation describes. The molecules are built from bond lengths and angles
// by exact constructions and put in an arbitrary frame first; the expected
// groups and vibrational counts are the textbook ones.
#include "geometry/symfind.hpp"

#include "core/params.hpp"
#include "geometry/symhelpers.hpp"
#include "geometry/symnuclei.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zam::Mat3;
using zam::Vec3;

constexpr double pi = std::numbers::pi;

// Labels and positions run in parallel, so atoms are added through add(). The zam helpers number
// atoms from 1: atom k occupies xyz[3 * (k - 1)] and the two values after it.
struct Molecule {
    std::vector<std::string> labels;
    std::vector<double> xyz; // bohr, atom by atom
    void add(const std::string& label, double x, double y, double z)
    {
        labels.push_back(label);
        xyz.insert(xyz.end(), {x, y, z});
    }
    std::int64_t natoms() const { return static_cast<std::int64_t>(labels.size()); }
};

// The oxygen is atom 1 and the hydrogens are 2 and 3; tests that relabel, displace or inspect
// atoms rely on this order.
Molecule water()
{
    Molecule m;
    const double r = 1.809;
    const double half = 104.5 / 2.0 * pi / 180.0;
    m.add("o", 0.0, 0.0, 0.0);
    m.add("h", r * std::sin(half), r * std::cos(half), 0.0);
    m.add("h", -r * std::sin(half), r * std::cos(half), 0.0);
    return m;
}

// The three hydrogens stand 120 degrees apart at z = 0 with the nitrogen, atom 1, above them on
// the three-fold axis.
Molecule ammonia()
{
    Molecule m;
    m.add("n", 0.0, 0.0, 0.7);
    for (int k = 0; k < 3; ++k)
        m.add("h", 1.77 * std::cos(2.0 * pi * k / 3.0), 1.77 * std::sin(2.0 * pi * k / 3.0), 0.0);
    return m;
}

Molecule methane()
{
    Molecule m;
    // The hydrogens take alternate corners of a cube with half edge a, those whose coordinate
    // signs multiply to plus. The C-H length is a * sqrt(3), about 2.06 bohr.
    const double a = 1.19;
    m.add("c", 0.0, 0.0, 0.0);
    m.add("h", a, a, a);
    m.add("h", a, -a, -a);
    m.add("h", -a, a, -a);
    m.add("h", -a, -a, a);
    return m;
}

Molecule ethylene()
{
    Molecule m;
    m.add("c", 1.26, 0.0, 0.0);
    m.add("c", -1.26, 0.0, 0.0);
    for (double sx : {1.0, -1.0})
        for (double sy : {1.0, -1.0})
            m.add("h", sx * 2.33, sy * 1.74, 0.0);
    return m;
}

// The two CH2 ends lie in perpendicular planes, xz at the top and yz at the bottom. This gives
// d2d; with both ends in one plane the group would be d2h.
Molecule allene()
{
    Molecule m;
    m.add("c", 0.0, 0.0, 0.0);
    m.add("c", 0.0, 0.0, 2.48);
    m.add("c", 0.0, 0.0, -2.48);
    m.add("h", 1.75, 0.0, 3.53);
    m.add("h", -1.75, 0.0, 3.53);
    m.add("h", 0.0, 1.75, -3.53);
    m.add("h", 0.0, -1.75, -3.53);
    return m;
}

Molecule ethane()
{
    Molecule m;
    m.add("c", 0.0, 0.0, 1.45);
    m.add("c", 0.0, 0.0, -1.45);
    for (int k = 0; k < 3; ++k) {
        const double up = 2.0 * pi * k / 3.0;
        // The lower hydrogens are turned by 60 degrees against the upper ones. Each upper hydrogen
        // then has an inverted partner below, since 180 = 60 + 120, which makes the group d3d.
        const double down = up + pi / 3.0;
        m.add("h", 1.93 * std::cos(up), 1.93 * std::sin(up), 2.18);
        m.add("h", 1.93 * std::cos(down), 1.93 * std::sin(down), -2.18);
    }
    return m;
}

Molecule benzene()
{
    Molecule m;
    // Carbon and hydrogen alternate in the list, so even numbers are hydrogens. The case that
    // displaces atom 4 moves a hydrogen for this reason.
    for (int k = 0; k < 6; ++k) {
        const double phi = pi * k / 3.0;
        m.add("c", 2.64 * std::cos(phi), 2.64 * std::sin(phi), 0.0);
        m.add("h", 4.69 * std::cos(phi), 4.69 * std::sin(phi), 0.0);
    }
    return m;
}

Molecule sulfur_hexafluoride()
{
    Molecule m;
    const double d = 2.96;
    // Sulfur is atom 1 and the fluorines are atoms 2 to 7, the range that the orientation test
    // walks through.
    m.add("s", 0.0, 0.0, 0.0);
    m.add("f", d, 0.0, 0.0);
    m.add("f", -d, 0.0, 0.0);
    m.add("f", 0.0, d, 0.0);
    m.add("f", 0.0, -d, 0.0);
    m.add("f", 0.0, 0.0, d);
    m.add("f", 0.0, 0.0, -d);
    return m;
}

// C2 axis along x: the second half is the first turned by pi about x.
Molecule hydrogen_peroxide()
{
    Molecule m;
    m.add("o", 0.0, 1.39, 0.0);
    m.add("o", 0.0, -1.39, 0.0);
    m.add("h", 1.2, 1.9, 1.1);
    m.add("h", 1.2, -1.9, -1.1);
    return m;
}

Molecule hydrogen_cyanide()
{
    Molecule m;
    m.add("h", 0.0, 0.0, -2.01);
    m.add("c", 0.0, 0.0, 0.0);
    m.add("n", 0.0, 0.0, 2.18);
    return m;
}

// Linear or not is decided by how far each atom lies off the axis: 1e-3
// bohr is far beyond the threshold although the sum of squared distances
// (1e-6 bohr^2) is below it.
template <int offset_in_1e10_bohr>
Molecule bent_hydrogen_cyanide()
{
    // The offset is a template argument because Case::build is a plain function pointer without
    // parameters. It counts in units of 1e-10 bohr: 10000000 means 1e-3 bohr and 5 means 5e-10. It
    // goes to the x coordinate of the hydrogen, across the molecular axis.
    Molecule m = hydrogen_cyanide();
    m.xyz[0] = 1.0e-10 * offset_in_1e10_bohr;
    return m;
}

Molecule nitrogen()
{
    Molecule m;
    m.add("n", 0.0, 0.0, 1.04);
    m.add("n", 0.0, 0.0, -1.04);
    return m;
}

// Moves atom k by 0.05 bohr in a direction that is no symmetry direction.
Molecule displaced(Molecule m, std::int64_t k)
{
    // The atom number k counts from 1. The direction is divided by its length below, so the shift
    // is 0.05 bohr whatever the three components are. The molecule came in by value and the
    // caller's copy stays as it was.
    const Vec3 dir{0.48, -0.31, 0.82};
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (std::size_t c = 0; c < 3; ++c)
        m.xyz[static_cast<std::size_t>(3 * (k - 1)) + c] += 0.05 * dir[c] / len;
    return m;
}

// An arbitrary proper turn and shift, so that no input sits in a special frame.
void move_away(Molecule& m)
{
    const double a = 0.37;
    const double b = 1.13;
    const double c = -0.71;
    // The matrices are stored column by column: the first three numbers are the image of the x
    // axis. Read row by row they would turn the other way.
    const Mat3 rz1{std::cos(a), std::sin(a), 0.0, -std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0};
    const Mat3 rx{1.0, 0.0, 0.0, 0.0, std::cos(b), std::sin(b), 0.0, -std::sin(b), std::cos(b)};
    const Mat3 rz2{std::cos(c), std::sin(c), 0.0, -std::sin(c), std::cos(c), 0.0, 0.0, 0.0, 1.0};
    // The rightmost factor acts first: about z, then x, then z again. A product of three rotations
    // keeps determinant +1, so a molecule is never replaced by its mirror image.
    const Mat3 turn = zam::matmul3(rz2, zam::matmul3(rx, rz1));
    for (std::int64_t k = 1; k <= m.natoms(); ++k) {
        Vec3 r = zam::apply3(turn, zam::atom3(m.xyz, k));
        zam::setatom3(m.xyz, k, {r[0] + 0.4, r[1] - 1.3, r[2] + 2.2});
    }
}

// Moves the plain, unweighted mean of the positions to the origin. A symmetry operation permutes
// like atoms and so leaves this mean fixed, which lets every operation be a 3x3 matrix about the
// origin. An empty list passes through without a division by zero.
void centre(std::vector<double>& xyz)
{
    const std::size_t n = xyz.size() / 3;
    for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            sum += xyz[3 * k + c];
        for (std::size_t k = 0; k < n; ++k)
            xyz[3 * k + c] -= sum / static_cast<double>(n);
    }
}

double dist(const std::vector<double>& xyz, std::int64_t i, std::int64_t j)
{
    const Vec3 a = zam::atom3(xyz, i);
    const Vec3 b = zam::atom3(xyz, j);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Equivalent-atom table of the operations on the positions (column 1 the
// identity); an image without partner fails the test.
std::vector<std::int32_t> image_table(const std::vector<double>& xyz, const std::vector<Mat3>& ops, double tol)
{
    // The result runs operation by operation with n entries each: the image of atom i under
    // operation p (both from 1) stands at (p - 1) * n + i - 1. Entries are atom numbers from 1,
    // and 0 marks a missing image.
    const std::int64_t n = static_cast<std::int64_t>(xyz.size() / 3);
    std::vector<std::int32_t> table;
    for (const Mat3& op : ops)
        for (std::int64_t i = 1; i <= n; ++i) {
            const Vec3 image = zam::apply3(op, zam::atom3(xyz, i));
            std::int32_t found = 0;
            // The search ends at the first atom inside the box of half width tol, so tol must stay
            // well below the distance between atoms.
            for (std::int64_t j = 1; j <= n && found == 0; ++j) {
                const Vec3 r = zam::atom3(xyz, j);
                if (std::fabs(r[0] - image[0]) <= tol && std::fabs(r[1] - image[1]) <= tol &&
                    std::fabs(r[2] - image[2]) <= tol)
                    found = static_cast<std::int32_t>(j);
            }
            EXPECT_NE(found, 0) << "atom " << i << " has no image";
            table.push_back(found);
        }
    return table;
}

class SymFindTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The parameter tables are shared by the whole process. They are replaced by fresh ones so
        // that no test inherits values from another, and iout is set afterwards because the reset
        // would wipe it.
        zam::param_tables() = zam::ParamTables{};
        zam::setival("iout", 6);
    }
};

// One molecule with its expected results. Group names are padded with blanks to four characters
// and subgroup names to three, and the padding takes part in the comparison. The field ndeg counts
// totally symmetric internal degrees of freedom.
struct Case {
    const char* what;
    Molecule (*build)();
    std::int64_t displace; // atom moved off its place, 0 for none
    const char* group;
    std::int64_t nops;
    const char* abelian;
    std::int64_t ndeg;
};

// Linear groups are infinite, so they are stood for by a finite set: 4 operations for c*v and 8
// for d*h. Without symmetry ndeg is the full 3N - 6, for example 3 * 12 - 6 = 30 for distorted
// benzene. Water has 3 such degrees, of which the two symmetric ones remain in c2v. Every
// displaced atom in the list is a hydrogen.
const Case cases[] = {
    {"water", water, 0, "c2v ", 4, "c2v", 2},
    {"ammonia", ammonia, 0, "c3v ", 6, "cs ", 2},
    {"methane", methane, 0, "td  ", 24, "d2 ", 1},
    {"ethylene", ethylene, 0, "d2h ", 8, "d2h", 3},
    {"allene", allene, 0, "d2d ", 8, "d2 ", 3},
    {"staggered ethane", ethane, 0, "d3d ", 12, "c2h", 3},
    {"benzene", benzene, 0, "d6h ", 24, "d2h", 2},
    {"sulfur hexafluoride", sulfur_hexafluoride, 0, "oh  ", 48, "d2h", 1},
    {"hydrogen peroxide", hydrogen_peroxide, 0, "c2  ", 2, "c2 ", 4},
    {"hydrogen cyanide", hydrogen_cyanide, 0, "c*v ", 4, "c2v", 2},
    {"hydrogen cyanide, H 1e-3 bohr off the line", bent_hydrogen_cyanide<10000000>, 0, "cs  ", 2, "cs ", 3},
    {"hydrogen cyanide, H 1e-4 bohr off the line", bent_hydrogen_cyanide<1000000>, 0, "cs  ", 2, "cs ", 3},
    {"hydrogen cyanide, H 5e-10 bohr off the line", bent_hydrogen_cyanide<5>, 0, "c*v ", 4, "c2v", 2},
    {"nitrogen", nitrogen, 0, "d*h ", 8, "d2h", 1},
    {"methane, one H moved", methane, 3, "c1  ", 1, "c1 ", 9},
    {"ammonia, one H moved", ammonia, 2, "c1  ", 1, "c1 ", 6},
    {"benzene, one H moved", benzene, 4, "c1  ", 1, "c1 ", 30},
    {"ethane, one H moved", ethane, 5, "c1  ", 1, "c1 ", 18},
    {"hydrogen peroxide, one H moved", hydrogen_peroxide, 3, "c1  ", 1, "c1 ", 6},
    {"water, one H moved (three atoms stay planar)", water, 2, "cs  ", 2, "cs ", 3},
};

TEST_F(SymFindTest, IdealisedMoleculesGetTheirGroupSubgroupAndSymmetricDegreesOfFreedom)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Molecule m = c.build();
        if (c.displace > 0)
            m = displaced(m, c.displace);
        // The turn and shift come before centring, since the shift moves the mean off the origin.
        move_away(m);
        centre(m.xyz);
        // SymFind turns the coordinates in place, so the centred input is kept for the rigidity
        // and rotation checks.
        const std::vector<double> input = m.xyz;

        // The first call turns the molecule into its standard orientation. The second starts from
        // the turned coordinates without asking for a new orientation, so its operations refer to
        // the positions now in m.xyz.
        const zam::SymFindResult first = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
        ASSERT_EQ(first.status, 0);
        EXPECT_EQ(first.group, c.group);
        const zam::SymFindResult second = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, false);
        ASSERT_EQ(second.status, 0);
        EXPECT_EQ(second.group, c.group);
        ASSERT_EQ(second.nops, c.nops);
        ASSERT_EQ(static_cast<std::int64_t>(second.ops.size()), c.nops);

        // The turn is rigid and is the one reported.
        for (std::int64_t i = 2; i <= m.natoms(); ++i)
            for (std::int64_t j = 1; j < i; ++j)
                EXPECT_NEAR(dist(m.xyz, i, j), dist(input, i, j), 1.0e-10);
        // The second call may report a rotation as well, so both are combined, the first one
        // acting first. The determinant of +1 excludes a reflection, which the preserved distances
        // above could not detect.
        const Mat3 turn = zam::matmul3(second.rotation, first.rotation);
        EXPECT_NEAR(zam::det3(turn), 1.0, 1.0e-12);
        for (std::int64_t i = 1; i <= m.natoms(); ++i) {
            const Vec3 predicted = zam::apply3(turn, zam::atom3(input, i));
            const Vec3 actual = zam::atom3(m.xyz, i);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(predicted[k], actual[k], 1.0e-9) << "atom " << i;
        }

        std::vector<std::int32_t> codes;
        // Operations with code 0, such as the identity, are left out; the remaining codes
        // determine the subgroup.
        for (const Mat3& op : second.ops)
            if (const int code = zam::d2hcode(op, 1.0e-8); code != 0)
                codes.push_back(code);
        // Methane shows why the orientation matters: its three two-fold axes lie along x, y and z
        // and give d2, while its mirror planes run diagonally between the axes and do not count.
        EXPECT_EQ(zam::d2hsubgroup(codes), c.abelian);

        // The table must list the operations in the order of second.ops and refer to the oriented
        // positions, because NDegFree receives all three together.
        const std::vector<std::int32_t> table = image_table(m.xyz, second.ops, 1.0e-6);
        EXPECT_EQ(zam::NDegFree(m.natoms(), second.nops, second.ops, second.group, table, m.xyz), c.ndeg);
    }
}

} // namespace

namespace {

// ---- groups built from their generators -------------------------------------

Mat3 rotation_about(const Vec3& axis, double angle)
{
    // The axis may have any length except zero; it is normalised here. This is why the icosahedral
    // axis can be given simply as a vertex.
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const Vec3 u{axis[0] / len, axis[1] / len, axis[2] / len};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Mat3 m{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            const auto uj = static_cast<std::size_t>(j);
            double value = (1.0 - c) * u[ui] * u[uj] + (i == j ? c : 0.0);
            // The third index, needed off the diagonal: i = 0 and j = 1 give k = 2. On the
            // diagonal it can be 3 or -1, so it is used as an index only inside the branch below.
            const int k = 3 - i - j;
            if (i != j) {
                // The sign follows the cyclic order of the indices. Row 0, column 1 gives (1 - 0 +
                // 3) % 3 = 1 and thus -s * u[2], the entry of a counter-clockwise turn about z;
                // the mirrored entry gets the plus sign.
                const double sign = ((j - i + 3) % 3 == 1) ? -1.0 : 1.0;
                value += sign * s * u[static_cast<std::size_t>(k)];
            }
            // Column j, row i: the same column-wise layout as the matrices in move_away.
            m[static_cast<std::size_t>(j * 3 + i)] = value;
        }
    return m;
}

Mat3 cn(int n)
{
    return rotation_about({0.0, 0.0, 1.0}, 2.0 * pi / n);
}

// Rotation about z followed by reflection in the xy plane. The z axis is an eigenvector of cn(n),
// so changing the sign of element 8, its zz entry, is enough. For the even n used in the table,
// the powers of this matrix form a group of order n.
Mat3 sn(int n)
{
    Mat3 m = cn(n);
    m[8] = -m[8];
    return m;
}

// These four matrices are diagonal, so the signs at positions 0, 4 and 8 tell directly which
// coordinates change sign.
const Mat3 sigma_h{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
const Mat3 sigma_xz{1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0};
const Mat3 c2x{1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0};
const Mat3 inversion{-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0};
const Mat3 c3_cube{0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0}; // x -> y -> z -> x

// The rotation group of the icosahedron with vertices (0, +-1, +-phi) and
// their cyclic permutations: two-fold axes along x, y, z, the three-fold
// axis (1,1,1) and a five-fold axis through a vertex.
Mat3 c5_ico()
{
    return rotation_about({0.0, 1.0, (1.0 + std::sqrt(5.0)) / 2.0}, 2.0 * pi / 5.0);
}

// Multiplies every known element by every generator until a whole pass finds nothing new. Inverses
// need no step of their own, because in a finite group they are powers of the elements. With cn(3)
// the first pass adds the turn, the second its square, and the third finds only the identity again
// and stops at 3. Generators of an infinite group would never finish.
std::vector<Mat3> close_group(const std::vector<Mat3>& generators)
{
    std::vector<Mat3> group{zam::unit_mat3};
    for (bool grown = true; grown;) {
        grown = false;
        // The pass walks over a copy because push_back may reallocate group and would invalidate
        // the references of the loop.
        const std::vector<Mat3> current = group;
        for (const Mat3& a : current)
            for (const Mat3& g : generators) {
                const Mat3 p = zam::matmul3(g, a);
                bool known = false;
                // Products carry rounding errors, so matrices count as equal within 1e-9. An exact
                // comparison would keep adding copies of the same element.
                for (const Mat3& b : group)
                    known = known || zam::matdist3(p, b) < 1.0e-9;
                if (!known) {
                    group.push_back(p);
                    grown = true;
                }
            }
    }
    return group;
}

// The order is stated separately from the generators, so that it checks close_group first and
// SymFind afterwards.
struct GroupCase {
    const char* name;
    std::vector<Mat3> generators;
    std::int64_t order;
};

TEST_F(SymFindTest, OrbitsOfGenericPointsHaveTheGroupThatGeneratedThem)
{
    // The names are padded to four characters as SymFind returns them. The largest entry, ih with
    // 120 operations, exactly fills the limit of 120 passed to the search below.
    const std::vector<GroupCase> cases = {
        {"c2h ", {cn(2), sigma_h}, 4},
        {"c3  ", {cn(3)}, 3},
        {"c4v ", {cn(4), sigma_xz}, 8},
        {"c5v ", {cn(5), sigma_xz}, 10},
        {"c3h ", {cn(3), sigma_h}, 6},
        {"s4  ", {sn(4)}, 4},
        {"s6  ", {sn(6)}, 6},
        {"s8  ", {sn(8)}, 8},
        {"d2  ", {cn(2), c2x}, 4},
        {"d3  ", {cn(3), c2x}, 6},
        {"d5  ", {cn(5), c2x}, 10},
        {"d3h ", {cn(3), c2x, sigma_h}, 12},
        {"d4h ", {cn(4), c2x, sigma_h}, 16},
        {"d5h ", {cn(5), c2x, sigma_h}, 20},
        {"d4d ", {sn(8), c2x}, 16},
        {"d5d ", {sn(10), c2x}, 20},
        {"t   ", {cn(2), c3_cube}, 12},
        {"th  ", {cn(2), c3_cube, inversion}, 24},
        {"o   ", {cn(4), c3_cube}, 24},
        {"oh  ", {cn(4), c3_cube, inversion}, 48},
        {"i   ", {cn(2), c3_cube, c5_ico()}, 60},
        {"ih  ", {cn(2), c3_cube, c5_ico(), inversion}, 120},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Mat3> group = close_group(c.generators);
        // Confirms the construction before the search is judged: a wrong generator fails here and
        // not as a wrong group name.
        ASSERT_EQ(static_cast<std::int64_t>(group.size()), c.order);
        Molecule m;
        // One orbit of a small group can be more symmetric than the group itself. The three images
        // of a point under c3 form an equilateral triangle, which alone has d3h. A second orbit
        // with another label and height removes the extra elements. Groups of order above 12 use a
        // single orbit.
        const std::vector<std::pair<std::string, Vec3>> seeds =
            c.order <= 12 ? std::vector<std::pair<std::string, Vec3>>{{"a", {1.31, 0.47, 0.83}}, {"b", {-0.52, 1.73, -0.38}}}
                          : std::vector<std::pair<std::string, Vec3>>{{"a", {1.31, 0.47, 0.83}}};
        // A seed on no symmetry element has as many images as the group has operations, so ih
        // gives 120 centres and c3 with its two seeds gives 6.
        for (const auto& [label, seed] : seeds)
            for (const Mat3& g : group) {
                const Vec3 r = zam::apply3(g, seed);
                m.add(label, r[0], r[1], r[2]);
            }
        move_away(m);
        centre(m.xyz);
        const zam::SymFindResult first = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
        ASSERT_EQ(first.status, 0);
        EXPECT_EQ(first.group, c.name);
        EXPECT_EQ(first.nops, c.order);
        const zam::SymFindResult second = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, false);
        EXPECT_EQ(second.group, c.name);
        EXPECT_EQ(second.nops, c.order);
        // Every operation maps the oriented centres onto centres of their label.
        const std::vector<std::int32_t> table = image_table(m.xyz, second.ops, 1.0e-6);
        // The entry at k belongs to atom k % natoms, counted from 0, while its value counts from
        // 1. A 0 has already failed the test inside image_table and is skipped, because
        // subtracting 1 would index outside the labels.
        for (std::size_t k = 0; k < table.size(); ++k) {
            if (table[k] != 0) {
                EXPECT_EQ(m.labels[static_cast<std::size_t>(table[k] - 1)], m.labels[k % m.labels.size()]);
            }
        }
    }
}

} // namespace

namespace {

// ---- edge cases ----------------------------------------------------------------

std::vector<double> noisy(std::vector<double> xyz, double size)
{
    // A fixed pseudo-random pattern, so that no two centres move alike.
    for (std::size_t k = 0; k < xyz.size(); ++k)
        xyz[k] += size * std::sin(12.9898 * static_cast<double>(k + 1) + 78.233);
    return xyz;
}

// The full rotation group cannot be listed, so a single atom is reported as ih but with the 8
// operations of d2h.
TEST_F(SymFindTest, SingleAtomIsSphericalAndNeedsNoTurn)
{
    std::vector<double> xyz{0.0, 0.0, 0.0};
    const std::vector<std::string> labels{"ne"};
    const zam::SymFindResult found = zam::SymFind(xyz, labels, 120, 1.0e-5, true);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.group, "ih  ");
    ASSERT_EQ(found.nops, 8);
    EXPECT_EQ(xyz, (std::vector<double>{0.0, 0.0, 0.0}));
    std::vector<std::int32_t> codes;
    for (const Mat3& op : found.ops)
        codes.push_back(zam::d2hcode(op, 0.0));
    // Codes 4 and 6 appear in exchanged places; the identity comes first with code 0.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 1, 2, 3, 6, 5, 4, 7}));
}

TEST_F(SymFindTest, LinearMoleculesLieOnZExactly)
{
    struct Case {
        const char* what;
        Molecule (*build)();
        const char* group;
    };
    // The two-atom case has equal distances from the centre but different labels, so nothing may
    // exchange its ends and the group is c*v instead of d*h.
    const Case cases[] = {
        {"carbon dioxide, atom on the centre", [] {
             Molecule m;
             m.add("o", 0.0, 0.0, 2.2);
             m.add("c", 0.0, 0.0, 0.0);
             m.add("o", 0.0, 0.0, -2.2);
             return m;
         },
         "d*h "},
        {"hydrogen cyanide", hydrogen_cyanide, "c*v "},
        {"differently labelled ends", [] {
             Molecule m;
             m.add("h", 0.0, 0.0, 0.7);
             m.add("d", 0.0, 0.0, -0.7);
             return m;
         },
         "c*v "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Molecule m = c.build();
        move_away(m);
        centre(m.xyz);
        const std::vector<double> input = m.xyz;
        // Linear molecules are turned onto z even though no orientation is requested here.
        const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, false);
        EXPECT_EQ(found.status, 0);
        EXPECT_EQ(found.group, c.group);
        for (std::int64_t k = 1; k <= m.natoms(); ++k) {
            // The comparison with 0.0 is exact: a tiny remainder from the rotation would fail.
            // Predicted x and y do carry such rounding, so only z is compared with the reported
            // rotation.
            EXPECT_EQ(zam::atom3(m.xyz, k)[0], 0.0);
            EXPECT_EQ(zam::atom3(m.xyz, k)[1], 0.0);
            const Vec3 predicted = zam::apply3(found.rotation, zam::atom3(input, k));
            EXPECT_NEAR(predicted[2], zam::atom3(m.xyz, k)[2], 1.0e-12);
        }
    }
}

TEST_F(SymFindTest, LabelsDecideWhichCentresMayBeEquivalent)
{
    Molecule m = water();
    // Giving one hydrogen another label removes the two-fold axis and the plane between the
    // hydrogens. The molecular plane remains, hence cs.
    m.labels[2] = "d";
    move_away(m);
    centre(m.xyz);
    const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
    EXPECT_EQ(found.group, "cs  ");
}

TEST_F(SymFindTest, PlanarMoleculeHasItsPlaneAsFirstGenerator)
{
    Molecule m = water();
    move_away(m);
    centre(m.xyz);
    // The normal of the molecular plane, from two bond vectors.
    const Vec3 o = zam::atom3(m.xyz, 1);
    const Vec3 a = zam::atom3(m.xyz, 2);
    const Vec3 b = zam::atom3(m.xyz, 3);
    const Vec3 u{a[0] - o[0], a[1] - o[1], a[2] - o[2]};
    const Vec3 v{b[0] - o[0], b[1] - o[1], b[2] - o[2]};
    // The cross product of the two bond vectors is normal to the plane. Its sign does not matter,
    // because a reflection is the same for n and -n.
    Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    n = {n[0] / len, n[1] / len, n[2] / len};
    const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, false);
    ASSERT_EQ(found.nops, 4);
    // Index 0 holds the identity, so index 1 is the first operation found; type -1 marks it here
    // as a reflection.
    EXPECT_EQ(found.types[1], -1);
    EXPECT_LT(zam::matdist3(found.ops[1], zam::reflmat(n)), 1.0e-12);
    // Without a request for orientation a non-linear molecule is left alone, and the rotation is
    // exactly the unit matrix.
    EXPECT_EQ(found.rotation, zam::unit_mat3);
    // Inverses: every operation here is its own.
    EXPECT_EQ(found.inverse, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(SymFindTest, StandardFramesPutElementsOnTheAxes)
{
    // Takes the molecule by value, hides its frame, and returns the oriented copy. The blocks
    // below test positions alone, so the result of SymFind is not used.
    auto oriented = [](Molecule m) {
        move_away(m);
        centre(m.xyz);
        zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
        return m;
    };
    {
        SCOPED_TRACE("water: molecular plane is yz, axis z");
        const Molecule m = oriented(water());
        for (std::int64_t k = 1; k <= 3; ++k)
            EXPECT_NEAR(zam::atom3(m.xyz, k)[0], 0.0, 1.0e-12);
        // With x = 0 for every atom, y = 0 for the oxygen as well puts it on the z axis.
        EXPECT_NEAR(zam::atom3(m.xyz, 1)[1], 0.0, 1.0e-12);
    }
    {
        SCOPED_TRACE("ammonia: N on z, one hydrogen in the xz plane");
        const Molecule m = oriented(ammonia());
        EXPECT_NEAR(zam::atom3(m.xyz, 1)[0], 0.0, 1.0e-12);
        EXPECT_NEAR(zam::atom3(m.xyz, 1)[1], 0.0, 1.0e-12);
        // The hydrogens are 120 degrees apart about z, so at most one can have y = 0. A count of 1
        // shows that the turn about z is fixed too and not left arbitrary.
        int in_plane = 0;
        for (std::int64_t k = 2; k <= 4; ++k)
            in_plane += std::fabs(zam::atom3(m.xyz, k)[1]) < 1.0e-12;
        EXPECT_EQ(in_plane, 1);
    }
    {
        SCOPED_TRACE("methane: hydrogens on the cube diagonals");
        const Molecule m = oriented(methane());
        for (std::int64_t k = 2; k <= 5; ++k) {
            const Vec3 r = zam::atom3(m.xyz, k);
            // Equal absolute values of x, y and z mean a cube diagonal. Signs are ignored, since
            // either set of alternate corners is a valid standard position.
            EXPECT_NEAR(std::fabs(r[0]), std::fabs(r[1]), 1.0e-12);
            EXPECT_NEAR(std::fabs(r[0]), std::fabs(r[2]), 1.0e-12);
        }
    }
    {
        SCOPED_TRACE("sulfur hexafluoride: fluorines on the axes");
        const Molecule m = oriented(sulfur_hexafluoride());
        for (std::int64_t k = 2; k <= 7; ++k) {
            const Vec3 r = zam::atom3(m.xyz, k);
            // A centre away from the origin lies on an axis exactly when two of its coordinates
            // vanish; which axis it takes is left open.
            int zeros = 0;
            for (const double x : r)
                zeros += std::fabs(x) < 1.0e-12;
            EXPECT_EQ(zeros, 2);
        }
    }
    {
        SCOPED_TRACE("benzene: in the xy plane");
        const Molecule m = oriented(benzene());
        for (std::int64_t k = 1; k <= 12; ++k)
            EXPECT_NEAR(zam::atom3(m.xyz, k)[2], 0.0, 1.0e-12);
    }
}

TEST_F(SymFindTest, NoiseBelowTheThresholdKeepsTheGroupAndTheTurnRigid)
{
    // Builders and group names are parallel arrays, and the loop bound of 4 has to match both.
    Molecule (*const builds[])() = {methane, benzene, sulfur_hexafluoride, allene};
    const char* groups[] = {"td  ", "d6h ", "oh  ", "d2d "};
    for (std::size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(groups[c]);
        Molecule m = builds[c]();
        move_away(m);
        // The noise of at most 2e-7 bohr per coordinate is fifty times smaller than the threshold
        // of 1e-5. It is added before centring because it also shifts the mean.
        m.xyz = noisy(m.xyz, 2.0e-7);
        centre(m.xyz);
        const std::vector<double> input = m.xyz;
        const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
        ASSERT_EQ(found.status, 0);
        EXPECT_EQ(found.group, groups[c]);
        // The distances are compared with the noisy input to 1e-12. Moving the atoms onto ideal
        // symmetric places would change them by about 1e-7 and fail, so the search has to turn the
        // molecule without tidying it.
        for (std::int64_t i = 2; i <= m.natoms(); ++i)
            for (std::int64_t j = 1; j < i; ++j)
                EXPECT_NEAR(dist(m.xyz, i, j), dist(input, i, j), 1.0e-12);
    }
}

TEST_F(SymFindTest, CapacityOfTheOperationList)
{
    {
        SCOPED_TRACE("planar molecule with room for the identity only");
        Molecule m = benzene();
        centre(m.xyz);
        // The mirror plane of a flat molecule would be the second operation and a list of one
        // cannot take it. This is reported as status 1, with the identity still valid.
        const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 1, 1.0e-5, true);
        EXPECT_EQ(found.status, 1);
        EXPECT_EQ(found.nops, 1);
    }
    {
        SCOPED_TRACE("generators that would overflow are dropped, the search goes on");
        Molecule m = methane();
        move_away(m);
        centre(m.xyz);
        // Methane has 24 operations and the list holds 12. Unlike the planar case above, this ends
        // with status 0 and a smaller group.
        const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 12, 1.0e-5, false);
        EXPECT_EQ(found.status, 0);
        EXPECT_LE(found.nops, 12);
        EXPECT_GT(found.nops, 1);
        // Whatever was kept is a group of true symmetries.
        const std::vector<std::int32_t> table = image_table(m.xyz, found.ops, 1.0e-6);
        // The product of any two kept operations must itself be in the list. A list simply cut off
        // at the limit would in general fail this test.
        for (const Mat3& a : found.ops)
            for (const Mat3& b : found.ops) {
                const Mat3 p = zam::matmul3(a, b);
                bool known = false;
                for (const Mat3& q : found.ops)
                    known = known || zam::matdist3(p, q) < 1.0e-9;
                EXPECT_TRUE(known);
            }
    }
}

TEST_F(SymFindTest, FailuresComeBackAsStatusWithTheIdentityAlone)
{
    {
        SCOPED_TRACE("no centres");
        std::vector<double> xyz;
        const std::vector<std::string> labels;
        EXPECT_EQ(zam::SymFind(xyz, labels, 120, 1.0e-5, true).status, -1);
    }
    {
        SCOPED_TRACE("two centres of one class on top of each other");
        // A fourth hydrogen 1e-4 bohr from the first, at the same distance
        // from the axis: same label, same class.
        Molecule m = ammonia();
        // The arc length divided by the radius gives the angle. The new atom sits ten thresholds
        // away from the first hydrogen, so the two are distinct positions, yet too close for the
        // search to go on.
        const double beside = 1.0e-4 / 1.77;
        m.add("h", 1.77 * std::cos(beside), 1.77 * std::sin(beside), 0.0);
        const zam::SymFindResult found = zam::SymFind(m.xyz, m.labels, 120, 1.0e-5, true);
        EXPECT_EQ(found.status, -1);
        // Even after a failure the result can be used: it holds one operation, the exact identity.
        EXPECT_EQ(found.nops, 1);
        ASSERT_EQ(found.ops.size(), 1u);
        EXPECT_EQ(found.ops[0], zam::unit_mat3);
    }
}

} // namespace
