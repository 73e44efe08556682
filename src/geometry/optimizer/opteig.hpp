// The eigenvalue work every optimizer step shares: which Hessian modes take
// part in the step (EigHESS), bounds on their eigenvalues (ChkEIG), the count
// of negative ones (NumNEG), the fall-back scaling of a Hessian after a failed
// constrained step (ScalHESS) and the limit on the step length (ChkSTEP).
//
// Eigenvalues are ascending; eigenvectors are the columns of an n x n matrix
// held column by column. All printing goes to the output unit `iout`.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Drops the near-zero modes (|b| <= thresh between the last significant
// negative and the first significant positive eigenvalue) and, with screen,
// the modes whose overlap with the gradient g (n - m entries) is below thresh;
// the kept modes move to the front. m is the number of Lagrange-multiplier
// coordinates at the end of the space; ncons_kept (set to m when m >= 1) falls
// by one for each negative constraint mode dropped. Returns the number of
// modes used. No significant positive eigenvalue with n > 9 ends the run
// (status 9). A transition-state search passes the mode it follows
// (followed, empty for none): a negative mode along it is kept whatever its
// overlap with g. At the saddle the gradient along the reaction mode falls
// below thresh, and a search that dropped it would climb a positive mode
// instead, by a step that grows as that mode's gradient vanishes. Other
// negative modes of a gradient below thresh (one that breaks the molecule's
// symmetry) are still dropped.
std::int64_t EigHESS(std::int64_t n, std::int64_t m, int print, std::span<double> u, std::span<double> b, bool screen,
                     std::span<const double> g, double thresh, std::int64_t& ncons_kept,
                     std::span<const double> followed = {});

// Bounds the magnitudes of b(1..n) to [emin, emax] in three passes, with a
// warning for each value replaced.
void ChkEIG(std::int64_t n, double emin, double emax, std::span<double> b);

// The number of eigenvalues before the first positive one.
std::int64_t NumNEG(std::int64_t n, std::span<const double> b);

// With scale == 1: scales all n*n elements of h by s = 2 b(2)/b(1) when
// b(1) >= 0.001, b(2) >= 0 and s <= 5, and sets scale to s. With any other
// scale: undoes it silently and sets scale to 1.
void ScalHESS(std::int64_t n, int print, std::span<const double> b, std::span<double> h, double& scale);

// Shortens the step d(1..n) to the length dmax when it is longer.
void ChkSTEP(std::int64_t n, double dmax, int print, std::span<double> d);

} // namespace zam

namespace zam {

// Eigenvalues (ascending) into b and eigenvectors into the columns of u,
// which holds the n x n matrix on entry. A failure of the solver prints
// "Unable to Diagonalize Hessian Matrix" and ends the run (status 9).
void diag_opt_hessian(std::int64_t n, std::span<double> u, std::span<double> b);

} // namespace zam
