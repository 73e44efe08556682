// One-electron integrals of the atomic axial tensors: vcdint12 builds full
// ncf x ncf x 3 matrices of overlap derivatives for one atom (type 1, kind
// 10 of intder1) or of the field terms of gauge-including orbitals (type 2,
// kind 11); vcdint3x3 contracts the displacement derivatives of the field
// terms (kind 9) with a density into a 3 x 3 tensor.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// result(mu, nu, k) at mu + ncf (nu - 1) + ncf^2 (k - 1) (1-based), rows the
// bra shell's functions. Type 1: <d mu/dA_k | nu> for mu on `atom`, zero
// rows elsewhere; type 2: <mu| 1/2 (B x r)_k |nu> for every pair. Any other
// type is fatal at the first shell pair.
void vcdint12(const InxTable& shells, const BasdatTable& prim, std::int64_t ncs, std::int64_t ncf,
              std::int32_t type, std::int64_t atom, std::span<double> result);

// T(beta, alpha) = -sum D(mu, nu) <d mu/dA_alpha | 1/2 (B x r)_beta | nu>
// over mu on `atom` and all nu, T column by column (T(r, s) at r + 3(s-1)).
// D is the packed lower triangle of a symmetric matrix.
void vcdint3x3(const InxTable& shells, const BasdatTable& prim, std::int64_t ncs, std::span<const double> D,
               std::int64_t atom, std::span<double> T);

} // namespace zam
