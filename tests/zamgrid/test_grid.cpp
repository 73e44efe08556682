// Grid geometry and the point mapping: the worked grids of the format
// (point counts, spacings, first points), strides and numbering, the
// refusals, and the frame of oblique axes against its defining property
// from_xyz * steps = identity.
#include "zamgrid/grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace zamgrid;

// Serves as the centre of the grids below, not as their first point.
constexpr std::array<double, 3> origin0{0.0, 0.0, 0.0};

// axis[c][i] from axis vectors given as rows.
struct Axes {
    // Builds the matrix with a row for each of x, y and z and a column for each axis, so the input
    // vectors are transposed on the way in. One or two axes give a matrix of 3 x 1 or 3 x 2.
    explicit Axes(const std::vector<std::array<double, 3>>& vectors)
        : rows(alloc_dmat(3, static_cast<int>(vectors.size())), 3)
    {
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < vectors.size(); ++i)
                rows[c][i] = vectors[i][c];
    }
    // Owns the storage behind the pointer that grid_of hands to make_grid, so it has to live until
    // that call returns.
    DMatrix rows;
};

std::unique_ptr<Grid> grid_of(const std::vector<std::array<double, 3>>& vectors, std::vector<double> spacing,
                              std::vector<int> npoints)
{
    const Axes axes(vectors);
    return make_grid(static_cast<int>(vectors.size()), origin0, axes.rows.data(), spacing, npoints);
}

TEST(Grid, PointCountsSpacingsAndFirstPoints)
{
    struct Case {
        const char* what;
        double spacing;
        int npoints;
        int want_points;
        double want_spacing;
        double want_length;
    };
    // The half-length is 5, so the box is 10 long. Three points leave two intervals of 5. A
    // spacing of 0.5 gives 10 / 0.5 + 1 = 21 points, and the count of 2 is ignored. A spacing of
    // 0.3 needs 33.3 intervals, which is rounded up to 34: 35 points and a length of 10.2.
    const Case cases[] = {{"3 points", 0.0, 3, 3, 5.0, 10.0},
                          {"spacing 0.5", 0.5, 2, 21, 0.5, 10.0},
                          {"spacing 0.5, no count", 0.5, 0, 21, 0.5, 10.0},
                          {"spacing 0.3 overshoots", 0.3, 1, 35, 0.3, 10.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::array<double, 3> center{1.0, 2.0, 3.0};
        const std::unique_ptr<Grid> grid = new_grid(1, center, std::array{5.0}, std::array{c.spacing}, std::array{c.npoints});
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->npoints[0], c.want_points);
        EXPECT_EQ(grid->ntotal, c.want_points);
        EXPECT_DOUBLE_EQ(grid->spacing[0], c.want_spacing);
        EXPECT_NEAR(grid->length[0], c.want_length, 1e-12);
        // Centred: the first point lies half the length before the centre.
        EXPECT_NEAR(grid->origin[0], 1.0 - c.want_length / 2, 1e-12);
        // The single axis runs along x, so y keeps the centre's value exactly.
        EXPECT_EQ(grid->origin[1], 2.0);
        // The result is 1 for axes along x, y and z. Oblique axes give 0, although their mapping
        // is set as well.
        EXPECT_EQ(set_grid(grid.get()), 1);
        double xyz[3];
        // The last point lies half the final length past the centre. With the spacing of 0.3 that
        // is 1 + 5.1 = 6.1, beyond the 6 that was asked for.
        point_xyz(xyz, grid->ntotal - 1);
        EXPECT_NEAR(xyz[0], 1.0 + c.want_length / 2, 1e-12);
    }
    // 3 points of half-length 5: -5, 0 and +5 about the centre.
    const std::unique_ptr<Grid> three = new_grid(1, origin0, std::array{5.0}, std::array{0.0}, std::array{3});
    set_grid(three.get());
    for (int n = 0; n < 3; ++n) {
        double xyz[3];
        point_xyz(xyz, n);
        EXPECT_DOUBLE_EQ(xyz[0], -5.0 + 5.0 * n);
    }
}

