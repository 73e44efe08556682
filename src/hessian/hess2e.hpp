// The two-electron terms of the analytic Hessian.
//
// hess2e2: Tr{D0 G(D0,g2)}, the second-derivative integrals contracted with
// the two-particle density of the SCF, into the Hessian at `lhess`, which
// must hold zeros at entry (the whole array is scaled by the task
// threshold at the end).
//
// hess2e1: G(D0,g1), the first-derivative integrals contracted with the SCF
// density, for every atom and direction, in passes of atoms that fit the
// work array, written per atom to `.fock1` (unit 61) and, open shell,
// `.fock1B` (unit 71); completed by symmetry for Hartree-Fock.
//
// Both set up their own integral task and give the threshold words of the
// integral control data and the cpu option `cach` back as they found them.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// idft: functional number (0 Hartree-Fock); ax: its exact-exchange
// fraction; ictr: the shell table's work-array index.
void hess2e2(std::int32_t idft, double ax, bool rhf, std::int32_t ictr);
void hess2e1(std::int32_t idft, double ax, bool rhf, std::int32_t ictr);

// Passes over nat_total atoms and atoms per pass that fit the free work
// array (1,000,000 words kept in reserve). mode: the functional number, or
// -5 from the one-electron stage; a closed-shell Hartree-Fock symmetric
// run (mode 0, nsym > 0) reserves the symmetry step's buffers. When one
// atom does not fit: the memory report on `iout` and the fatal end with
// the memory exit status.
struct FderBatch {
    std::int64_t npass = 0;
    std::int64_t nper = 0;
};
FderBatch fderbatch(std::int32_t mode, bool rhf, std::int64_t nat_total, std::int64_t ntri);

// Open-shell finish of the pass arrays (3 nat sets interleaved per packed
// element): every value times factor, diagonal elements times 2 factor.
void scalepairu(std::int64_t ncf, std::int64_t nat, std::span<double> FA, std::span<double> FB, double factor);

// The worker of hess2e2 over super-blocks first..first+count-1 (first 0:
// all nblk), adding into H in units of 1/thr.
void hess2ework(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx, std::int64_t ntri,
                double thr, std::span<const double> screen, std::span<const std::int32_t> map,
                std::span<const double> D, std::span<const double> Db, std::span<double> H, const I4View& labels,
                std::int64_t first, std::int64_t count);

// The worker of hess2e1 for one pass (slots first..last; all_atoms: the
// slots are atom numbers, else positions of the unique atoms through the
// slot map listrea), adding into F1 (and F1B) in units of 1/thr.
void fockder2e(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx, std::int64_t ntri,
               double thr, std::int64_t first, std::int64_t last, std::span<const std::int32_t> listrea,
               bool all_atoms, std::span<const double> screen, std::span<const std::int32_t> map,
               std::span<const double> D, std::span<const double> Db, std::span<double> F1, std::span<double> F1B,
               const I4View& labels, std::int64_t first_block, std::int64_t count);

// Task-layer members: the workers over all super-blocks.
inline void para_hess2e(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx,
                        std::int64_t ntri, double thr, std::span<const double> screen,
                        std::span<const std::int32_t> map, std::span<const double> D, std::span<const double> Db,
                        std::span<double> H, const I4View& labels)
{
    hess2ework(idft, ax, rhf, nblk, inx, ntri, thr, screen, map, D, Db, H, labels, 0, 0);
}

inline void para_fockder(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx,
                         std::int64_t ntri, double thr, std::int64_t first, std::int64_t last,
                         std::span<const std::int32_t> listrea, bool all_atoms, std::span<const double> screen,
                         std::span<const std::int32_t> map, std::span<const double> D, std::span<const double> Db,
                         std::span<double> F1, std::span<double> F1B, const I4View& labels)
{
    fockder2e(idft, ax, rhf, nblk, inx, ntri, thr, first, last, listrea, all_atoms, screen, map, D, Db, F1, F1B,
              labels, 0, 0);
}

} // namespace zam
