// The two-electron part of the SCF Fock matrices for the current densities:
// one call per SCF iteration. The caller zeroes the Fock matrices, sets a
// work-array mark before the call and releases to it afterwards (the
// per-build tables of int_fock stay reserved until then).
//
// Matrices are packed lower triangles of ncf(ncf+1)/2 reals; a closed-shell
// build may carry nfock sets interleaved element by element (set index
// fastest), the densities interleaved the same way.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The Fock-kernel control area `fckblk` (module-wide): read timers of the
// stored-integral builders, the stored threshold and the flags that tie a
// build to the storage planner.
struct FckBlk {
    std::array<double, 4> read_cpu{};     // 1 pass headers, 2 split records, 3 label files, 4 value records
    std::array<double, 4> read_elapsed{};
    double thr_stored = 0.0;   // threshold the stored integrals are scaled by
    std::int32_t start = 0;    // 1: the next int_fock call starts a new Fock build
    std::int32_t phase = 0;    // phase reached by the storage planner
    std::int64_t last_stored = 0; // last position of the stored range
};

FckBlk& fckblk();

// Two-electron part of the Fock matrices, finished: in place of int_fock's
// threshold units, G = J[P] - K[P]/2 (closed shell, every set) or
// Ga = J[Pa+Pb] - K[Pa], Gb = J[Pa+Pb] - K[Pb] (open shell), symmetrised
// under the point group when the named integer `nsym` is not 0. Task kind
// 11 (FTC) returns right after the build, unscaled and unsymmetrised.
//   idft       functional number, 0 = Hartree-Fock
//   ax         exact-exchange factor (read only when idft is not 0)
//   nblocks    super-blocks of the SCF's integral task
//   nfock      interleaved Fock sets (closed shell)
//   rhf        true: closed shell
//   inx        basis shell table of the task
//   thint      integral threshold of this build
//   iter_state the SCF's iteration state; not used by the build
//   dc         Coulomb density: P (closed) or Pa + Pb (open)
//   fa, fb     Fock matrix (alpha) and beta Fock matrix (open; may be empty when closed)
//   da, db     density (closed: as dc) or alpha density, beta density (open)
//   labels     label array of the block driver, intctl().maxlab_blk integers
//   iforwhat   task kind: 1 SCF, 11 FTC
// The work array is module-wide and so not an argument.
void scffock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
             const InxTable& inx, double thint, std::int32_t iter_state, std::span<const double> dc,
             std::span<double> fa, std::span<double> fb, std::span<const double> da, std::span<const double> db,
             const I4View& labels, std::int32_t iforwhat);

} // namespace zam
