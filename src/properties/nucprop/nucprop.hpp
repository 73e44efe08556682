// Properties at the nuclei (the prop card): charge and spin densities, each
// as the value at the nucleus and by the integral identity over a Gaussian-
// damped nucleus-centred grid, and electric field gradient tensors.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// What every nucleus-centred integration reads: the molecule, the Becke
// tables of beckeadj, the angular tables of lebgrids and the basis (in the
// function order of the orbitals) with its primitive factors and smallest
// exponents.
struct NucGrid {
    std::int32_t natoms = 0;
    std::span<const double> xyz;          // 3 x natoms, bohr
    std::span<const std::int32_t> iatno; // atomic numbers
    std::span<const double> charges;      // nuclear charges
    std::span<const double> rdist;        // Becke pair tables
    std::span<const double> aij;
    std::span<const double> xang; // 3 x 1130
    std::span<const double> wang; // 1130
    std::int32_t ncs = 0;
    std::int32_t ncf = 0;
    BasdatTable basdat;
    InxTable inx;
    std::span<const double> factors;
    std::span<const double> amin;
    std::int32_t print_level = 1;
};

// Occupied orbitals of one spin, nocc x ncf with the orbital index fastest,
// and the electrons each holds (2 closed shell, 1 open shell).
struct OccupiedSet {
    std::int32_t nocc = 0;
    std::span<const double> c;
    double occupation = 2.0;
};

// Grid options of the card.
struct PropGrid {
    double fac = 1.25;
    double r0f = 0.35;
    std::int32_t lmax = 4;
    std::int32_t nrad = 0;
    std::int32_t nang = 0;
};

inline constexpr double prop_density_threshold = 1e-12;

// The densities at nucleus iatom (1-based). One set: closed shell
// (NucSPINC), the charge only; two sets (alpha, beta): open shell
// (NucSPINU), charge and spin. charge and spin are natoms x 2 (delta-
// function value, integral value), column by column; row iatom is written.
void nucspin(std::int32_t iatom, const NucGrid& g, std::span<const OccupiedSet> sets, const PropGrid& grid,
             std::span<double> charge, std::span<double> spin);

// Adds the cell of atom iatom to the field-gradient tensors (9 per atom:
// xx, xy/3, yy, xz/3, yz/3, zz, then three untouched words) of the atoms in
// `list` (1-based) and subtracts the other nuclei's part from iatom's own
// tensor (NucEFGC).
void nucefgc(std::int32_t iatom, const NucGrid& g, std::span<const std::int32_t> list,
             std::span<const OccupiedSet> sets, const PropGrid& grid, std::span<double> tensors);

// The prop card: reads the card line from unit and writes $prop,
// $prop_grid and $print into <job>.control. Refuses nang outside 0..7, a
// radial factor or cut-off factor that is not positive, and lmax < 0.
void rdprop(int unit);

// Runs the properties of the orbitals of the last SCF (<job>.mos, open shell
// also <job>.mob) in the free part of the work array (navail words from
// ifree on).
void PROPERTY(std::int64_t navail, std::int64_t ifree);

} // namespace zam
