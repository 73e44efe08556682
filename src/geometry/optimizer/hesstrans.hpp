// Hessians between Cartesian and optimization coordinates: Cartesian to
// delocalised internals (HessINT) and back (HessCART), Cartesian to
// Z-matrix values and variables (HessZMAT), each optionally with the
// B-matrix derivative term K(a,b) = sum_k g_k d2q_k/dx_a dx_b, taken by
// central differences of B-matrices (0.0005 bohr on one Cartesian at a
// time), and the contraction of a primitive B-matrix with UT (BPrimToB).
//
// B-matrices have 3N Cartesian rows and one column per coordinate; binv is
// 3N x ncol with B^t binv = 1.
#pragma once

#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// b (3N x ncol) := bprim (3N x nprim) ut (nprim x ncol).
void BPrimToB(std::int64_t natoms, std::int64_t nprim, std::int64_t ncol, std::span<const double> ut,
              std::span<const double> bprim, std::span<double> b);

// hint := binv^t (hcart - K) binv; with derflag 1 hcart is overwritten by
// hcart - K. xc is displaced and restored in place. A displaced geometry
// that breaks a primitive ends the run (status 9).
void HessINT(std::int64_t natoms, int derflag, int iprnt, std::span<double> xc, std::span<const double> gint,
             std::span<double> hcart, const PrimList& prims, std::span<const double> primmask, double bskal,
             std::int64_t ncol, std::span<const double> ut, std::span<const double> binv, std::span<double> hint);

// hcart := B hint B^t (+ K with derflag 1), the inverse of HessINT for the
// same gint; diagonal elements below 1e-8 in magnitude become 1.0.
void HessCART(std::int64_t natoms, int derflag, int iprnt, std::span<double> xc, std::span<const double> gint,
              std::span<const double> hint, const PrimList& prims, std::span<const double> primmask, double bskal,
              std::int64_t ncol, std::span<const double> ut, std::span<double> hcart);

// zhess := the Hessian of the Z-matrix variables from the Cartesian Hessian
// of the real atoms (hcartr, 3 nreal square; dummy centres, named "Du",
// get zero rows), with bzinv the inverse Z-matrix B-matrix (rows 1..ndeg
// read) and gq the slot gradient for the derivative term.
void HessZMAT(std::int64_t nz, std::int64_t nreal, std::int64_t ndeg, std::int64_t nzvar, int iprnt,
              std::span<const std::string> zname, std::span<const std::int32_t> zconn,
              std::span<const std::int32_t> ztie, std::span<double> xc, std::span<const double> gq, int derflag,
              std::span<const double> hcartr, std::span<const double> bzinv, std::span<double> zhess);

} // namespace zam
