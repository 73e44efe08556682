// Cartesian optimization step with constraints held exactly by Lagrange
// multipliers (OPTCON) and its helpers: detection of an oscillating energy
// with linear interpolation of the oscillating constraints (ChkOSC), the
// bordered Hessian (BordHESS), the constraint modes first among the negative
// modes (ReOrdNEG) and the convergence test with the multiplier table
// (ConvCON).
//
// Variables (n = q + c): the q = 3 (N + D) coordinates of the real and dummy
// atoms, then the c multipliers. Matrices column by column.
#pragma once

#include "geometry/optimizer/optpen.hpp"
#include "geometry/optimizer/optsteps.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// What the step driver keeps between cycles for the oscillation test; it
// resets the counters when it switches from penalty functions.
struct OscillationState {
    std::int64_t calls = 0;
    std::array<double, 3> energies{0.0, 0.0, 0.0}; // oldest first
    std::vector<double> mult_grads;                // c x 3, oldest column first
    std::int64_t interpolations = 0;
    bool interpolated = false;
};

enum class OptConStatus {
    step,    // a step was taken (or the optimization converged)
    no_step, // no step could be formed, even with a scaled Hessian
    stopped, // persistent oscillation: not converged, to be ended like a cycle limit
};

// Shifts the histories and, when the energy oscillates, replaces the
// multipliers (and the atoms of stretches, bends and torsions) of the
// constraints whose multiplier gradients alternate in sign by the point
// where those gradients interpolate to zero; step (in: the previous step)
// returns the change. Each variable is interpolated at most once.
void ChkOSC(std::int64_t n, const ConstraintView& cons, int print, double tolg, double energy, std::span<double> x,
            std::span<double> step, std::span<const double> w, OscillationState& osc);

// hb ((q + c) x (q + c)) := [hl B; B^T 0], hl q x q, b q x c.
void BordHESS(std::int64_t q, std::int64_t c, std::span<const double> hl, std::span<const double> b,
              std::span<double> hb);

// Puts the k constraint modes (those of largest component along the m - g
// multiplier coordinates) first among the nfound negative modes of the
// eigenvalues b and eigenvectors u (m x m), sorted by eigenvalue, the other
// negative modes behind them in their order. A failed assignment ends the
// run (status 9).
void ReOrdNEG(std::int64_t g, std::int64_t k, std::int64_t m, std::int64_t nfound, std::span<double> b,
              std::span<double> u, int print);

// The Cartesian convergence test over the natoms real atoms with the first k
// multipliers (positions 3 ntot + 1 ...) counted in the maxima.
bool ConvCON(std::int64_t natoms, std::int64_t ntot, std::int64_t k, std::span<const std::string> names,
             std::span<const double> x, std::span<const double> d, std::span<const double> w, double energy,
             double eold, int print, double tolg, double told, double tole, std::int64_t nfound,
             std::int64_t nwanted);

// One Lagrange-multiplier step. x: variables; fixflags over all n variables
// (dummy coordinates fixed, multipliers free) with nfixed set; g, h: energy
// gradient and Hessian of the real atoms (h may come back scaled); d: in the
// previous step, out this step.
OptConStatus OPTCON(const OptStepControl& ctl, std::int64_t natoms, std::int64_t ndum, const ConstraintView& cons,
                    std::span<const std::string> names, std::span<double> x, std::int64_t nfixed,
                    std::span<const std::int32_t> fixflags, bool screen, const OptSymmetry& sym, int project,
                    double energy, double eold, std::span<const double> g, std::span<double> h, std::span<double> d,
                    OptHistory& hist, OscillationState& osc, double& rmsg, bool& converged);

} // namespace zam
