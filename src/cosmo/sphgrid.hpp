// Direction sets that cover the atomic spheres of the solvation cavity: the
// icosahedron-derived triangulations of the unit sphere for point counts
// 10*3**k*4**l+2, and the fixed, more evenly spaced 1082-point basis grid.
// Directions are stored as a 3 x n array, column by column, point 1 first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The message of a rejected point count, blank-padded to 100 characters.
std::string cosmo_grid_message();

// Fills directions(1..3n) with the n unit directions of the triangulation.
// error_flag := 0, or -1 for a count not of the form 10*3**k*4**l+2; then
// message receives the padded message and directions stay untouched.
void cosmo_sphgrid(std::int64_t n, std::span<double> directions, std::int32_t& error_flag, std::string& message);

// Copies the fixed 1082-point table into directions(1..3*1082).
void cosmo_grid1082(std::span<double> directions);

} // namespace zam
