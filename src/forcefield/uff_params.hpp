// UFF term lists and their parameters: a bond or van der Waals parameter
// pair for every atom pair, the bends, torsions and inversions with
// theirs. Atom numbers in the lists count from 1; matrices are column-major
// natoms x natoms and symmetric.
#pragma once

#include "forcefield/tripos_params.hpp" // ffcount()

#include <cstdint>
#include <span>

namespace zam {

// The term arrays of the UFF, with room for the capacities the caller
// passes to uffparm.
struct UffTerms {
    std::span<std::int32_t> IBend, JBend, KBend;
    std::span<double> C0, C1, C2, B3;
    std::span<std::int32_t> NB;
    std::span<std::int32_t> ITor, JTor, KTor, LTor;
    std::span<double> CosD, B4;
    std::span<std::int32_t> NT;
    std::span<std::int32_t> IInv, JInv, KInv, LInv;
    std::span<double> S0, S1, S2, B5;
};

// Builds RIJ, KIJ and every list from the types (1..127) and bondord; sets
// the counts of ffcount(). A list that would outgrow its capacity ends the
// run. Prints the arrays at iprint >= 4.
void uffparm(std::int64_t natoms, std::int64_t maxbend, std::int64_t maxtors, std::int64_t maxinv,
             std::int32_t iprint, std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord,
             std::span<double> RIJ, std::span<double> KIJ, const UffTerms& terms);

// Bond length and force constant of bonded pairs, van der Waals distance
// and well depth of the others (0 for pairs with a common neighbour).
void uffpair(std::int64_t natoms, std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord,
             std::span<double> RIJ, std::span<double> KIJ);

void uffbend(std::int64_t natoms, std::int64_t maxbend, std::span<const std::int32_t> ufftyp,
             std::span<const std::int32_t> bondord, std::span<const double> RIJ, const UffTerms& terms);

// Appends bend (i, j, k), apex j, at nbend + 1; the caller has checked the capacity.
void uffbend1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int32_t ti, std::int32_t tj,
              std::int32_t tk, std::span<const double> RIJ, const UffTerms& terms);

void ufftors(std::int64_t natoms, std::int64_t maxtors, std::span<const std::int32_t> ufftyp,
             std::span<const std::int32_t> bondord, const UffTerms& terms);

// Appends torsion (i, j, k, l) about j-k with its undivided barrier, or
// nothing when a central type has no torsional barrier; the caller has
// checked the capacity.
void ufftor1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l, std::int32_t ti,
             std::int32_t tj, std::int32_t tk, std::int32_t tl, std::span<const std::int32_t> bondord,
             const UffTerms& terms);

void uffinv(std::int64_t natoms, std::int64_t maxinv, std::span<const std::int32_t> ufftyp,
            std::span<const std::int32_t> bondord, const UffTerms& terms);

// Counts from bondord: bends, torsions and three times the triples of
// neighbours of each atom.
void ffnterms(std::int64_t natoms, std::span<const std::int32_t> bondord, std::int64_t& nbends,
              std::int64_t& ntorsions, std::int64_t& ninversions);

// Bond order of a bonded pair of types for r0 and the sp2-sp2 torsion:
// the natural order when both types share it (1.41 for an amide code), else 1.
double uff_bond_order(std::int32_t ti, std::int32_t tj, std::int32_t code);

} // namespace zam