TEST(Grid, StridesAndNumbering)
{
    const std::array<double, 3> center{0.5, -0.5, 0.0};
    const std::unique_ptr<Grid> cube = new_grid(3, center, std::array{2.0, 2.0, 2.0}, std::array{0.0, 0.0, 0.0},
                                                std::array{30, 30, 30});
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->ntotal, 27000);
    ASSERT_EQ(set_grid(cube.get()), 1);
    // The last axis runs fastest. Its stride is 1, the middle one's is 30 and the first one's is
    // 30 x 30 = 900, so point 931 = 900 + 30 + 1 has the indices (1, 1, 1).
    EXPECT_EQ(point_map().stride, (std::array<int, 3>{900, 30, 1}));
    int idx[3] = {-1, -1, -1};
    point_indices(idx, 931);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(idx[2], 1);
    const int back[3] = {1, 1, 1};
    EXPECT_EQ(point_number(back), 931);

    // The single point of the command loop: centre = indices (1, 1, 1).
    const std::unique_ptr<Grid> small = new_grid(3, center, std::array{0.5, 0.5, 0.5}, std::array{0.0, 0.0, 0.0},
                                                 std::array{3, 3, 3});
    set_grid(small.get());
    EXPECT_EQ(small->spacing[1], 0.5);
    double xyz[3];
    // With three points an axis the strides are 9, 3 and 1, so the middle point is 9 + 3 + 1 = 13.
    // The coordinates are exact binary fractions, which is why they can be compared without a
    // tolerance.
    point_xyz(xyz, 13);
    EXPECT_EQ(xyz[0], 0.5);
    EXPECT_EQ(xyz[1], -0.5);
    EXPECT_EQ(xyz[2], 0.0);

    // Number -> indices -> number on grids of one, two and three axes;
    // indices -> position -> indices through the stored variants.
    const std::vector<std::vector<int>> shapes{{7}, {4, 5}, {3, 4, 5}};
    for (const std::vector<int>& shape : shapes) {
        const int naxes = static_cast<int>(shape.size());
        SCOPED_TRACE(naxes);
        const std::vector<double> half(naxes, 1.5), spacing(naxes, 0.0);
        const std::unique_ptr<Grid> grid = new_grid(naxes, center, half, spacing, shape);
        ASSERT_NE(grid, nullptr);
        set_grid(grid.get());
        const std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
        ASSERT_EQ(static_cast<int>(gv->values.size()), grid->ntotal);
        // Taken after set_grid, so that it is the conversion belonging to the current grid.
        const XyzToIndices to_indices = xyz_to_indices_fn();
        for (int n = 0; n < grid->ntotal; ++n) {
            // On grids of one or two axes the indices past the last axis are unused and stay at
            // zero.
            int indices[3] = {0, 0, 0};
            point_indices(indices, n);
            ASSERT_EQ(point_number(indices), n);
            double p[3];
            point_xyz(p, n);
            // A hair past the point stays in its cell.
            for (int c = 0; c < 3; ++c)
                p[c] += 1e-9;
            int found[3] = {0, 0, 0};
            to_indices(p, found);
            ASSERT_EQ(point_number(found), n);
            ASSERT_EQ(point_number_at(p), n);
        }
    }
    // A hair short of a point truncates to the index below.
    const std::unique_ptr<Grid> line = new_grid(1, origin0, std::array{1.0}, std::array{0.0}, std::array{5});
    set_grid(line.get());
    // Five points from -1 to 1 have a spacing of 0.5, so point 2 lies at 0. A position 1e-9 before
    // it still belongs to index 1.
    const double before[3] = {line->origin[0] + 2 * line->spacing[0] - 1e-9, 0.0, 0.0};
    EXPECT_EQ(point_number_at(before), 1);
}

