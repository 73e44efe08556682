// Grids of one to three axes around a centre, the numbering of their
// points (last axis fastest), the process-wide point mapping through which
// the evaluators turn point numbers into positions and back, and the
// record of one property over a grid. Positions in bohr.
#pragma once

#include "zamgrid/arrays.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zamgrid {

// Grids may not hold more points than an int can number.
inline constexpr std::int64_t max_grid_points = 2147483647;

struct Grid {
    int naxes = 0;
    std::array<double, 3> center{};
    std::array<double, 3> origin{}; // point 0, a corner
    DMatrix step;                   // step[c][i]: component c of the step along axis i (3 rows of naxes)
    std::vector<double> length;     // (npoints - 1) * spacing per axis
    std::vector<double> spacing;
    std::vector<int> npoints;
    int ntotal = 0;
};

// Axis i along Cartesian axis i with the signed half-length half[i]; point
// counts above 2 are taken, else the count comes from the spacing.
std::unique_ptr<Grid> new_grid(int naxes, std::span<const double, 3> center, std::span<const double> half,
                               std::span<const double> spacing, std::span<const int> npoints);
// axis[c][i]: component c of axis vector i, whose length is half the extent
// of the axis. None for invalid input: naxes outside 1..3, an axis of length
// 1e-15 or less, parallel axes, three axes whose determinant is at most
// 1e-15 or negative (left-handed), a spacing that is 0, negative or not
// finite where the count comes from it, non-finite input, or more than
// max_grid_points points.
std::unique_ptr<Grid> make_grid(int naxes, std::span<const double, 3> center, const double* const* axis,
                                std::span<const double> spacing, std::span<const int> npoints);
void free_grid(std::unique_ptr<Grid>& grid);

using IndicesToXyz = void (*)(double* xyz, const int* indices);
using XyzToIndices = void (*)(const double* xyz, int* indices);
using StepFn = void (*)(double* xyz, int axis);

struct PointMap {
    int naxes = 0;
    double** step = nullptr; // the current grid's own rows
    std::array<double, 3> origin{};
    std::array<int, 3> stride{};
    int cartesian = 0;
    double to_xyz[3][3] = {};   // column i: displacement per unit index along axis i
    double from_xyz[3][3] = {}; // row i: fractional index along axis i per displacement
    IndicesToXyz indices_to_xyz = nullptr;
    XyzToIndices xyz_to_indices = nullptr;
};
// The current grid of the point operations; written only by set_grid.
const PointMap& point_map();

// Makes the grid current; returns 1 for a grid whose steps lie along their
// own Cartesian axes, else 0 (and 0, changing nothing, for none).
int set_grid(const Grid* grid);
void grid_frame(double** step, int naxes);

void point_indices(int* indices, int n);
int point_number(const int* indices);
void point_xyz(double* xyz, int n);
IndicesToXyz indices_to_xyz_fn();
XyzToIndices xyz_to_indices_fn();
int point_number_at(const double* xyz);
StepFn step_up_fn();
StepFn step_down_fn();

struct GridValues {
    const Grid* grid = nullptr; // not owned
    std::vector<double> values; // by point number
    std::string name;
    std::string path;
};

std::unique_ptr<GridValues> new_gridvalues(const Grid* grid);
void clear_gridvalues(GridValues* gv);
void free_gridvalues(std::unique_ptr<GridValues>& gv);
void print_gridvalues(const GridValues* gv);

} // namespace zamgrid
