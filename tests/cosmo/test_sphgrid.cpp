// Sphere direction sets: the computed triangulations against their closed
// construction (vertex count, unit length, point order, symmetry of the
// icosahedron) and the fixed 1082-point table against the properties it was
// made to have.
#include "cosmo/sphgrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

Vec3 point(const std::vector<double>& d, std::size_t i) { return {d[3 * i], d[3 * i + 1], d[3 * i + 2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double degrees_between(const Vec3& a, const Vec3& b)
{
    // Rounding can push the product of two unit vectors slightly past 1, where acos returns NaN;
    // the clamp prevents that. Both arguments must already have unit length.
    return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

std::vector<double> grid(std::int64_t n)
{
    std::vector<double> d(3 * static_cast<std::size_t>(n));
    // The flag starts at a value that success must overwrite, while the message must come back
    // unchanged.
    std::int32_t flag = 7;
    std::string message = "untouched";
    zam::cosmo_sphgrid(n, d, flag, message);
    EXPECT_EQ(flag, 0) << n;
    EXPECT_EQ(message, "untouched");
    return d;
}

// Smallest angle from each point to any other.
std::vector<double> nearest_angles(const std::vector<double>& d)
{
    const std::size_t n = d.size() / 3;
    // No angle on a sphere exceeds 180 degrees, so this start value gives way to the first real
    // neighbour. The search compares all ordered pairs, about 1.2 million for 1082 points.
    std::vector<double> out(n, 180.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j)
                out[i] = std::min(out[i], degrees_between(point(d, i), point(d, j)));
    return out;
}

// The icosahedron vertices from the closed form: two poles on x, two rings
// of five at x = -+1/sqrt(5), radius 2/sqrt(5).
std::array<Vec3, 12> vertices()
{
    std::array<Vec3, 12> v{};
    const double c1 = 1.0 / std::sqrt(5.0);
    const double c2 = 2.0 / std::sqrt(5.0);
    v[0] = {-1, 0, 0};
    for (int j = 1; j <= 5; ++j) {
        // The angle constants are deliberately short forms of 2*pi/5 and pi/10. Exact values would
        // move the points by up to about 1e-7, far beyond the 1e-15 allowed when these vertices
        // are compared with the 12-point grid. Indices 1 to 5 form the ring at negative x, and 6
        // to 10 the ring at positive x, turned by half a step.
        v[j] = {-c1, c2 * std::cos(1 + j * 1.25663706), c2 * std::sin(1 + j * 1.25663706)};
        const double t = 2 * 0.3141593 + 1 + j * 1.25663706;
        v[5 + j] = {c1, c2 * std::cos(t), c2 * std::sin(t)};
    }
    v[11] = {1, 0, 0};
    return v;
}

// Projects a point onto the unit sphere; p must not be the origin.
Vec3 unit(const Vec3& p)
{
    const double r = std::sqrt(dot(p, p));
    return {p[0] / r, p[1] / r, p[2] / r};
}

TEST(CosmoSphgrid, AcceptedCountsGiveUnitPointsAndCentroidZero)
{
    // These are all the counts of the form 10*3**k*4**l+2 up to 1082.
    for (std::int64_t n : {12, 32, 42, 92, 122, 162, 272, 362, 482, 642, 812, 1082}) {
        const std::vector<double> d = grid(n);
        Vec3 sum{};
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const Vec3 p = point(d, i);
            EXPECT_NEAR(dot(p, p), 1.0, 1e-14) << n << " point " << i;
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
        }
        // Each set is symmetric under the icosahedral group up to the
        // truncated angle constants, so its centroid is at the origin to
        // about their precision.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c] / static_cast<double>(n), 0.0, 1e-7) << n;
        // No two points coincide.
        const std::vector<double> nn = nearest_angles(d);
        // One degree is well below the closest spacing of the densest set, about 4.89 degrees, so
        // a failure means points that practically coincide.
        EXPECT_GT(*std::min_element(nn.begin(), nn.end()), 1.0) << n;
    }
}

TEST(CosmoSphgrid, PointOrderFollowsVerticesEdgesFacesCentres)
{
    const std::array<Vec3, 12> v = vertices();
    const std::vector<double> d12 = grid(12);
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(point(d12, i)[c], v[i][c], 1e-15);

    // 32: vertices, then face centres in face order; face 1 is (1,2,3),
    // face 6 is (12,11,10).
    const std::vector<double> d32 = grid(32);
    // Takes vertex numbers counted from 1, as in the face lists, and projects the sum of the
    // corners; dividing by three first would change nothing after normalisation.
    auto centre = [&](int a, int b, int c) {
        return unit({v[a - 1][0] + v[b - 1][0] + v[c - 1][0], v[a - 1][1] + v[b - 1][1] + v[c - 1][1],
                     v[a - 1][2] + v[b - 1][2] + v[c - 1][2]});
    };
    const Vec3 f1 = centre(1, 2, 3);
    const Vec3 f6 = centre(12, 11, 10);
    for (int c = 0; c < 3; ++c) {
        // The twelve vertices fill indices 0 to 11, so face f sits at index 11 + f: face 1 at 12
        // and face 6 at 17.
        EXPECT_NEAR(point(d32, 12)[c], f1[c], 1e-14);
        EXPECT_NEAR(point(d32, 17)[c], f6[c], 1e-14);
    }

    // 42: edge midpoints in edge order; edge 6 is (12,11), edge 21 is (2,7).
    const std::vector<double> d42 = grid(42);
    auto mid = [&](int a, int b) {
        return unit({v[a - 1][0] + v[b - 1][0], v[a - 1][1] + v[b - 1][1], v[a - 1][2] + v[b - 1][2]});
    };
    for (int c = 0; c < 3; ++c) {
        // The 30 edges follow the vertices, so edge e sits at index 11 + e, which puts edge 21 at
        // 32.
        EXPECT_NEAR(point(d42, 12)[c], mid(1, 2)[c], 1e-14);
        EXPECT_NEAR(point(d42, 17)[c], mid(12, 11)[c], 1e-14);
        EXPECT_NEAR(point(d42, 32)[c], mid(2, 7)[c], 1e-14);
    }

    // 92: two points per edge from the first vertex on, then one interior
    // point per face (its centre).
    const std::vector<double> d92 = grid(92);
    // The first point on edge (1,2) divides the straight chord at one third and is then projected,
    // so it is not exactly a third of the arc. The 30 edges take 60 points, which puts the centre
    // of face 1 at index 12 + 60 = 72.
    const Vec3 third = unit({2 * v[0][0] + v[1][0], 2 * v[0][1] + v[1][1], 2 * v[0][2] + v[1][2]});
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(point(d92, 12)[c], third[c], 1e-14);
        EXPECT_NEAR(point(d92, 72)[c], f1[c], 1e-14);
    }
}

TEST(CosmoSphgrid, Computed1082IsTheTriangleCentreGrid)
{
    // m = 6, k odd: 12 + 150 + 200 interior lattice points, then 420 + 300
    // triangle centres. The first upright centre of face 1 has weights
    // (6 - 2/3, 1/3, 1/3), the first inverted one (6 - 4/3, 2/3, 2/3).
    const std::array<Vec3, 12> v = vertices();
    const std::vector<double> d = grid(1082);
    // The weights add up to 6, but their common scale drops out in unit().
    auto weighted = [&](double wa, double wb, double wc) {
        Vec3 p{};
        for (int c = 0; c < 3; ++c)
            p[c] = wa * v[0][c] + wb * v[1][c] + wc * v[2][c];
        return unit(p);
    };
    const Vec3 up = weighted(6 - 2.0 / 3, 1.0 / 3, 1.0 / 3);
    const Vec3 down = weighted(6 - 4.0 / 3, 2.0 / 3, 2.0 / 3);
    for (int c = 0; c < 3; ++c) {
        // The lattice points end at 12 + 150 + 200 = 362. Each face then has 21 upright centres,
        // 420 in all, so the first inverted one is at 362 + 420 = 782.
        EXPECT_NEAR(point(d, 362)[c], up[c], 1e-14);
        EXPECT_NEAR(point(d, 782)[c], down[c], 1e-14);
    }
    const std::vector<double> nn = nearest_angles(d);
    EXPECT_NEAR(*std::min_element(nn.begin(), nn.end()), 4.89, 0.01);
    EXPECT_NEAR(*std::max_element(nn.begin(), nn.end()), 7.26, 0.01);
}

TEST(CosmoSphgrid, RejectedCountsLeaveTheArrayAlone)
{
    // This count has the accepted form but is refused for its size. Among the others, 52 fails
    // because 50 / 10 = 5 is not a product of threes and fours, and 2 because it would need a
    // factor of zero.
    const std::int64_t too_many = 10LL * 531441LL + 2; // 10*3**12+2
    for (std::int64_t n : std::array<std::int64_t, 8>{1000, 0, 2, -1, -12, 13, 52, too_many}) {
        // The marker value shows that a refused count writes nothing. The array is also far too
        // short for the largest request, so the refusal has to come before the first write.
        std::vector<double> d(3 * 1100, 42.0);
        std::int32_t flag = 5;
        std::string message;
        zam::cosmo_sphgrid(n, d, flag, message);
        EXPECT_EQ(flag, -1) << n;
        EXPECT_EQ(message.size(), 100u);
        EXPECT_EQ(message.substr(0, 74),
                  "COSMO: value of nspa, nsph, or nppa not allowed: it must be 10*3**k*4**l+2");
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](double x) { return x == 42.0; })) << n;
    }
}

