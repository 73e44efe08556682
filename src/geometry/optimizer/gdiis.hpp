// GDIIS: the Newton step from the combination of the stored geometries whose
// predicted error is smallest. The caller keeps the subspace size s and the
// stored points (coordinates and gradients, n x smax each, oldest first)
// between cycles.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// m modes of u (n x n) and b form the inverse Hessian. With s = 0 the point
// is only stored (s := 1); otherwise the stored points are pruned by their
// distance from x (the newest kept always), x and g are stored, and d gets
// the GDIIS step when s >= 2 on return. A singular error matrix sets s := 0
// and leaves d untouched.
void GDIIS(std::int64_t m, std::int64_t n, std::int64_t smax, std::int64_t& s, int print, std::span<const double> u,
           std::span<const double> b, std::span<const double> x, std::span<const double> g,
           std::span<double> xstore, std::span<double> gstore, std::span<double> d);

} // namespace zam
