// Grid records, the current point mapping and the point operations.
#include "zamgrid/grid.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zamgrid {

namespace {

// The single mapping shared by the whole process. set_grid and grid_frame write it without a lock,
// so neither may run while other threads convert points.
PointMap& map()
{
    static PointMap current;
    return current;
}

double dot3(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Truncation toward zero, kept inside the int range for positions far off
// the grid.
int truncate_index(double fraction)
{
    const double t = std::trunc(fraction);
    // Written as a negated comparison so that NaN ends here too instead of reaching the cast,
    // where it would be undefined behaviour.
    if (!(t > -2147483648.0))
        return std::numeric_limits<int>::min();
    if (t > 2147483647.0)
        return std::numeric_limits<int>::max();
    // Truncation maps 2.9 to 2 and also -0.9 to 0, so a position less than one step below the
    // origin still gets index 0.
    return static_cast<int>(t);
}

// Uses the diagonal of to_xyz alone, which is valid only for axes along x, y and z in that order.
// Coordinates beyond naxes keep the value of the origin.
void indices_to_xyz_cart(double* xyz, const int* indices)
{
    const PointMap& m = map();
    xyz[0] = m.origin[0];
    xyz[1] = m.origin[1];
    xyz[2] = m.origin[2];
    for (int i = 0; i < m.naxes; ++i)
        xyz[i] = m.origin[i] + indices[i] * m.to_xyz[i][i];
}

// Column i of to_xyz is the step vector of axis i, so the position is the origin plus
// index-weighted columns.
void indices_to_xyz_gen(double* xyz, const int* indices)
{
    const PointMap& m = map();
    for (int c = 0; c < 3; ++c) {
        double v = m.origin[c];
        for (int i = 0; i < m.naxes; ++i)
            v += indices[i] * m.to_xyz[c][i];
        xyz[c] = v;
    }
}

// Writes naxes entries and leaves the others as they were.
void xyz_to_indices_cart(const double* xyz, int* indices)
{
    const PointMap& m = map();
    for (int i = 0; i < m.naxes; ++i)
        indices[i] = truncate_index((xyz[i] - m.origin[i]) * m.from_xyz[i][i]);
}

// Row i of from_xyz turns a displacement into the index along axis i. On a 2-D grid, a
// displacement perpendicular to the plane does not change the result.
void xyz_to_indices_gen(const double* xyz, int* indices)
{
    const PointMap& m = map();
    const double d[3] = {xyz[0] - m.origin[0], xyz[1] - m.origin[1], xyz[2] - m.origin[2]};
    for (int i = 0; i < m.naxes; ++i)
        indices[i] = truncate_index(dot3(m.from_xyz[i], d));
}

void step_up_cart(double* xyz, int axis)
{
    xyz[axis] += map().step[axis][axis];
}

void step_down_cart(double* xyz, int axis)
{
    xyz[axis] -= map().step[axis][axis];
}

// Adds column axis of the step matrix, which touches all three coordinates on a skewed grid. Many
// steps in a row accumulate rounding, unlike a fresh conversion from indices.
void step_up_gen(double* xyz, int axis)
{
    for (int c = 0; c < 3; ++c)
        xyz[c] += map().step[c][axis];
}

void step_down_gen(double* xyz, int axis)
{
    for (int c = 0; c < 3; ++c)
        xyz[c] -= map().step[c][axis];
}

} // namespace

const PointMap& point_map()
{
    return map();
}

// Builds a diagonal axis matrix from the half-widths and leaves the remaining checks to make_grid,
// which copies what it needs before the temporary matrix is freed.
std::unique_ptr<Grid> new_grid(int naxes, std::span<const double, 3> center, std::span<const double> half,
                               std::span<const double> spacing, std::span<const int> npoints)
{
    if (naxes < 1 || naxes > 3 || half.size() < static_cast<std::size_t>(naxes))
        return nullptr;
    DMatrix axis(alloc_dmat(3, naxes), 3);
    if (!axis)
        return nullptr;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < naxes; ++i)
            axis[c][i] = c == i ? half[i] : 0.0;
    return make_grid(naxes, center, axis.data(), spacing, npoints);
}