TEST(CosmoGrid1082, TableHasTheStatedShape)
{
    std::vector<double> table(3 * 1082);
    zam::cosmo_grid1082(table);
    const std::size_t n = 1082;

    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = point(table, i);
        // The tolerance is wider than the 1e-14 used for computed grids.
        EXPECT_NEAR(std::sqrt(dot(p, p)), 1.0, 1e-7) << "row " << i + 1;
    }

    struct Row {
        std::size_t row;
        Vec3 value;
    };
    // Rows are counted from 1. Rows 12 and 13 lie on either side of the step from the icosahedron
    // vertices to the other points, so a shift in the order shows up there.
    const Row reference[] = {
        {1, {-0.954912782, 0.296886593, 0.0000845}},
        {2, {-0.593343914, -0.409820110, 0.692813516}},
        {12, {0.954448104, -0.298376888, -0.0000335}},
        {13, {-0.973186672, 0.183344498, 0.138897002}},
        {1082, {0.117036201, -0.894675195, 0.431113392}},
    };
    for (const Row& r : reference)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(point(table, r.row - 1)[c], r.value[c], 1e-9) << "row " << r.row;

    // Numbered like the computed grid turned by -17.2 degrees about z.
    const std::vector<double> computed = grid(1082);
    const double phi = -17.2 * std::numbers::pi / 180.0;
    std::vector<Vec3> turned(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = point(computed, i);
        // The turn carries the first computed point (-1, 0, 0) to about (-0.9553, 0.2957, 0),
        // close to the table's first row.
        turned[i] = {std::cos(phi) * p[0] - std::sin(phi) * p[1], std::sin(phi) * p[0] + std::cos(phi) * p[1], p[2]};
    }
    double shift_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = point(table, i);
        std::size_t nearest = 0;
        // For unit vectors the largest dot product means the smallest angle, so no acos is needed.
        // Requiring the nearest turned point to have the same index proves that both grids share
        // one numbering, not merely similar positions.
        for (std::size_t j = 1; j < n; ++j)
            if (dot(p, turned[j]) > dot(p, turned[nearest]))
                nearest = j;
        EXPECT_EQ(nearest, i) << "row " << i + 1;
        const double shift = degrees_between(p, turned[i]);
        EXPECT_LT(shift, 2.5) << "row " << i + 1;
        // The vertices are held to a much tighter limit than the other points, which may move by
        // up to 2.5 degrees.
        if (i < 12) {
            EXPECT_LT(shift, 0.17) << "row " << i + 1;
        }
        shift_sum += shift;
    }
    EXPECT_LT(shift_sum / static_cast<double>(n), 1.2);

    const std::vector<double> nn = nearest_angles(table);
    // The spacing is more even here than in the computed grid, whose nearest angles run from about
    // 4.89 to 7.26 degrees.
    EXPECT_GE(*std::min_element(nn.begin(), nn.end()), 6.10);
    EXPECT_LE(*std::max_element(nn.begin(), nn.end()), 6.50);
}

