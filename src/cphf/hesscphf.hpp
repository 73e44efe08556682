// The CPHF solver of the analytic Hessian: for every Cartesian displacement
// of every symmetry-unique atom, the first-order density D1 and the
// first-order energy-weighted density W1 of the SCF wavefunction, left in
// the Hessian scratch files (units 60-79, opened by the Hessian module):
//
//   60 .brill  record 1 F0 D0 (ncf^2), records 3h-1, 3h, 3h+1 the matrices
//              Y_x, Y_y, Y_z of pass position h (the Hessian monitor)
//   61 .fock1  / 62 .over1   per atom: F1 and S1 (read)
//   63 .dens1  / 64 .wens1   per atom: D1 and W1 (written)
//   65 .dcon1  / 66 .resi1 / 67 .lasd1   per pass position: start vector,
//              base of the subspace cycle, current estimate
//   69 .screen record 2: screening table of the start vectors
//   79 .pcoef  per pass position: first-order occupied coefficients (VCD)
//
// Atoms are solved in passes of natb that fit the work array; each pass
// iterates x = D1con + L(G(x)) with one first-order Fock build of all its
// unconverged atoms per iteration, accelerated in the subspace of earlier
// vectors, with the integral threshold tightened as the residuals shrink,
// then one final full iteration.
#pragma once

#include "cphf/itersteps.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The entry of the Hessian module: idft the functional (0 Hartree-Fock),
// xcmix its mixing (first element: exact exchange), closed the closed-shell
// flag, ictr the work-array index of the shell table, na the real atoms,
// unique the symmetry-unique atoms. Reads the named parameters of the hess
// card and the published SCF blocks (`ldensi`, `lfock0`, `lvec`, `lval`,
// `nocc`, `lsmat`); reserves and publishes the mass block `atmass` (2 na
// words, kept). The integral thresholds and `cach` are as before on return.
// Returns whether the iterations converged in every pass.
bool hesscphf(std::int32_t idft, std::span<const double> xcmix, bool closed, std::int32_t ictr, std::int64_t na,
              std::span<const std::int32_t> unique);

// The banner of the solver on `iout`.
void cphfbanner(std::int64_t na, std::int64_t nu);

// The closed-shell driver: memory pre-check, pass plan, per-pass arrays,
// the passes, timing line. Returns whether every pass converged.
bool cphfdrvC(std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, std::int64_t na, std::span<const std::int32_t> unique);

// Not even one atom of a pass fits (closed or open shell): the numbers in
// full on `iout`, then the end through the fatal report with the exit
// status of every memory check (a plain stop would report success).
[[noreturn]] void cphf_one_atom_stop(std::int64_t need, std::int64_t avail);

// The close of a pass's iterations (closed or open shell): the line of the
// final full iteration, and without convergence the notice box on `iout`
// and a warning in the control file.
void cphf_iterations_end(int iout, std::int64_t iterations, double cpu0, double wall0, bool converged,
                         std::int64_t maxit, double thres);

// Atoms per pass for the free work array, as even as the passes allow;
// prints the plan. Not even one atom fitting ends the run (fatal, exit
// status of the memory checks).
std::int64_t cphfpassC(std::int64_t nu, std::int64_t ncf, std::int64_t ntri);

// The per-pass arrays of the closed-shell driver: PF and PD natb three-
// component vectors (pass slot k at (k-1) 3 ntri), T1, T2, T3 one each,
// conv natb flags.
struct CphfArrays {
    std::span<double> pf, t1, t2, t3, pd;
    std::span<std::int32_t> conv;
};

// The passes of the closed-shell solve: F0 D0 as record 1 of .brill, then
// per pass the start vectors and right-hand sides (para_d1c), the
// iterations (cphfsolC), the axial tensors (with `vcd`) and the final D1,
// W1 (para_rhsc). Returns whether every pass converged.
bool cphfsetC(std::int64_t na, std::int64_t natb, std::span<const std::int32_t> unique, std::int32_t idft,
              std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf, std::int64_t ntri,
              std::int64_t nocc, std::span<const double> d0, std::span<const double> f0, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a);

// The iterations of one pass (cnt atoms at unique-list positions offset+1
// .. offset+cnt) between two timing marks; returns whether they converged.
bool cphfsolC(std::int64_t na, std::span<const std::int32_t> unique, std::int64_t cnt, std::int64_t offset,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
              std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a);

// The iterations of one pass (cphfiter_spins with one spin): on return PD
// holds D1 = D1con + response of each atom of the pass (also records
// 1..cnt of .resi1), PF the first-order Fock matrices of the final build.
// Returns whether the iterations converged.
bool cphfiterC(std::int64_t na, std::int64_t cnt, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
               std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
               std::span<const double> e, const CphfArrays& a, const D1hHistory& hist);

// Task-layer bodies of a pass (unique-list positions iat1..iat2): the
// matrices Y_c = F1_c - FD S1_c - (FD S1_c)^T of each atom as .brill
// records 3h-1..3h+1, its start vectors as .dcon1 record h and, with VCD,
// its first-order occupied coefficients as .pcoef record h (w: 3 ncf^2).
void para_d1c(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
              std::int64_t ntri, std::int64_t nocc, std::span<const double> d0, std::span<double> t2,
              std::span<double> t3, std::span<const double> c, std::span<const double> e, std::span<double> w,
              std::span<double> t1);
// D1 (PD slot h) as .dens1 record a and W1 = 1/2 [D1 FD + (D1 FD)^T +
// D0 (F1 + G) D0] (G: PF slot h, FD in fd) as .wens1 record a.
void para_rhsc(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
               std::int64_t ntri, std::span<const double> d0, std::span<const double> fd, std::span<double> t3,
               std::span<const double> pf, std::span<const double> pd, std::span<double> w, std::span<double> t1);

} // namespace zam