// The columns of axis run from the centre to a face, so the full extent is twice their length.
// Unusable input gives a null pointer, never a partly built grid.
std::unique_ptr<Grid> make_grid(int naxes, std::span<const double, 3> center, const double* const* axis,
                                std::span<const double> spacing, std::span<const int> npoints)
{
    if (naxes < 1 || naxes > 3 || axis == nullptr || spacing.size() < static_cast<std::size_t>(naxes) ||
        npoints.size() < static_cast<std::size_t>(naxes))
        return nullptr;
    for (const double c : center)
        if (!std::isfinite(c))
            return nullptr;
    double vec[3][3] = {};
    double width[3] = {};
    for (int i = 0; i < naxes; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(axis[c][i]))
                return nullptr;
            vec[i][c] = axis[c][i];
        }
        width[i] = std::sqrt(dot3(vec[i], vec[i]));
        if (!(width[i] > 1e-15))
            return nullptr;
    }
    // Rejects two parallel or opposite axes: the cosine between them is then 1 or -1, and
    // grid_frame would divide by a sine of zero.
    if (naxes == 2 && std::fabs(std::fabs(dot3(vec[0], vec[1])) / (width[0] * width[1]) - 1.0) <= 1e-15)
        return nullptr;
    if (naxes == 3) {
        const double det = vec[0][0] * (vec[1][1] * vec[2][2] - vec[1][2] * vec[2][1]) -
                           vec[1][0] * (vec[0][1] * vec[2][2] - vec[0][2] * vec[2][1]) +
                           vec[2][0] * (vec[0][1] * vec[1][2] - vec[0][2] * vec[1][1]);
        // A left-handed set would be mirrored by the point mapping (its
        // frame keeps the third axis above the plane of the first two).
        if (!(det > 1e-15))
            return nullptr;
    }
    auto grid = std::make_unique<Grid>();
    grid->naxes = naxes;
    grid->center = {center[0], center[1], center[2]};
    grid->length.assign(static_cast<std::size_t>(naxes), 0.0);
    grid->spacing.assign(static_cast<std::size_t>(naxes), 0.0);
    grid->npoints.assign(static_cast<std::size_t>(naxes), 0);
    grid->step.reset(alloc_dmat(3, naxes), 3);
    if (!grid->step)
        return nullptr;
    std::int64_t total = 1;
    for (int i = 0; i < naxes; ++i) {
        const double w = width[i];
        // A point count above 2 wins over the spacing, which is derived from it: half-width 5 with
        // 11 points gives spacing 10 / 10 = 1.
        if (npoints[i] > 2) {
            grid->npoints[i] = npoints[i];
            grid->spacing[i] = 2.0 * w / (npoints[i] - 1);
        } else {
            const double h = spacing[i];
            if (!(h > 0.0) || !std::isfinite(h))
                return nullptr;
            // Rounded up so that the grid covers at least the requested box: half-width 5 with
            // spacing 3 gives ceil(3.33) + 1 = 5 points and a length of 12, one unit over at
            // either end.
            const double count = std::ceil(2.0 * w / h) + 1.0;
            // Tested as a double because casting a value too large for int would be undefined.
            if (!(count <= static_cast<double>(max_grid_points)))
                return nullptr;
            grid->spacing[i] = h;
            grid->npoints[i] = static_cast<int>(count);
        }
        // Checked after each axis, so the product carried into the next multiplication is at most
        // max_grid_points.
        total *= grid->npoints[i];
        if (total > max_grid_points)
            return nullptr;
        grid->length[i] = (grid->npoints[i] - 1) * grid->spacing[i];
        // Unit vector of the axis times the spacing, stored as a column.
        for (int c = 0; c < 3; ++c)
            grid->step[c][i] = grid->spacing[i] * vec[i][c] / w;
    }
    grid->ntotal = static_cast<int>(total);
    // Puts the middle of the grid on the requested centre even where the length was rounded up: 5
    // points of spacing 3 about 0 start at -6.
    for (int c = 0; c < 3; ++c) {
        double shift = 0.0;
        for (int i = 0; i < naxes; ++i)
            shift += 0.5 * (grid->npoints[i] - 1) * grid->step[c][i];
        grid->origin[c] = grid->center[c] - shift;
    }
    return grid;
}

void free_grid(std::unique_ptr<Grid>& grid)
{
    grid.reset();
}

// Makes grid the current one and returns 1 if its axes lie along x, y and z in order, otherwise 0.
// A null grid also returns 0 and leaves the mapping as it was. naxes must be 1 to 3.
int set_grid(const Grid* grid)
{
    if (grid == nullptr)
        return 0;
    PointMap& m = map();
    const int n = grid->naxes;
    m.naxes = n;
    // Borrowed, not copied: the grid must stay alive as long as the step functions are used.
    m.step = grid->step.data();
    m.origin = grid->origin;
    m.stride = {0, 0, 0};
    // The last axis runs fastest: 4 by 5 by 6 points give strides 30, 6 and 1.
    m.stride[n - 1] = 1;
    for (int i = n - 2; i >= 0; --i)
        m.stride[i] = m.stride[i + 1] * grid->npoints[i + 1];
    // Off-diagonal components compared with 0 exactly (-0 counts as 0).
    bool cartesian = n >= 1 && n <= 3;
    for (int i = 0; i < n && cartesian; ++i)
        for (int c = 0; c < 3; ++c)
            if (c != i && grid->step[c][i] != 0.0)
                cartesian = false;
    m.cartesian = cartesian ? 1 : 0;
    grid_frame(grid->step.data(), n);
    m.indices_to_xyz = m.cartesian ? indices_to_xyz_cart : indices_to_xyz_gen;
    m.xyz_to_indices = m.cartesian ? xyz_to_indices_cart : xyz_to_indices_gen;
    return m.cartesian;
}

