// The electronic-potential part of the COSMO gradient: for every segment,
// the first derivatives of its point-charge integrals contracted with the
// density and its screening charge, the segment moving with its atom.
#pragma once

#include "integrals/oneel/gauss_hermite.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Adds to g (3 per atom) sum_s q_s tr(D dV_s/dX) for the packed total
// density D over the ncs shells: the force of the electrons' attraction to
// the charges q_s at the positions cosurf, owned by the atoms iatsp (from 1).
void cosmo_gpot(std::span<const double> density, std::span<double> g, std::span<const double> q,
                std::span<const double> cosurf, const InxTable& inx, const BasdatTable& basdat,
                std::span<const std::int32_t> iatsp, std::int64_t nps, std::int64_t ncs);

// One segment: charge q at S owned by atom `owner`.
void cosmo_gpotseg(const InxTable& inx, const BasdatTable& basdat, const Vec3& S, std::int64_t owner,
                   std::int64_t ncs, std::span<const double> density, std::span<double> g, double q);

} // namespace zam
