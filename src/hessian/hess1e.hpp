// Building blocks of the one-electron stage of the analytic Hessian: the
// nuclear-repulsion term (hessnuc), the first-order one-electron matrices of
// a batch of atoms (kinfder, kinfderu, over1mat; enucfat, enucfatu,
// enucfder) and the one-electron part of the dipole derivatives (dipder1e).
//
// Batch arrays hold, for every packed pair p (element (mu, nu), nu <= mu, at
// mu(mu-1)/2 + nu) and every slot a of the batch, the x, y, z values at
// ((p-1) n_b + (a-1)) 3 + c (1-based). An atom is in the batch when first
// <= list(atom) <= last; its slot is list(atom) - first + 1.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The one-electron stage of the Hessian: contributions 2 (nuclear
// repulsion), 3 (S2*W0 + T2*D0), 4 (V2*D0) and 5 (pseudopotentials) to the
// Hessian at `lhess`; the one-electron parts of the first-order Fock
// matrices added to the records of .fock1 (and .fock1B) and the first-order
// overlap matrices written to .over1, pass by pass over the unique atoms,
// then completed by symmetry; the one-electron dipole derivatives to
// <job>.deriv_temp.
void hess1e(bool rhf, std::int32_t ictr);

// Adds the second derivatives of the repulsion of the na atoms and the
// `ndum1` point charges (rows na+1.. of the nuclear table) to the upper
// triangle of H (3 na x 3 na, by columns). Pairs with a zero charge add
// nothing; two charged centres at one position are fatal ("two charged
// nuclei at one position", label "hessnuc").
void hessnuc(std::int64_t na, const NucTable& nuc, std::span<double> H);

// Adds contribution 3 to H (3 na x 3 na, by columns, both triangles):
// sum D d2h/dX_u dY_v - W d2S/dX_u dY_v, h the kinetic energy plus, with the
// field switch 1, sum_k F_k <x_k> (k = 1..3) and, with the field-gradient
// switch 1, the six second moments (k = 4..9: xx, xy, yy, xz, yz, zz) about
// the origin. The moments are differentiated at both centres, one-centre
// pairs included. nuc, ncf and ntri are not read.
void hessovk(std::int64_t na, const InxTable& inx, std::int32_t field_on, std::int32_t gradient_on,
             std::span<const double, 9> field, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
             std::int64_t ncf, std::int64_t ntri, std::span<const double> D, std::span<const double> W,
             std::span<double> H);

// Adds dT/dR plus the field terms (field switch 1: sum_k F_k d<x_k>/dR,
// k = 1..3; field-gradient switch 1: the six second moments, k = 4..9 in
// the order xx, xy, yy, xz, yz, zz) to the batch array F; kinfderu adds
// the same to F and FB. The multipoles are taken about the origin and
// differentiated at both centres, one-centre pairs included. nuc, ncf and
// ntri are not read.
void kinfder(std::int64_t first, std::int64_t last, const InxTable& inx, std::int32_t field_on,
             std::int32_t gradient_on, std::span<const double, 9> field, const BasdatTable& prim,
             const NucTable& nuc, std::int64_t ncs, std::int64_t ncf, std::int64_t ntri,
             std::span<const std::int32_t> list, std::span<double> F);
void kinfderu(std::int64_t first, std::int64_t last, const InxTable& inx, std::int32_t field_on,
              std::int32_t gradient_on, std::span<const double, 9> field, const BasdatTable& prim,
              const NucTable& nuc, std::int64_t ncs, std::int64_t ncf, std::int64_t ntri,
              std::span<const std::int32_t> list, std::span<double> F, std::span<double> FB);

// Adds dS/dR to the batch array S1.
void over1mat(std::int64_t first, std::int64_t last, const InxTable& inx, const BasdatTable& prim,
              const NucTable& nuc, std::int64_t ncs, std::int64_t ncf, std::int64_t ntri,
              std::span<const std::int32_t> list, std::span<double> S1);

// The derivatives of the attraction V = -Z <1/|r - R|> of the centre in
// row `centre` of the nuclear table (an atom or a point charge) added to the
// batch array: Z (dA + dB) to the centre's own slot `value` when `in_batch`,
// -Z dA and -Z dB to the slots of the shell centres in the batch.
// enucfatu adds the same to F and FB. unused1, unused2 are not read.
void enucfat(bool in_batch, std::int64_t centre, std::int64_t value, std::int64_t first, std::int64_t last,
             const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
             std::int64_t unused1, std::int64_t unused2, std::span<const std::int32_t> list, std::span<double> F);
void enucfatu(bool in_batch, std::int64_t centre, std::int64_t value, std::int64_t first, std::int64_t last,
              const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
              std::int64_t unused1, std::int64_t unused2, std::span<const std::int32_t> list, std::span<double> F,
              std::span<double> FB);
// enucfat for the na atoms (slot from the list) and the `ndum1` point
// charges (no slot of their own).
void enucfder(std::int64_t na, std::int64_t first, std::int64_t last, const InxTable& inx, const BasdatTable& prim,
              const NucTable& nuc, std::int64_t ncs, std::int64_t unused1, std::int64_t unused2,
              std::span<const std::int32_t> list, std::span<double> F);

// P(c, X, k) = -sum D(mu, nu) d<mu|r_k|nu>/dX_c (both centres of every
// integral differentiated, one-centre pairs included), at (k-1) 3 na +
// 3 (X-1) + c (1-based) of P (9 na values), for the packed density D; the
// values also go to <job>.deriv_temp (unit 40), one line (10X,3F20.14) per
// atom and direction. nuc, ncf and ntri are not read.
void dipder1e(std::int64_t na, const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
              std::int64_t ncf, std::int64_t ntri, std::span<const double> D, std::span<double> P);

} // namespace zam
