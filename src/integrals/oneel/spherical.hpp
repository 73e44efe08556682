// Cartesian-to-spherical transformations of integral blocks, in place, for
// the spherical d, f, g and h shells (5, 7, 9 and 11 functions).
//
// Cartesian order within a shell: d xx, yy, zz, xy, xz, yz; f and higher by
// descending power of x, then of y (f: xxx, xxy, xxz, xyy, xyz, xzz, yyy,
// yyz, yzz, zzz). The spherical functions and their factors are fixed for
// the whole program (see spherical.cpp); within each set every function has
// the same norm, and the f, g and h sets are not orthogonal.
//
// First-index form (sph_?1): the array holds n groups of n_cart values, one
// group per function of the other index; afterwards it begins with n groups
// of n_sph values. Second-index form (sph_?2): the array is column-major
// with n rows and n_cart columns; afterwards it begins with n rows and n_sph
// columns. Values past the first n * n_sph stay as they were. The work area
// (at least n * n_sph values, not overlapping the array) receives the whole
// result first and still holds it on return. n <= 0 does nothing; a short
// array or work area, or an overlap, ends the run through fatalerr.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

void sph_d1(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_d2(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_f1(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_f2(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_g1(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_g2(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_h1(std::span<double> work, std::span<double> array, std::int64_t n);
void sph_h2(std::span<double> work, std::span<double> array, std::int64_t n);

// The two forms for a shell-type code: d (4), f (6), g (11) and h (12);
// both null for every other code (no transformation).
using SphRoutine = void (*)(std::span<double>, std::span<double>, std::int64_t);
struct SphPair {
    SphRoutine first = nullptr;  // first-index form
    SphRoutine second = nullptr; // second-index form
};
SphPair sph_routines(std::int32_t type);

} // namespace zam
