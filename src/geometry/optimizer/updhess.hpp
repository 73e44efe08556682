// Quasi-Newton Hessian updates, the plain BFGS step on an inverse Hessian and
// the convergence test of a step with its tables.
//
// Matrices are n x n, full, column by column, both triangles kept equal.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Update codes: 0 none, 1 Murtagh-Sargent, 2 Powell, 3 Powell/Murtagh-Sargent
// mix, 4 BFGS, 5 BFGS skipped when s.y < 1e-8; any other code as 4. s is the
// last step, g and gold the gradients after and before it; w1 and w2 (n each)
// receive H s and the residual (codes 1-3) or y.
void UpdHESS(std::int64_t n, int code, int print, std::span<const double> s, std::span<const double> g,
             std::span<const double> gold, std::span<double> w1, std::span<double> w2, std::span<double> h);

// Sets converged when na == nb, max|g| < tolg and (max|s| < told or
// |e - eold| < tole), all strict; prints the parameter table at print level 3
// and the convergence table at 2.
void ConvCHECK(std::int64_t n, std::span<const double> x, std::span<const double> s, std::span<const double> g,
               double e, double eold, int print, double tolg, double told, double tole, std::int64_t na,
               std::int64_t nb, bool& converged);

// One BFGS step on the inverse Hessian b: on cycle 1 no update (b inverted
// first when invert), then s := -B g limited to dmax, the convergence test and
// the cycle line; x := x + s unless converged.
void optbfgs(int cycle, std::int64_t n, double tolg, double told, double tole, double dmax, bool invert, int print,
             double e, double eold, std::span<double> x, std::span<const double> g, std::span<const double> gold,
             std::span<double> b, std::span<double> w1, std::span<double> w2, std::span<double> s, double& rmsg,
             bool& converged);

// The cycle line of every optimizer step: on the log unit always, on the
// output unit too at print level 1.
void opt_cycle_line(int cycle, double energy, double rmsg, double rmsd, int print);

} // namespace zam