TEST(Grid, GridValuesAreZeroedPerPoint)
{
    const std::unique_ptr<Grid> grid = new_grid(2, origin0, std::array{1.0, 1.0}, std::array{0.0, 0.0}, std::array{4, 5});
    std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(gv->values, std::vector<double>(20, 0.0));
    gv->values[7] = 3.0;
    clear_gridvalues(gv.get());
    EXPECT_EQ(gv->values[7], 0.0);
    // A null grid gives null values, clearing null values does nothing, and setting a null grid
    // reports 0.
    EXPECT_EQ(new_gridvalues(nullptr), nullptr);
    clear_gridvalues(nullptr);
    EXPECT_EQ(set_grid(nullptr), 0);
}

TEST(Grid, InvalidInputGivesNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> axes;
        std::vector<double> spacing;
        std::vector<int> npoints;
    };
    // Each row breaks one rule: an axis of almost no length, axes that span no volume or plane,
    // left-handed order, a spacing that cannot be used, a value that is not finite, or too many
    // points. Counts of 2 or less leave the decision to the spacing, so a spacing of 0 is refused
    // there. The last row asks for about 2 / 1e-12 points, far beyond an int.
    const Case cases[] = {
        {"axis of length 1e-15", {{1e-15, 0, 0}}, {0.1}, {5}},
        {"parallel axes", {{1, 1, 0}, {2, 2, 0}}, {0, 0}, {5, 5}},
        {"antiparallel axes", {{1, 0, 0}, {-3, 0, 0}}, {0, 0}, {5, 5}},
        {"coplanar axes", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 0, 0}, {5, 5, 5}},
        {"three axes of 1e-6", {{1e-6, 0, 0}, {0, 1e-6, 0}, {0, 0, 1e-6}}, {0, 0, 0}, {5, 5, 5}},
        {"left-handed axes", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0, 0}, {5, 5, 5}},
        {"spacing 0, count 0", {{1, 0, 0}}, {0.0}, {0}},
        {"spacing 0, count 2", {{1, 0, 0}}, {0.0}, {2}},
        {"negative spacing", {{1, 0, 0}}, {-0.5}, {1}},
        {"NaN spacing", {{1, 0, 0}}, {nan}, {1}},
        {"NaN half-length", {{nan, 0, 0}}, {0.1}, {5}},
        {"infinite half-length", {{inf, 0, 0}}, {0.1}, {5}},
        {"2000^3 points", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {2000, 2000, 2000}},
        {"count from a tiny spacing", {{1, 0, 0}}, {1e-12}, {0}},
    };
    // 2000^3 is 8e9 points, past the largest int, 2,147,483,647. The grid built after this loop
    // has 1290^3 = 2,146,689,000 points and just fits; 1291^3 would be 2,151,685,171.
    for (const Case& c : cases)
        EXPECT_EQ(grid_of(c.axes, c.spacing, c.npoints), nullptr) << c.what;
    // The last case below the limit is built.
    EXPECT_NE(grid_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {1290, 1290, 1290}), nullptr);
    // Spacing 0 is not used where the count is given.
    EXPECT_NE(grid_of({{1, 0, 0}}, {0.0}, {3}), nullptr);
    for (const int naxes : {0, 4}) {
        // Four entries are enough for either axis count, so the refusal comes from the number of
        // axes and not from short input.
        const std::vector<double> values(4, 1.0);
        const std::vector<int> counts(4, 3);
        EXPECT_EQ(new_grid(naxes, origin0, values, values, counts), nullptr) << naxes;
    }
    const std::array<double, 3> nowhere{nan, 0.0, 0.0};
    EXPECT_EQ(new_grid(1, nowhere, std::array{1.0}, std::array{0.0}, std::array{3}), nullptr);
}

