// Cartesian-to-spherical transformation of two-electron integral blocks:
// the driver sphtran4, the size of the scratch it needs, and the kernels
// of the spherical d, f, g and h shells at each index position.
//
// Block layout. A block holds, for every combination of components
// (i1, i2, i3, i4) of the four positions of a quartet, a run of nrun values
// (one per quartet, or a fixed number per quartet; the run is opaque here).
// Counted from 0, value r of (i1, i2, i3, i4) sits at
//     r + nrun * (i4 + d4 * (i3 + d3 * (i2 + d2 * i1)))
// with d1..d4 the current counts of the positions: position 1 varies
// slowest. The block enters with the Cartesian counts and leaves, from the
// same start, with the final counts; values behind the shrunken block are
// not touched by the step that shrinks it.
//
// Component orders. Cartesian d: xx, yy, zz, xy, xz, yz. Cartesian f, g, h:
// exponent of x descending, then of y. The spherical sets are those of the
// one-electron transformations (spherical.hpp), with the same factors
// (1/(2 sqrt 3) for d, 6.32455532033676 for f).
//
// Scratch. The caller gives a scratch area that does not overlap the block
// and holds at least sphtran4_scratch() values; its content on entry is
// irrelevant and on exit undefined. Sizes, overlap and counts that disagree
// with the shell types end the run through fatalerr; a zero run length or
// count makes the call an empty operation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Shell-type codes of the integral package that leave it over spherical
// components (s 1, p 2, sp 3 and the Cartesian types pass unchanged).
inline constexpr std::int32_t shell_type_sph_d = 4;
inline constexpr std::int32_t shell_type_sph_f = 6;
inline constexpr std::int32_t shell_type_sph_g = 11;
inline constexpr std::int32_t shell_type_sph_h = 12;

using ShellTypes4 = std::array<std::int32_t, 4>;
using Counts4 = std::array<std::int64_t, 4>;

// Values of scratch that sphtran4 needs for these arguments: the largest
// intermediate block that passes through it (0 when no position changes).
// Never more than the block after its first transformed position.
std::int64_t sphtran4_scratch(std::int64_t nrun, const ShellTypes4& types, const Counts4& nfinal,
                              const Counts4& ncart);

// Transforms the block position by position, 1 to 4. nfinal[p] must be the
// spherical count (5, 7, 9, 11) for the spherical types and ncart[p]
// otherwise; ncart[p] must be the Cartesian count (6, 10, 15, 21) of a
// spherical type. block must hold nrun * (product of ncart) values.
void sphtran4(std::span<double> block, std::span<double> scratch, std::int64_t nrun, const ShellTypes4& types,
              const Counts4& nfinal, const Counts4& ncart);

// Kernels of one shell type at one position. Each sees the block as `outer`
// repetitions of the position's Cartesian components, every component a
// contiguous stretch of nrun * inner values, where outer is the product of
// the (final) counts before the position and inner the product of the
// counts after it. It writes the whole transformed block to scratch and
// copies it back to the start of block, so scratch keeps a copy of the
// result. Position 1 has no outer count, position 4 no inner count; those
// of positions 2 and 3 are the same operation.
void sph4_d2(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_d3(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);

void sph4_f1(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t inner);
void sph4_f2(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_f3(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_f4(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer);

void sph4_g1(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t inner);
void sph4_g2(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_g3(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_g4(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer);

void sph4_h1(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t inner);
void sph4_h2(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_h3(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer,
             std::int64_t inner);
void sph4_h4(std::int64_t nrun, std::span<double> block, std::span<double> scratch, std::int64_t outer);

} // namespace zam
