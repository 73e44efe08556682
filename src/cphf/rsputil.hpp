// Small services of the response builds: three packed matrices one after
// another (the x, y, z components of a field or magnetic perturbation),
// and the integral loop's block count and label array.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// out(p) := max(|x(p)|, |x(n + p)|, |x(2n + p)|), p = 1..n.
void max3abs(std::span<const double> x, std::int64_t n, std::span<double> out);

// In each of the three packed triangles f(1..n), f(n+1..2n), f(2n+1..3n)
// the diagonal elements (p(p+1)/2, p = 1..ncf, named integer `ncf`) times
// 2, then every element times factor/2.
void scal3tri(std::span<double> f, std::int64_t n, double factor);

// For the integral task last set up: nsuper := nbl(nbl + 1)/2 (nbl the
// task's shell-pair blocks) and a work-array block of the task's label
// length (4-byte integers) at ilabels; the caller releases it.
void getntri(std::int64_t& nsuper, std::int64_t& ilabels);

} // namespace zam
