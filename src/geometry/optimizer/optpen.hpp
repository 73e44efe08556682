// Cartesian optimization steps with geometrical constraints: the penalty
// function step (OPTPEN) and the constraint terms of the gradient and the
// Hessian (ConGRAD, ConHESS) that the penalty and the Lagrange-multiplier
// steps share.
//
// Coordinates: the ntot = N real + D dummy atoms (bohr, x, y, z per atom),
// followed by one slot per constraint (the penalty value 10 c or the Lagrange
// multiplier). c_k = target - current value; B (3 ntot x ncons, column by
// column) holds grad c_k. Only stretches, bends and torsions contribute.
#pragma once

#include "geometry/optimizer/optsteps.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The constraint list as the constrained steps read it.
struct ConstraintView {
    std::int64_t ncons = 0;
    std::span<const std::int32_t> ictyp;
    std::span<const double> rcon;
    std::span<const std::int32_t> icon; // four atoms per constraint
};

// Weight of the penalty function 5 sum c^2 in its gradient (10 c grad c).
inline constexpr double penalty_weight = 10.0;

// Mode 1 (multipliers): g(3 ntot + k) := c_k; mode 2 (penalty): x(3 ntot + k)
// := 10 c_k. Then g(1..3 ntot) += sum_k x(3 ntot + k) B(:, k).
void ConGRAD(std::int64_t ntot, const ConstraintView& cons, int mode, std::span<double> x, std::span<double> g,
             std::span<double> b);

// h (3 ntot x 3 ntot) += sum_k w_k d2c_k (w_k = x(3 ntot + k)), and unless
// flag is 1 the Gauss-Newton term 10 B B^T. The curvature of bends and
// torsions comes from central differences of their derivative columns; x is
// displaced during the call and restored.
void ConHESS(std::int64_t ntot, const ConstraintView& cons, int flag, std::span<double> x, std::span<const double> b,
             std::span<double> h);

// One penalty-function step. xyz: 3 (natoms + ndum) coordinates and the
// ncons slots; fixflags over the 3 (natoms + ndum) coordinates with nfixed
// set (every dummy coordinate among them); g and h the energy gradient and
// Hessian of the real atoms; d returns the step over all atoms.
void OPTPEN(const OptStepControl& ctl, std::int64_t natoms, std::int64_t ndum, const ConstraintView& cons,
            std::span<const std::string> names, std::span<double> xyz, std::int64_t nfixed,
            std::span<const std::int32_t> fixflags, bool screen, const OptSymmetry& sym, int project, double energy,
            double eold, std::span<const double> g, std::span<const double> h, std::span<double> d, OptHistory& hist,
            double& rmsg, bool& converged);

} // namespace zam
