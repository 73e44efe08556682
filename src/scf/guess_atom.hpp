// The atomic-density guess: every atom of the molecule solved by the atomic
// SCF in its own part of the basis, its radial density spread evenly over
// the angular components of its shells (Cartesian d and f blocks rewritten),
// and the block-diagonal sum written as a density matrix (orbital-file kind
// 3) into <job>.mos and, for an open shell, half of it into both <job>.mos
// and <job>.mob.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// One atom's shells prepared for the atomic SCF, symmetry by symmetry
// (0 s, 1 p, 2 d, 3 f): a contracted function per contraction (the
// contractions of a generally contracted shell each its own), their
// primitive counts, exponents and coefficients over normalised primitives,
// and where the functions sit within the atom (0-based).
struct AtomShells {
    std::array<std::vector<std::int32_t>, 4> shellprim;
    std::vector<double> exponents;    // all s primitives, then p, d, f
    std::vector<double> coefficients;
    std::vector<std::int64_t> spos;   // first function of each s contraction
    std::vector<std::int64_t> ppos;   // x component of each p contraction
    std::vector<std::int32_t> dcount; // 5 or 6 per d contraction
    std::vector<std::int32_t> fcount; // 7 or 10 per f contraction
    std::int64_t dstart = 0;          // first d function within the atom
    std::int32_t highest = 1;         // highest symmetry with primitives (1-based)
};

// The shells of atom `atom` (1-based) of the normalised basis in atom-sorted
// order; off is the number of functions of the atoms before it. A shell type
// below 1 is fatal ("impossible type"); g, h and i shells are left out.
AtomShells primbas(std::int64_t atom, std::int64_t nsh, const InxTable& inx, const BasdatTable& basdat,
                   std::int64_t off);

// Stops the run when <job>.basis gives a real atom without a core potential
// fewer contracted functions of a symmetry than its ground configuration
// has occupied shells (the atomic start's "ndim is 0"): an SCF from any
// start would put that atom's electrons into its neighbours' functions. The
// stop names the atom, its element, the symmetry and the basis files read.
// Atoms without functions (the basis card's dumm) and ghosts pass.
void check_atom_bases(std::int64_t natoms, std::int64_t nsh, std::int64_t npr, std::int64_t npseud);

// Makes and writes the guess; status 0 when written. natoms without dummy
// atoms; the counts are those of <job>.basis; free_words the free part of
// the work array. An open shell gets half the density in <job>.mos and half
// in <job>.mob.
void ATOM_Den(std::int64_t natoms, std::int64_t ncf, std::int64_t nsh, std::int64_t npr, std::int64_t npseud,
              bool open_shell, std::int64_t free_words, std::int32_t& status);

} // namespace zam
