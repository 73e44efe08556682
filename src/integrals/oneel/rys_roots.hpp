// Rys quadrature: for T >= 0 the n-point rule with nodes 0 < x_1 < ... < x_n
// < 1 and weights W_i such that
//   int_0^1 p(t^2) exp(-T t^2) dt = sum_i W_i p(x_i)
// for every polynomial p of degree at most 2n - 1. The routines read T from
// boyscm().targ (and n from oneqp()) and leave U_i = x_i/(1 - x_i), in
// ascending order, in boyscm().uroot[0..n-1] and W_i in wroot[0..n-1]; the
// weights carry no 2/sqrt(pi) factor (they sum to F_0(T)). Slots above n keep
// what they held. Pick the routine by n: 1..3 rysr123, 4 rysr4, 5 rysr5, 6..9
// rysrn (which also serves any n from 1 to 9).
#pragma once

#include "integrals/oneel/boys.hpp"

#include <cstdint>
#include <span>

namespace zam {

inline constexpr std::int32_t rys_max_roots = 9;

void rysr123(); // n = oneqp().nroot, 1..3
void rysr4();   // n = 4, whatever oneqp holds
void rysr5();   // n = 5, whatever oneqp holds
void rysrn();   // n = oneqp().nroot, 1..9

// The k real roots in (0, 1) of p(x) = a[0] + a[1] x + ... + a[k] x^k. On
// entry r[0..k-2] hold, ascending, the roots of the polynomial of the next
// lower degree and r[k-1] = 1; these bracket the new roots. On return
// r[0..k-1] hold the roots of p in ascending order. A bracket without a sign
// change, or no convergence, ends the run through fatalerr.
void dnode(std::span<const double> a, std::span<double> r, std::int64_t k);

} // namespace zam
