// Expansion of the embedded Lebedev orbit classes into points. Each class is
// one point of the positive octant up to symmetry; all its sign changes and
// permutations share the class weight. The order of the points within a
// class is free: nothing depends on it.
#include "dft/lebedev.hpp"

#include "core/errors.hpp"
#include "dft/lebedev_table.hpp"

#include <cmath>
#include <cstddef>

namespace zam {

namespace {

// The class counts of each grid, in class order a1, a3, a2, b, c, d.
struct ClassCounts {
    // Each count is a number of table rows, and one row grows into several points: the second grid
    // has one row each of a1, a3 and a2, which give 6 + 8 + 12 = 26 points.
    int a1, a3, a2, b, c, d;
};
constexpr ClassCounts class_counts[7] = {{1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 0, 0},
                                         {1, 1, 0, 3, 1, 0}, {1, 1, 1, 4, 1, 1}, {1, 1, 0, 6, 2, 2},
                                         {1, 1, 1, 7, 2, 4}};

// Walks the embedded table at compile time with a single cursor, expecting for each level a header
// row and then its classes in the fixed order. A table edited out of step with class_counts,
// lebedev_npoints or lebedev_degree stops the build.
constexpr bool table_matches_counts()
{
    std::size_t row = 0;
    constexpr std::size_t nrows = std::size(lebedev_data::rows);
    for (int level = 0; level < 7; ++level) {
        // The bounds test stands first because the other operands index the row. A header carries
        // the point count in v1 and the degree in v2; both are small whole numbers, so comparing
        // them as doubles is exact.
        if (row >= nrows || lebedev_data::rows[row].kind != 'g' ||
            lebedev_data::rows[row].v1 != double(lebedev_npoints[std::size_t(level)]) ||
            lebedev_data::rows[row].v2 != double(lebedev_degree[std::size_t(level)]))
            return false;
        ++row;
        const ClassCounts& c = class_counts[level];
        const char kinds[6] = {'1', '3', '2', 'b', 'c', 'd'};
        const int counts[6] = {c.a1, c.a3, c.a2, c.b, c.c, c.d};
        int points = 0;
        for (int k = 0; k < 6; ++k)
            for (int n = 0; n < counts[k]; ++n) {
                if (row >= nrows || lebedev_data::rows[row].kind != kinds[k])
                    return false;
                ++row;
                // Points per row by class position; b and c (k = 3 and 4) both take the final 24.
                // The numbers must equal what the matching case in lebgrids emits: b makes 3
                // arrangements of 8 signs, c makes 6 of 4. Grid 4 adds up as 6 + 8 + 3 * 24 + 24 =
                // 110.
                points += k == 0 ? 6 : k == 1 ? 8 : k == 2 ? 12 : k == 5 ? 48 : 24;
            }
        if (points != lebedev_npoints[std::size_t(level)])
            return false;
    }
    return row == nrows;
}
static_assert(table_matches_counts(), "lebedev.txt does not hold the seven grids of the expected classes");

class Filler {
public:
    Filler(std::span<double> weights, std::span<double> directions) : w_(weights), u_(directions) {}

    // Writes without a bounds test, so lebgrids checks both spans before its first call.
    void point(double x, double y, double z, double weight)
    {
        u_[3 * n_] = x;
        u_[3 * n_ + 1] = y;
        u_[3 * n_ + 2] = z;
        w_[n_] = weight;
        ++n_;
    }
    // The eight sign changes of (x, y, z), a zero component taking one sign.
    void signs(double x, double y, double z, double weight)
    {
        for (int sx : {1, -1}) {
            // Without the skip a point with a zero component would be stored twice, since -0.0
            // equals 0.0. The exact comparison works for the literal zeros lebgrids passes: (1, 0,
            // 0) gives 2 points, (0, a2, a2) gives 4.
            if (x == 0.0 && sx < 0)
                continue;
            for (int sy : {1, -1}) {
                if (y == 0.0 && sy < 0)
                    continue;
                for (int sz : {1, -1}) {
                    if (z == 0.0 && sz < 0)
                        continue;
                    point(sx * x, sy * y, sz * z, weight);
                }
            }
        }
    }
    std::size_t count() const { return n_; }

private:
    std::span<double> w_;
    std::span<double> u_;
    std::size_t n_ = 0;
};

} // namespace

void lebgrids(std::span<double> weights, std::span<double> directions)
{
    if (std::int64_t(weights.size()) < lebedev_points || std::int64_t(directions.size()) < 3 * lebedev_points)
        fatalerr(1, "lebgrids", "angular tables shorter than 1130 points", std::int64_t(weights.size()),
                 std::int64_t(directions.size()));
    Filler fill(weights, directions);
    const double a3 = std::sqrt(1.0 / 3.0);
    const double a2 = std::sqrt(0.5);
    // Rows expand in table order, which is what places grid L at lebedev_first[L-1]: the first
    // grid fills indices 0 to 13, so the second starts at index 14, position 15.
    for (const lebedev_data::Row& row : lebedev_data::rows) {
        switch (row.kind) {
        case '1':
            fill.signs(1.0, 0.0, 0.0, row.v1);
            fill.signs(0.0, 1.0, 0.0, row.v1);
            fill.signs(0.0, 0.0, 1.0, row.v1);
            break;
        case '3':
            fill.signs(a3, a3, a3, row.v1);
            break;
        case '2':
            fill.signs(0.0, a2, a2, row.v1);
            fill.signs(a2, 0.0, a2, row.v1);
            fill.signs(a2, a2, 0.0, row.v1);
            break;
        case 'b': {
            // The table stores the repeated component; the third follows from 2 l^2 + m^2 = 1,
            // which keeps the point on the unit sphere.
            const double l = row.v1, m = std::sqrt(1.0 - 2.0 * l * l);
            fill.signs(l, l, m, row.v2);
            fill.signs(l, m, l, row.v2);
            fill.signs(m, l, l, row.v2);
            break;
        }
        case 'c': {
            const double p = row.v1, q = std::sqrt(1.0 - p * p);
            fill.signs(p, q, 0.0, row.v2);
            fill.signs(q, p, 0.0, row.v2);
            fill.signs(p, 0.0, q, row.v2);
            fill.signs(q, 0.0, p, row.v2);
            fill.signs(0.0, p, q, row.v2);
            fill.signs(0.0, q, p, row.v2);
            break;
        }
        case 'd': {
            const double r = row.v1, s = row.v2, t = std::sqrt(1.0 - r * r - s * s);
            fill.signs(r, s, t, row.v3);
            fill.signs(r, t, s, row.v3);
            fill.signs(s, r, t, row.v3);
            fill.signs(s, t, r, row.v3);
            fill.signs(t, r, s, row.v3);
            fill.signs(t, s, r, row.v3);
            break;
        }
        default: // a grid header: its points follow
            break;
        }
    }
    if (std::int64_t(fill.count()) != lebedev_points)
        fatalerr(1, "lebgrids", "Lebedev table holds the wrong number of points", std::int64_t(fill.count()),
                 lebedev_points);
}

} // namespace zam
