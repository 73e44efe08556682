// The FTC grids: shell extents, the molecular box with its point counts and
// the grid index ranges of every shell in it, the largest extent of a shell
// pair (the truncation radius of the Coulomb kernel), and the zero-padded
// FFT grid.
//
// Spacing h = 1/griddens; grid index i = 1..npwx lies at Lxmin + (i - 1) h
// (likewise y, z). A shell's extent is a range-table entry over the square
// root of the exponent of its last primitive, whose centre is also the
// shell's centre here.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Rows (accuracy) and columns (s, p/sp, d, f) of the range table.
inline constexpr std::int32_t range_rows = 8;
inline constexpr std::int32_t range_columns = 4;
inline constexpr std::int32_t range_words = range_rows * range_columns;

// Fills the 32 extent factors, row by row: entry (r, c) at 4(r-1)+c.
void set_range_table(std::span<double> table);

// First and second extents of every shell (rows irangeacc and irangeacc2),
// the box limits (multiples of h enclosing the origin and every shell's
// first extent), the point counts, and 6 integers a shell of grid ranges
// (x low, x high, y low, y high, z low, z high) for both extents. The first
// ranges lie inside 1..npw; the second ones are not held to the box. A row
// outside 1..8 is fatal.
void sharp_grid_ranges(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                       std::span<const double> ranges, std::span<double> extent1, double& lxmin, double& lxmax,
                       double& lymin, double& lymax, double& lzmin, double& lzmax, const I4View& igridranges,
                       std::int32_t irangeacc, double griddens, std::span<double> extent2,
                       const I4View& igridranges2, std::int32_t irangeacc2, std::int32_t& npwx, std::int32_t& npwy,
                       std::int32_t& npwz);

// Largest centre distance plus both first extents over all shell pairs,
// a shell with itself included; 0 without shells.
void max_pair_extent(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                     std::span<const double> extent1, double& pldmax);

// Padded point counts (even, no prime factor above 5) with a zero margin of
// at least pldmax on every axis, and the padded lengths.
void ftc_fft_dims(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t& npwxe, std::int32_t& npwye,
                  std::int32_t& npwze, double pldmax, double griddens, double lxo, double lyo, double lzo,
                  double& lxe, double& lye, double& lze);

} // namespace zam
