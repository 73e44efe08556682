// Helpers of the first-order Fock builds of the response modules (magnetic
// and electric perturbations): the completion of three first-order
// matrices over the symmetry group, the block counts of an integral loop,
// and the three-component maxima and scaling of packed triangles.
//
// Three packed triangles x, y, z of t = ncf(ncf+1)/2 doubles each follow
// one another; element (i, j), i >= j, at position i(i-1)/2 + j (1-based).
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The three antisymmetric first-order matrices of a magnetic perturbation
// (components of an axial vector) summed over the images of each element
// under the ngener generators, one generator after the other: A := A +
// R_g(A). images: the function-pair table `SymFunPr` (7 signed images per
// function, operation fastest); generators: the operation numbers 1..7 of
// the generators (`nsyo`). A matrix already invariant under the group comes
// out times 2^ngener. ncf 1 (or ngener 0) leaves the matrices alone; an image
// outside 1..ncf or an operation outside 1..7 is fatal.
void magsym(std::int64_t ngener, std::int64_t ncf, std::span<double> A, const I4View& images,
            const I4View& generators);

// For the integral task last set up: the number of super-blocks, nbl(nbl
// + 1)/2 of its nbl pair blocks, and a work-array block of 4-byte integers
// of the task's largest label array (at least one), whose index is returned
// in ilab; the caller releases it.
void getntri(std::int64_t& nbls, std::int64_t& ilab);

// out(p) = max(|x(p)|, |y(p)|, |z(p)|), p = 1..n, of the three arrays of n
// that follow one another in xyz.
void max3abs(std::span<const double> xyz, std::int64_t n, std::span<double> out);

// The diagonal elements of each of the three triangles (order ncf) times
// 2, then every element times f/2.
void scal3tri(std::span<double> xyz, std::int64_t ncf, double f);

} // namespace zam
