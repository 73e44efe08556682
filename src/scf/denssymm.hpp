// Symmetrisation of packed symmetric matrices over the basis functions
// (densities, the solvated one-electron matrix) under the generators of the
// molecule's Abelian point group.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Averages every element of the packed matrix p (order ncf, element (a, b),
// a >= b, at a(a-1)/2 + b) with its signed image under each of the first
// ngener operations of the function pair table (7 x ncf four-byte integers,
// operation fastest), one generator after the other, updates taking effect
// at once; dev := the largest change of an element. ngener <= 0 or ncf <= 0
// leaves p unchanged with dev = 0. A generator entry of 0 or outside
// -ncf..ncf is fatal.
void denssymm(std::int64_t ngener, std::int64_t ncf, std::span<double> p, const I4View& pairs, double& dev);

} // namespace zam
