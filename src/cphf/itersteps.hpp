// Steps around each iteration of the CPHF solvers: the integral-threshold
// schedule, the convergence test of the Hessian solvers with its progress
// lines, the per-atom diagonal Hessian blocks of the trial vectors with
// their mass weighting, and the screening record of the start vectors.
//
// N atoms of the current pass; trial vectors D: per atom three packed
// components of ntri values (atom a component c from ((a-1)3 + c-1) ntri);
// H: 3N x 3N by columns; flags: 0 while an atom is iterated, 1 when done.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Threshold schedule: stage 1 (loose), 2 (sharp, 10 final) or 3 (final);
// count iterations at the current threshold; prints "    Sharp integral
// threshold = " or "    Final integral threshold = " on a switch.
void cphfthr(std::int32_t& stage, std::int32_t& count, double r, bool grew, double& thr, double& thrprev,
             double final_thr, double conv);

// Previous-iteration values of d1hconv (filled with 100000 before the
// first iteration) and this iteration's, N each.
struct D1hHistory {
    std::span<double> pdx, pdy, pdz, phx, phy, phz;
    std::span<double> cdx, cdy, cdz, chx, chy, chz;
};

// Per atom: residual min(max |D_c|, max |H row c|), flag 1 when at most thr
// at stage 3; growth counted from iteration 4; r the largest residual,
// conv 1 when r <= thr. Two progress lines on `iout` and the line of newly
// converged atoms ("printh" 1 or more lists them).
void d1hconv(std::span<const double> d, std::span<const double> h, double thr, std::int64_t ntri,
             std::int64_t iter, double cpu, double wall, std::int32_t& conv, std::int32_t stage,
             std::span<std::int32_t> flags, double& r, std::int64_t natoms, const D1hHistory& hist, bool& grew);

// Converged atoms of the last d1hconv call (process-wide).
std::int64_t& d1hconv_converged();

// H := 0 but the diagonal blocks of unconverged atoms: Tr(F_c D_c) and
// (Tr(F_d D_c) + Tr(F_c D_d))/2, F_c records k0 + 3(a-1) + c of `.brill`
// (unit 60, ncf^2 values), then the lower triangle by symmetry.
void hdiagblk(std::int64_t k0, std::span<const std::int32_t> flags, std::int64_t natoms, std::int64_t ncf,
              std::int64_t ntri, std::span<const double> d, std::span<double> h);

// Block (a, a) of H times v(q + a)^2 (1-based positions of v).
void hessmwd(std::span<double> h, std::span<const double> v, std::int64_t q, std::int64_t natoms);

// Record 2 of `.screen` (unit 69): the shell-pair maxima of the start
// vectors (records 1..N of `.dcon1`, unit 65) of the unconverged atoms.
void cphfscrc(const InxTable& inx, std::span<const std::int32_t> flags, std::int64_t natoms, std::int64_t ncs,
              std::int64_t ncf, std::int64_t ntri);

} // namespace zam
