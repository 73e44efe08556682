// The seven Lebedev-Laikov angular grids of octahedral symmetry that every
// atomic grid takes its directions from, generated once per molecule into
// two caller-owned tables: 1130 unit vectors (x, y, z per point) and 1130
// weights, each grid's weights summing to 1 (the 4 pi sits in the radial
// weights). Grid L (1..7) occupies positions lebedev_first[L-1] ..
// lebedev_first[L] - 1, numbered from 1.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

inline constexpr std::int32_t lebedev_levels = 7;
inline constexpr std::int64_t lebedev_points = 1130;
inline constexpr std::array<std::int32_t, 8> lebedev_first{1, 15, 41, 91, 201, 395, 697, 1131};

// Points of grid L and the degree of the spherical harmonics it integrates
// exactly.
inline constexpr std::array<std::int32_t, 7> lebedev_npoints{14, 26, 50, 110, 194, 302, 434};
inline constexpr std::array<std::int32_t, 7> lebedev_degree{5, 7, 11, 17, 23, 29, 35};

// Fills the weights (1130) and the directions (3 x 1130); tables shorter than
// that are fatal.
void lebgrids(std::span<double> weights, std::span<double> directions);

} // namespace zam
