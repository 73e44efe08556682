// The iteration of the three-component response solvers (electric field,
// magnetic field): passes over the vector files with the subspace step or
// the plain sum, the convergence test, the integral-threshold schedule,
// restarts and the closing refinement. The solvers differ only in how they
// build the first-order Fock matrices of a trial vector and how they turn
// them into an update; both come in as parameters.
//
// Files: the caller has opened units 63 (`.dens1`, the base vector of a
// pass) and 65 (`.dcon1`, the start vector D(0) in record 1) as direct
// files of one three-component record; the vector files rlK/roK are made
// and removed here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zam {

struct CphfIterOptions {
    double thres = 1.0e-5; // convergence: largest element of an update
    double thr2 = 1.0e-10; // final integral threshold
    double thr3 = 1.0e-8;  // starting integral threshold
    std::int64_t maxit = 30;
    bool noacc = false;      // plain sum of the updates instead of the subspace step
    std::int64_t reset = 20; // iterations of a pass (1..30)
};

// fock := first-order Fock matrices of trial (three components) at the
// integral threshold thr of the schedule's stage (1 loose, 2 sharp, 3 final).
using CphfFockBuild =
    std::function<void(std::span<const double> trial, std::span<double> fock, double thr, std::int32_t stage)>;
// target := the orbital-space update of the three components of fock;
// trial is the vector fock was built from (for a level shift), refine is
// true for the closing refinement of the solution.
using CphfUpdate = std::function<void(std::span<double> fock, std::span<const double> trial,
                                      std::span<double> target, bool refine)>;

struct CphfIterResult {
    bool converged = false;
    std::int64_t count = 0;  // iterations run
    std::int64_t passes = 1; // subspace passes (more than 1 after a restart)
};

// Solves x = D(0) + L(x), L the update of the Fock build of x; the
// solution in `solution`; trial and fock are three-component blocks of the
// caller (scratch on return). Prints the iteration lines on `iout`, the
// box of a solve that did not converge and its timing. maxit or reset
// below 1, or reset above 30, is fatal.
//
// A restart (K reached reset) keeps what the pass found: the next pass
// solves for the correction, its base vector the residual
// D(0) + L(x) - x of the solution so far, which goes to record 1 of unit
// 65; the closing refinement then no longer applies.
CphfIterResult cphfiter(const CphfIterOptions& opt, std::int64_t ntri, const CphfFockBuild& build,
                        const CphfUpdate& update, std::span<double> solution, std::span<double> trial,
                        std::span<double> fock);

} // namespace zam
