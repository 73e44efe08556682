// Phase 2 of local MP2: the projector onto the virtual space and the
// one-electron matrices of the local equations, the internal exchange
// operator X(mu, lambda) = (mu i|lambda j) of every symmetry-unique strong
// pair read back from the bins, projected onto its domain and written to the
// `.kij` files (layout in lmp2kij.hpp), and the final orbital and pair
// domains. Then the hand-over: `.orb` files, the weak pairs, 1/R_ij and the
// amplitude iterations.
#pragma once

#include "mp2/local/lmp2redun.hpp"

#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/newtransloc.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zam {

// First and last function of every shell (from the shell table `ictr`).
using ShellRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
ShellRanges shell_ranges(std::int64_t ncs);

// Drops the domain functions whose column of the n x n operator rkc is
// negligible (every |element| <= thr3), completes the rest to whole shells
// again and compacts rkc (leading dimension n on entry) to the functions
// left; n and the list (column i of `ldom`) follow. Fatal "dim zero" (label
// "writek3") when every function goes.
void writek3(std::span<double> rkc, std::int64_t& n, std::span<std::int16_t> list, double thr3,
             const ShellRanges& shells, std::int64_t ncf, std::int32_t iprint, std::int64_t i);

// The counters of one phase-2 run.
struct Phase2Counters {
    std::int64_t ndiag = 0; // overlap diagonalisations
    double tdiag = 0.0;     // their CPU seconds
    double tproj = 0.0;     // projection CPU seconds
    DomainCache domains;    // the domains reduced so far
    // A reduced domain as long as the virtual space (ncf - nocc functions
    // without redundancy span all of it), once one has been reduced.
    std::vector<std::int16_t> whole;
};

// The redundancy removal of a strong domain (n functions of list): a list
// that holds every function of a reduced domain spanning the whole virtual
// space spans it too, and takes that reduction, which keeps its span and
// length; any other goes through domredun. Without symmetry only: the
// domains of symmetry-equivalent orbitals are images of each other.
void reduce_strong(const Lmp2Run& run, std::int64_t& n, std::span<std::int16_t> list, std::int64_t ident,
                   Phase2Counters& counters);

// Diagonal pair (i, i): X from `xmat` projected by `proj` onto the domain
// of orbital i, negligible and redundant functions dropped (the domain of
// orbital i changes for the rest of the run), one `.kij` record written.
void projkii(Lmp2Run& run, std::int64_t i, const ShellRanges& shells, Phase2Counters& counters, KijCursor& cursor);

// Non-diagonal pair in pdom column c: X over the domain its integrals were
// collected on (row list) projected onto its final domain (pdom column c).
void projkij(Lmp2Run& run, std::int64_t c, std::span<const std::int16_t> rows, Phase2Counters& counters,
             KijCursor& cursor);

// The phase itself: operators of every symmetry-unique strong pair with a
// bin, diagonal pairs first, and the final domains.
void phase2(Lmp2Run& run, Phase2Counters& counters, KijCursor& cursor);

// The driver's step: projector, `ovl`, `fck`, `floc` (and `sds`), the
// `.kij` files, phase2, the `.bins` files deleted; the timing lines.
void lmp2projection(Lmp2Run& run);

// The driver's last step: weak domains and operators, `.orb` files, `dsijx`,
// the iterations (lmp2_steps().mp2iter), the files deleted.
void lmp2handover(Lmp2Run& run);

} // namespace zam
