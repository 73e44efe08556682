// Helpers of the first-order Fock builds of the response modules (magnetic
// and electric perturbations): the completion of three first-order
// matrices over the symmetry group; the block counts and the three-component
// maxima and scaling come from rsputil.hpp.
//
// Three packed triangles x, y, z of t = ncf(ncf+1)/2 doubles each follow
// one another; element (i, j), i >= j, at position i(i-1)/2 + j (1-based).
#pragma once

#include "core/pool.hpp"
#include "cphf/rsputil.hpp"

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

} // namespace zam
