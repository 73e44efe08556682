// Constraint vectors in the space of the primitive internal coordinates
// (ConVECT) and the iterative internal gradient (CONJUGATE).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Builds the nc constraint vectors over np primitives (a primitive index per
// constraint, 1-based, or 0 for the next composite with its component
// counts, coefficients and primitive indices), projects them onto the m
// orthonormal columns of u (np x m) and merges those equal up to sign within
// tol. flags(k) = +-group; returns ng. Columns 1..ng of v and w (np x nc)
// hold the merged vectors, w normalised (a zero vector stays zero).
std::int64_t ConVECT(std::int64_t m, std::int64_t np, std::int64_t nc, std::span<const std::int32_t> prims,
                     std::span<const std::int32_t> ncomp, std::span<const double> coefs,
                     std::span<const std::int32_t> comp_prims, std::span<const double> u, double tol, int print,
                     std::span<std::int32_t> flags, std::span<double> v, std::span<double> w);

// Solves (B B^T) x = b by preconditioned conjugate gradients, B given as bt
// (3na x np) and bmat (np x 3na), preconditioner c, start vector x. Returns
// true (failure) when the cycle limit is passed, or when the iteration would
// divide by zero (p.q = 0, a primitive with a zero row of B or a preconditioner
// that is not a finite number).
bool CONJUGATE(std::int64_t na, std::int64_t np, std::span<const double> bt, std::span<const double> bmat,
               std::span<const double> b, std::span<const double> c, std::span<double> x, double tol, int limit,
               int print);

} // namespace zam
