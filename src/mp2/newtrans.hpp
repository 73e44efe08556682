// The canonical MP2 module of the mp2 card: the closed-shell MP2 energy of
// the last RHF wavefunction (with its spin-component-scaled forms), and in
// gradient mode the files the MP2 gradient reads. newtrans reads its own
// card line (the card loop has backspaced the deck), the orbitals of the
// record file and the job's control file, and writes the results block,
// `$wavefunc` and `$energy`.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// The job record of the task-layer step para_mp2 (the worker is found
// through it, this module sitting above the task layer).
struct Mp2Job {};

void newtrans();
inline void newtrans(const Mp2Job&) { newtrans(); }

// The least free work array in which the canonical MP2 of ncorr correlated
// orbitals and nvirt virtual ones in an ncf-function basis runs, as its pass plan and bin sort
// count it: the larger of the bin sort with what goes beside it and one
// pass of the smallest batch (one function of a shell) above its
// half-transformation tables and the floor of the integral walk. The
// measured walk of a basis with large shells may take more than that floor.
std::int64_t mp2_least_words(std::int64_t ncorr, std::int64_t nvirt, std::int64_t ncf);

// For each operation (nsym) and each orbital first..last (1-based columns of
// c, n x norb): +j or -j when the function images (7 per function) carry
// it into orbital j or its negative, 0 when none matches. Returns false
// when any entry is 0.
bool OrbSymPair(std::int64_t nsym, std::int64_t n, std::span<const double> c, std::span<const std::int32_t> fimages,
                std::int64_t first, std::int64_t last, int iprint, std::span<std::int32_t> table);

// Pair weights of localized orbitals (centroids x, y, z, second moments
// rr, energies e): W(i, j) = 1e4 s_i s_j / ((d_ij^2 + rr_i + rr_j)^2 |e_i + e_j|)
// off the diagonal; a spread below zero counts as zero and |e_i + e_j| = 0
// gives weight 1 (no screening of that pair).
void pairwts(std::span<const double> x, std::span<const double> y, std::span<const double> z,
             std::span<const double> rr, std::int64_t n, std::span<double> w, std::span<const double> e);

// The ncs x ncs shell-pair factors min(1, max over the shell block of
// dicf)^2, dicf(mu, nu) = max_k |C(mu, k) y(nu, k)|, y(nu, k) = max_j
// |C(nu, j)| w(k, j) (w(k, k) = 1), over the nact columns of c.
void dicfloc(std::span<const double> c, std::int64_t ncf, std::int64_t nact, std::span<const double> rfac,
             std::span<const std::int32_t> fmap, std::int64_t ncs, std::span<double> dsmx);

} // namespace zam
