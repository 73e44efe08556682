// The coupling of the basis to the cavity: the one-electron integrals of a
// unit point charge at each segment (kept in the segment-integral file
// c_onel, or recomputed when the cosm card asked for "direct"), the
// potentials of the nuclei and of the electrons on the segments, and the
// screening charges' term of the one-electron Hamiltonian. Matrices are the
// packed lower triangle by rows, (mu, nu) with mu >= nu at mu(mu-1)/2 + nu.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// V(k)(mu, nu) = <mu| 1/|r - s_k| |nu> for segment k (from 1) of the
// positions in cosurf, over the ncs shells of the tables.
void cosmo_inton(std::int64_t k, std::span<double> matrix, const InxTable& inx, const BasdatTable& basdat,
                 std::span<const double> cosurf, std::int64_t ncs);

// Writes V(1..nseg) of the positions in cosurf as records 1..nseg of the
// c_onel file; nothing when c_onel is "direct".
void cosmo_surfrep(std::span<double> buffer, std::span<const double> cosurf, const InxTable& inx,
                   const BasdatTable& basdat, std::int64_t nseg, std::int64_t ncs, std::int64_t ncf,
                   std::int64_t ntri);

// phin(k) = sum_A Z_A / |s_k - R_A| for the nseg segments.
void cosmo_nucpot(std::span<const double> xyz, std::span<const std::int32_t> charges, std::span<double> phin,
                  std::span<const double> cosurf, std::int64_t natoms, std::int64_t nseg);

// phi(k) = phin(k) - tr(D V(k)) with the packed total density D.
void cosmo_pot(std::span<const double> density, const InxTable& inx, const BasdatTable& basdat,
               std::span<const double> phin, std::span<double> phi, std::span<const double> cosurf,
               std::span<double> buffer, std::int64_t nseg, std::int64_t ncf, std::int64_t ncs, std::int64_t ntri);

// h0c = -fepsi sum_k q(k) V(k).
void cosmo_h0(std::span<double> h0c, std::span<double> buffer, const InxTable& inx, const BasdatTable& basdat,
              std::span<const double> cosurf, std::span<const double> q, double fepsi, std::int64_t nseg,
              std::int64_t ncf, std::int64_t ncs, std::int64_t ntri);

// 0.5 factor sum_k phi(k) q(k); 0 for n <= 0.
double cosmo_ener(std::span<const double> phi, std::span<const double> q, double factor, std::int64_t n);

} // namespace zam