// Derives both conversion matrices from the step vectors. Lengths and angles give a cell matrix
// and its inverse in a local frame, and a rotation takes that frame to x, y and z. The steps must
// have non-zero length and must not be parallel or coplanar, since lengths, sines and the height
// cz are divisors.
void grid_frame(double** step, int naxes)
{
    if (naxes < 1 || step == nullptr)
        return;
    PointMap& m = map();
    double s[3][3] = {};
    for (int i = 0; i < naxes && i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            s[i][c] = step[c][i];
    const double a = std::sqrt(dot3(s[0], s[0]));
    const double b = naxes > 1 ? std::sqrt(dot3(s[1], s[1])) : 0.0;
    const double c = naxes > 2 ? std::sqrt(dot3(s[2], s[2])) : 0.0;
    // Rounding can push a cosine slightly past 1 or -1, for which acos returns NaN; hence the
    // clamp.
    const auto angle = [](double cosine) { return std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))); };

    // Cell matrix (upper triangular, column i = axis i in the cell frame)
    // and its inverse, for the axes present.
    double cell[3][3] = {};
    double inverse[3][3] = {};
    cell[0][0] = a;
    inverse[0][0] = 1.0 / a;
    if (naxes > 1) {
        const double gamma = angle(dot3(s[0], s[1]) / (a * b));
        const double cos_g = std::cos(gamma);
        const double sin_g = std::sin(gamma);
        cell[0][1] = b * cos_g;
        cell[1][1] = b * sin_g;
        inverse[0][1] = -cos_g / (a * sin_g);
        inverse[1][1] = 1.0 / (b * sin_g);
        if (naxes > 2) {
            const double cos_a = std::cos(angle(dot3(s[1], s[2]) / (b * c)));
            const double cos_b = std::cos(angle(dot3(s[0], s[2]) / (a * c)));
            const double cy = c * (cos_a - cos_b * cos_g) / sin_g;
            // Height of the third axis above the plane of the first two. It is a square root and
            // so carries no sign; the clamp keeps a rounding error from making its argument
            // negative.
            const double cz =
                c * std::sqrt(std::fmax(0.0, 1.0 - cos_a * cos_a - cos_b * cos_b - cos_g * cos_g + 2.0 * cos_a * cos_b * cos_g)) /
                sin_g;
            cell[0][2] = c * cos_b;
            cell[1][2] = cy;
            cell[2][2] = cz;
            inverse[0][2] = (cy * b * cos_g) / (a * b * sin_g * cz) - c * cos_b / (a * cz);
            inverse[1][2] = -cy / (b * sin_g * cz);
            inverse[2][2] = 1.0 / cz;
        }
    }

    // Rotation: the first axis onto its direction, the second into its plane.
    const double phi = std::atan2(s[0][1], s[0][0]);
    // phi and theta are the longitude and latitude of the first axis, which make u[0] its unit
    // vector.
    const double theta = std::atan2(s[0][2], std::sqrt(s[0][0] * s[0][0] + s[0][1] * s[0][1]));
    double u[3][3] = {};
    u[0][0] = std::cos(phi) * std::cos(theta);
    u[0][1] = std::sin(phi) * std::cos(theta);
    u[0][2] = std::sin(theta);
    if (naxes > 1) {
        const double e1[3] = {-std::sin(phi), std::cos(phi), 0.0};
        const double e2[3] = {-std::cos(phi) * std::sin(theta), -std::sin(phi) * std::sin(theta), std::cos(theta)};
        // e1 and e2 span the plane perpendicular to the first axis. Turning them by the angle of
        // the second axis within it puts u[1] in the plane of both axes, and u[2] completes a
        // right-handed frame. For axes along x and y all angles are 0 and u is the identity.
        const double twist = std::atan2(dot3(s[1], e2), dot3(s[1], e1));
        for (int k = 0; k < 3; ++k) {
            u[1][k] = std::cos(twist) * e1[k] + std::sin(twist) * e2[k];
            u[2][k] = -std::sin(twist) * e1[k] + std::cos(twist) * e2[k];
        }
    }

    // Clears all nine entries so that a grid with fewer axes does not inherit values from the one
    // before.
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i) {
            m.to_xyz[r][i] = 0.0;
            m.from_xyz[r][i] = 0.0;
        }
    const int n = naxes < 3 ? naxes : 3;
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r) {
            double to = 0.0;
            double from = 0.0;
            // Rotation transposed times cell in one direction, inverse cell times rotation in the
            // other. The rows of u are orthonormal, so its transpose serves as its inverse.
            for (int k = 0; k < n; ++k) {
                to += u[k][r] * cell[k][i];
                from += inverse[i][k] * u[k][r];
            }
            m.to_xyz[r][i] = to;
            m.from_xyz[i][r] = from;
        }
}

