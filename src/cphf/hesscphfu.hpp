// The open-shell branch of the Hessian CPHF: for every Cartesian
// displacement of every symmetry-unique atom, the alpha and beta
// first-order densities and the first-order energy-weighted density of a
// UHF wavefunction, left in the Hessian scratch files:
//
//   60 .brill  record 1 Fa Da, records 3k-1..3k+1 the matrices Wa of pass
//              position k; record 3 natb + 2 Fb Db, records 3 natb + 3k ..
//              3 natb + 3k + 2 the matrices Wb (natb: the pass's atoms)
//   61/71 .fock1(B), 62 .over1   per atom: F1 of each spin, S1 (read)
//   63/73 .dens1(B), 64 .wens1   per atom: D1 of each spin, W1 summed
//   65/75 .dcon1(B), 66/76 .resi1(B), 67/77 .lasd1(B)   per pass position
//   69 .screen record 2: screening table of the start vectors
//
// Each pass iterates D1s = D1con s + L_s(G_s(D1a, D1b)) for both spins at
// once: one open-shell first-order Fock build of all unconverged atoms per
// iteration, the update of each spin with its own orbitals, and the
// subspace step over the alpha-beta pair (one coefficient for both spins).
// The vector files hold pass position k as records 2k-1 (alpha) and 2k
// (beta).
#pragma once

#include "cphf/itersteps.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The memory pre-check of the solver: top + 21 ntri + 6 ncf words must fit
// below `lcore` (fatal "Memory: needed and available ", the numbers in
// full).
void cphfmemchk(std::int64_t ncf, std::int64_t ntri);

// The open-shell driver: pre-check, the orbital gap of each spin, pass
// plan, the arrays of the passes, the passes, timing line ("Master CPU
// time for Dens1 and Wens1   = "). Returns whether every pass converged.
bool cphfdrvU(std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, std::int64_t na, std::span<const std::int32_t> unique);

// Atoms per pass (natb, as even as the passes allow) and the passes that
// hold natb atoms (nfull); prints the plan. Not even one atom fitting ends
// the run (fatal, the exit status of the memory checks).
struct CphfPlanU {
    std::int64_t nfull = 0, natb = 0;
};
CphfPlanU cphfpassU(std::int64_t natunq, std::int64_t ncf, std::int64_t ntri);

// The zeroth-order data of one spin.
struct CphfSpin {
    std::int64_t nocc = 0;
    std::span<const double> d0, f0, c, e; // packed D, packed F, C (n x n), energies
};

// The arrays of the passes: per spin natb three-component vectors (pass
// position k at (k-1) 3 ntri) of first-order Fock matrices / estimates (f1)
// and densities (d1); three work vectors of 3 ntri; natb flags.
struct CphfArraysU {
    std::array<std::span<double>, 2> f1, d1;
    std::span<double> t1, t2, t3;
    std::span<std::int32_t> flags;
};

// All passes: Fa Da and Fb Db on .brill, then per pass the right-hand
// sides and start vectors (para_d1u), the iterations (cphfsolU) and the
// final D1, W1 (para_rhsu). Returns whether every pass converged.
bool cphfsetU(std::int64_t na, std::int64_t natb, std::int64_t nfull, std::span<const std::int32_t> unique,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a);

// The iterations of one pass (natb atoms at unique-list positions
// offset+1 .. offset+natb) between two timing marks; returns whether they
// converged.
bool cphfsolU(std::int64_t na, std::span<const std::int32_t> unique, std::int64_t natb, std::int64_t offset,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, double thres, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a);

// The iterations of one pass (cphfiter_spins with two spins): on return
// d1 holds per spin and atom the final D1 = D1con + L(G(x)) (also records
// 1..natb of .resi1/.resi1B), f1 the first-order Fock matrices of the
// final build. Returns whether the iterations converged.
bool cphfiterU(std::int64_t na, std::int64_t natb, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
               std::int64_t ntri, double thres, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a,
               const D1hHistory& hist);

// F1_c := F1_c - shift S D1_c S for the three components (S packed; W:
// 3 n^2 work values). Each spin's density enters once: the full shift.
void lvshcorr(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> s,
              std::span<const double> d1, double shift, std::span<double> f1);

// Record 2 of .screen (unit 69): the shell-pair maxima of |alpha| + |beta|
// of the start vectors (.dcon1/.dcon1B records 1..natb) over the atoms
// whose flag is 0. d1a, d1b: work of natb 3 ntri values each.
void cphfscru(const InxTable& inx, std::span<double> d1a, std::span<double> d1b,
              std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t ncs, std::int64_t ncf,
              std::int64_t ntri);

// Task-layer bodies of a pass (unique-list positions iat1..iat2, pass
// position k = 1..iat2-iat1+1). para_d1u: per spin the matrices
// W_c = F1_c - 2 FD S1_c - (2 FD S1_c)^T as .brill records (alpha 3k-1..
// 3k+1, beta 3 natb + 3k..3 natb + 3k + 2, FD from records 1 and
// 3 natb + 2) and the start vectors as .dcon1/.dcon1B record k (w: 3 ncf^2;
// t1, t2, t3: 3 ntri). para_rhsu: D1 of each spin (d1 slot k) as
// .dens1/.dens1B record atom and W1 = sum_s [D1s FDs + (D1s FDs)^T +
// Ds (F1s + Gs) Ds] (Gs: f1 slot k, FDs: fd[s], ncf^2) as .wens1 record atom.
void para_d1u(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
              std::int64_t ntri, const std::array<CphfSpin, 2>& spin, std::span<double> t1, std::span<double> t2,
              std::span<double> w, std::span<double> t3);
void para_rhsu(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
               std::int64_t ntri, const std::array<CphfSpin, 2>& spin,
               const std::array<std::span<const double>, 2>& fd, const std::array<std::span<double>, 2>& f1,
               const std::array<std::span<double>, 2>& d1, std::span<double> w, std::span<double> ob,
               std::span<double> oa);

} // namespace zam
