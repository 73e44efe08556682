// The far field of the sharp shells by multipoles: for every product of a
// function of a sharp shell with one of its non-sharp partners, the
// Coulomb potential of the same kind of products on atoms beyond the
// multipole cut-off, both sides as 35-component Cartesian expansions
// combined through total order 4. The SCF keeps this route switched off
// (`nomultipole` = 1); it runs only where a caller clears the switch and
// builds the cut-off table.
//
// Spherical d and f shells are handled in their Cartesian components:
// Cartesian function ranges number the components of all shells in shell
// order from 1 (ncart in all), and T (5 x 6 for d, 7 x 10 for f) maps them
// to the spherical functions: d1 = (2zz - xx - yy)/(2 sqrt 3),
// d2 = (xx - yy)/2, d3..d5 = xy, xz, yz; f1 = 4xxy - yyy - yzz,
// f2 = 4xxz - yyz - zzz, f3 = 4xyy - xxx - xzz, f4 = 4yyz - xxz - zzz,
// f5 = 4xzz - xxx - xyy, f6 = 4yzz - xxy - yyy, f7 = sqrt(40) xyz.
//
// Matrices are column-major, first index fastest; the Coulomb accumulator
// is a packed lower triangle by rows, element (r, c), r >= c, at
// r(r - 1)/2 + c (1-based).
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Adds to U, for every function mu of a sharp shell on atom A and nu of a
// non-sharp partner, (4/s) times the potential at the product mu nu of the
// sharp-partner density on every far atom E (cut-off byte (E, A) zero).
// The Coulomb build's final scaling (off-diagonal s/2) turns it into twice
// that potential. natoms real atoms are visited; the cut-off table covers
// all atoms of the nuclear table (na x na bytes). D is ncf x ncf.
void ftc_multipole(std::int32_t ncs, const InxTable& inx, const BasdatTable& basdat, std::int32_t ncspl,
                   const I4View& icssharps, std::int32_t natoms, std::int32_t ncf, std::span<const double> d,
                   const I4View& isharpovs, std::int32_t maxovs, const I4View& nsharpovs, const I4View& sharpness,
                   const NucTable& nuclei, const ByteView& cutoff, double s, std::span<double> u);

// Adds to M(35, natoms) the moments, about the atom of each sharp shell, of
// the density sum Dn(nu, mu) chi_mu chi_nu over the components mu of the
// sharp shells and nu of their non-sharp partners; n is the leading
// dimension of Dn and `ranges` the Cartesian function ranges (first, last
// per shell).
void sharp_atom_moments(const InxTable& inx, const BasdatTable& basdat, std::int32_t ncspl, const I4View& icssharps,
                        std::int32_t n, std::span<const double> dn, const I4View& isharpovs, std::int32_t maxovs,
                        const I4View& nsharpovs, std::span<double> m, const I4View& sharpness,
                        const I4View& ranges);

// Coulomb interaction of the pair set P (about A) with the atomic set Ma
// (about E) through total order 4, R = A - E, r = |R| from the caller. The
// atomic order-4 moments enter only through the projections p8 of Ma on R.
double multipole_interaction(std::span<const double> p, std::span<const double> ma, std::span<const double> p8,
                             double rx, double ry, double rz, double r);

// Js (size_j x size_i) = T_j Jc T_i^T for Jc (ncj x nci); scratch holds
// size_j x nci reals.
void cart2sph_block(std::int32_t size_i, std::int32_t size_j, std::int32_t nci, std::int32_t ncj,
                    std::span<double> js, std::span<const double> jc, std::span<double> scratch);

// Dc (ncart x ncart) = T^T D T, built in Dc alone: the columns of D with
// their rows expanded first, then the columns of each spherical shell.
void sph2cart_density(std::int32_t ncs, const InxTable& inx, std::int32_t ncf, std::int32_t ncart,
                      std::span<const double> d, std::span<double> dc);

} // namespace zam