// Splits a point number by the strides: with 30, 6 and 1, number 47 gives 1, remainder 17, then 2
// and 5. Just naxes entries are written, so callers that need three must zero them first.
void point_indices(int* indices, int n)
{
    const PointMap& m = map();
    if (m.naxes == 3) {
        indices[0] = n / m.stride[0];
        const int r = n % m.stride[0];
        indices[1] = r / m.stride[1];
        indices[2] = r % m.stride[1];
    } else if (m.naxes == 2) {
        indices[0] = n / m.stride[0];
        indices[1] = n % m.stride[0];
    } else {
        indices[0] = n;
    }
}

// Inverse of point_indices: 30 * 1 + 6 * 2 + 5 = 47. Indices are not checked against the grid
// size.
int point_number(const int* indices)
{
    const PointMap& m = map();
    int n = 0;
    for (int k = 0; k < m.naxes - 1; ++k)
        n += m.stride[k] * indices[k];
    return n + indices[m.naxes - 1];
}

// Calls the conversion stored by set_grid, so a grid must have been set.
void point_xyz(double* xyz, int n)
{
    const PointMap& m = map();
    int indices[3] = {0, 0, 0};
    for (int k = 0; k < m.naxes - 1; ++k) {
        indices[k] = n / m.stride[k];
        n %= m.stride[k];
    }
    indices[m.naxes - 1] = n;
    m.indices_to_xyz(xyz, indices);
}

// Lets a loop over points fetch the conversion once. The choice depends on the current grid, so a
// kept pointer must be fetched again after set_grid.
IndicesToXyz indices_to_xyz_fn()
{
    return map().cartesian ? indices_to_xyz_cart : indices_to_xyz_gen;
}

XyzToIndices xyz_to_indices_fn()
{
    return map().cartesian ? xyz_to_indices_cart : xyz_to_indices_gen;
}

// Gives the point whose indices are the truncated ones, not the nearest point. Positions off the
// grid are not detected and can yield another point's number: on 4 by 5 points, indices 0 and 7
// give 7, which is also point 1, 2.
int point_number_at(const double* xyz)
{
    int indices[3] = {0, 0, 0};
    map().xyz_to_indices(xyz, indices);
    return point_number(indices);
}

StepFn step_up_fn()
{
    return map().cartesian ? step_up_cart : step_up_gen;
}

StepFn step_down_fn()
{
    return map().cartesian ? step_down_cart : step_down_gen;
}

// The values start at zero, one per grid point. The grid is referenced and not owned, so it must
// outlive the result.
std::unique_ptr<GridValues> new_gridvalues(const Grid* grid)
{
    if (grid == nullptr)
        return nullptr;
    std::size_t count = static_cast<std::size_t>(grid->npoints[0]);
    if (grid->naxes >= 2)
        count *= static_cast<std::size_t>(grid->npoints[1]);
    if (grid->naxes >= 3)
        count *= static_cast<std::size_t>(grid->npoints[2]);
    auto gv = std::make_unique<GridValues>();
    gv->grid = grid;
    gv->values.assign(count, 0.0);
    return gv;
}

void clear_gridvalues(GridValues* gv)
{
    if (gv != nullptr)
        std::fill(gv->values.begin(), gv->values.end(), 0.0);
}

void free_gridvalues(std::unique_ptr<GridValues>& gv)
{
    gv.reset();
}

// Works out the indices from the grid held by gv, not from the current mapping, so it works
// whichever grid is set. Missing axes count as one point and print as 0: with 5 points on the
// second of two axes, value 7 is printed as 1 2 0.
void print_gridvalues(const GridValues* gv)
{
    if (gv == nullptr || gv->grid == nullptr)
        return;
    const Grid& grid = *gv->grid;
    const int n1 = grid.naxes >= 2 ? grid.npoints[1] : 1;
    const int n2 = grid.naxes >= 3 ? grid.npoints[2] : 1;
    for (std::size_t p = 0; p < gv->values.size(); ++p) {
        const int n = static_cast<int>(p);
        fmt::printf("%d %d %d %f\n", n / (n1 * n2), n / n2 % n1, n % n2, gv->values[p]);
    }
}

} // namespace zamgrid
