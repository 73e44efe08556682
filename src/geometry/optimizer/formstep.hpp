// The raw optimization step in the basis of the Hessian eigenvectors: the
// RFO step for minima, the P-RFO step for transition states and for
// Lagrange-multiplier constraints (several maximised modes), mode following
// by eigenvector overlap, and the Newton-Raphson step as fall-back.
//
// n is the length of every vector and of the columns of U (n x n, column by
// column); m the number of modes used (the first m columns and eigenvalues
// b); F(i) = U(:,i).g for i = 1..m. Mode numbers are 1-based as in the
// messages. A status of -1 means that no step could be formed, 0 a step.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

int FormSTEP(int cycle, std::int64_t m, std::int64_t n, std::int64_t c, std::int64_t nfound, std::int64_t nwanted,
             int& kfollow, int print, std::span<const double> u, std::span<double> b, std::span<const double> g,
             std::span<double> f, std::span<double> v, std::span<double> d);

int FormD(int cycle, std::int64_t m, std::int64_t n, std::int64_t nwanted, int& kfollow, int print,
          std::span<const double> u, std::span<const double> b, std::span<const double> f, std::span<double> v,
          std::span<double> d);

// On a shift above the next positive eigenvalue it leaves that eigenvalue in
// b(1) and the shift in b(2) for ScalHESS.
int CONFormD(int cycle, std::int64_t m, std::int64_t n, std::int64_t c, std::int64_t nwanted, int& kfollow, int print,
             std::span<const double> u, std::span<double> b, std::span<const double> f, std::span<double> v,
             std::span<double> d);

// The mode (1..m) to follow: kfollow itself on cycle 1, else the mode of
// largest overlap with v (lowest index on ties); v becomes that eigenvector.
int FollowMODE(int cycle, std::int64_t m, std::int64_t n, int kfollow, int print, std::span<const double> u,
               std::span<double> v);

void FormNR(std::int64_t m, std::int64_t n, std::span<const double> u, std::span<const double> b,
            std::span<const double> f, std::span<double> d);

} // namespace zam