TEST(Grid, ObliqueAxesMapThroughTheirReciprocalFrame)
{
    // The fixed seed repeats the same axes on every run with the same standard library, so a trial
    // number in a failure message can be found again.
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> component(-2.0, 2.0);
    int built = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<std::array<double, 3>> v(3);
        for (auto& vec : v)
            for (double& x : vec)
                x = component(random);
        // The signed volume spanned by the three axes; its sign tells right-handed from
        // left-handed order.
        const double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                           v[1][0] * (v[0][1] * v[2][2] - v[0][2] * v[2][1]) +
                           v[2][0] * (v[0][1] * v[1][2] - v[0][2] * v[1][1]);
        // Oblique but not nearly flat: the frame goes through the angles
        // between the axes, whose cosines lose digits near 0 and 180 degrees.
        const auto norm = [](const std::array<double, 3>& x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); };
        // The volume divided by the three lengths is 1 for perpendicular axes and 0 for coplanar
        // ones, whatever their scale. Trials below 0.3 are skipped.
        if (std::fabs(det) < 0.3 * norm(v[0]) * norm(v[1]) * norm(v[2]))
            continue;
        // Exchanging two axes flips the sign of the volume. Without this about half of the trials
        // would be refused as left-handed.
        if (det < 0)
            std::swap(v[0], v[1]); // right-handed
        const std::unique_ptr<Grid> grid = grid_of(v, {0, 0, 0}, {4, 5, 6});
        ASSERT_NE(grid, nullptr);
        ++built;
        EXPECT_EQ(set_grid(grid.get()), 0);
        const PointMap& m = point_map();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Row i of from_xyz times column j of the steps says how far index i moves for one
                // step along axis j: 1 for the same axis and 0 for another.
                double product = 0.0;
                for (int c = 0; c < 3; ++c)
                    product += m.from_xyz[i][c] * grid->step[c][j];
                ASSERT_NEAR(product, i == j ? 1.0 : 0.0, 1e-13) << "trial " << trial;
                ASSERT_NEAR(m.to_xyz[j][i], grid->step[j][i], 1e-13);
            }
        // The points of the mapping are the grid's own: the last point is
        // the origin plus the steps times (n - 1).
        double last[3];
        // Counts of 4, 5 and 6 mean 3, 4 and 5 steps from the first point to the last.
        point_xyz(last, grid->ntotal - 1);
        for (int c = 0; c < 3; ++c) {
            double want = grid->origin[c];
            for (int i = 0; i < 3; ++i)
                want += (grid->npoints[i] - 1) * grid->step[c][i];
            EXPECT_NEAR(last[c], want, 1e-12);
            // Centred on the centre.
            EXPECT_NEAR(0.5 * (last[c] + grid->origin[c]), 0.0, 1e-12);
        }
    }
    // Keeps the test from passing emptily if the filter above were to reject nearly every trial.
    EXPECT_GT(built, 50);

    // Two oblique axes: the reciprocal rows within their plane.
    const std::unique_ptr<Grid> plane = grid_of({{1, 1, 0.5}, {-0.5, 2, 1}}, {0, 0}, {5, 7});
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(set_grid(plane.get()), 0);
    // Two axes in space have no full 3 x 3 inverse, so just the 2 x 2 block of products can be the
    // identity. The sum still runs over x, y and z because the plane is tilted.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double product = 0.0;
            for (int c = 0; c < 3; ++c)
                product += point_map().from_xyz[i][c] * plane->step[c][j];
            EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-13);
        }
}

TEST(Grid, StepOperationsMoveAlongTheAxes)
{
    const std::unique_ptr<Grid> cart = new_grid(3, origin0, std::array{1.0, 2.0, 3.0}, std::array{0.0, 0.0, 0.0},
                                                std::array{3, 3, 3});
    set_grid(cart.get());
    double p[3] = {0.0, 0.0, 0.0};
    // A half-length of 3 with three points gives a step of 3 along z. The step functions are
    // fetched again after each set_grid because they belong to the current grid.
    step_up_fn()(p, 2);
    EXPECT_EQ(p[2], 3.0);
    step_down_fn()(p, 2);
    EXPECT_EQ(p[2], 0.0);
    const std::unique_ptr<Grid> oblique = grid_of({{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {3, 3, 3});
    set_grid(oblique.get());
    // The step down brought p back to the origin, so its coordinates are now the step itself. The
    // first axis is oblique, and one step along it changes both x and y.
    step_up_fn()(p, 0);
    EXPECT_DOUBLE_EQ(p[0], oblique->step[0][0]);
    EXPECT_DOUBLE_EQ(p[1], oblique->step[1][0]);
}

} // namespace