TEST(CosmoGrid1082, HullHasFiveFoldVerticesOnly)
{
    // Convex-hull faces of points on a sphere: a triple whose plane has every
    // other point on the inner side. Only close triples can qualify.
    std::vector<double> table(3 * 1082);
    zam::cosmo_grid1082(table);
    const std::size_t n = 1082;
    std::vector<std::vector<std::size_t>> near(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && degrees_between(point(table, i), point(table, j)) < 10.0)
                near[i].push_back(j);
    std::vector<int> degree(n, 0);
    std::int64_t faces = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j : near[i])
            for (std::size_t k : near[i]) {
                // Keeps one ordering of each triple, so a face is counted once.
                if (!(i < j && j < k))
                    continue;
                const Vec3 a = point(table, i), b = point(table, j), c = point(table, k);
                const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const Vec3 w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                Vec3 normal{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
                // The cross product may point either way depending on the order of the corners.
                // Turning it outward makes "above the plane" mean outside the hull.
                if (dot(normal, a) < 0)
                    normal = {-normal[0], -normal[1], -normal[2]};
                const double level = dot(normal, a);
                bool face = true;
                // Checking the neighbours of i is enough for small triples: a point above the
                // plane lies inside the circle through the three corners, and if that circle has a
                // radius below 5 degrees, the point is less than 10 degrees from i.
                for (std::size_t m : near[i])
                    if (m != j && m != k && dot(normal, point(table, m)) > level) {
                        face = false;
                        break;
                    }
                if (!face)
                    continue;
                ++faces;
                ++degree[i];
                ++degree[j];
                ++degree[k];
            }
    // A closed triangulation of n points has 2n - 4 faces: 2 * 1082 - 4 = 2160.
    EXPECT_EQ(faces, 2160);
    // The number of faces meeting at a point equals its number of neighbours. The sums agree: 12 *
    // 5 + 1070 * 6 = 6480 = 3 * 2160.
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(degree[i], i < 12 ? 5 : 6) << "row " << i + 1;
}

} // namespace
