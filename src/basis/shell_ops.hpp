// Routines over the basis tables that the basis card runs once and several
// later modules run again when they rebuild the tables from <job>.basis:
// counting the special shells, normalising the contractions, the two shell
// orders, the check that every charged atom has a basis, the stability
// rating, and the unformatted copy of both tables.
//
// Shells, primitives, functions and atoms are numbered from 1. A function
// map gives, for each old function, its new number; a shell permutation
// gives, for each new shell position, the old shell.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

struct SpecialShells {
    std::int32_t nlshells = 0;    // shells of type l
    std::int32_t ngcshells = 0;   // shells with extra contractions
    std::int32_t max_gc_type = 0; // highest type code among those
    std::int32_t max_extra = 0;   // largest extra-contraction count
};
SpecialShells gencount(std::int64_t ncs, const InxTable& inx);

// Divides every contraction by the square root of its self-overlap (left
// alone below the named real `acc`) and multiplies each coefficient by the
// exponent factor of the shell type. In place, and not idempotent: applied
// once to freshly read coefficients.
void basnorm(std::int64_t ncs, const InxTable& inx, const BasdatTable& basdat);

// The factor by which basnorm multiplies a coefficient of exponent a; for
// the l shell the s (p_part false) or the p factor.
double exponent_factor(std::int32_t type, double a, bool p_part = false);

// Stable sort of the shells by type code ascending, primitive count
// descending and key of the centre descending (centre 0 keys 0), functions
// renumbered in the new order. copy receives the table before sorting
// (12 x ncs), perm the shell permutation (ncs), fmap the function map (one
// entry per function). The primitive rows do not move.
void reorder(std::int64_t ncs, const InxTable& inx, const I4View& fmap, const I4View& perm, const I4View& copy,
             std::span<const std::int32_t> key);

// Stable sort of the shells by centre ascending, functions renumbered.
void SortBAS2(std::int64_t ncs, const I4View& copy, const I4View& perm, const I4View& fmap, const InxTable& inx);

// Ends the run when an atom whose charge exceeds 1e-5 in magnitude has no
// shell; every such atom is listed on the output unit first.
// files: the basis files the card read, named in the refusal (empty: none).
void chkbasis(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const NucTable& nuc,
              std::string_view files = {});

// Stability rating: 1 fine, 0 possibly unstable (a warning), -1 the careful
// integral route is needed.
int basstab(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const BasdatTable& basdat,
            const NucTable& nuc);

// Rewinds the unformatted unit and writes (reads) two records: the first
// 12 x ncs integers of the shell table, then the first 13 x nsh reals of the
// primitive table.
void wrbastab(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, std::int64_t nsh, int unit);
void rdbastab(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, std::int64_t nsh, int unit);

} // namespace zam
