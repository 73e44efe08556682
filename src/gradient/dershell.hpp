// Shells as the derivative integrals read them, and the last step every
// derivative block shares: the Cartesian-to-spherical transformation of both
// shell indices and the packing of the components.
//
// Derivative blocks hold ncomp components of nA x nB values, the second
// shell's index fastest: component c, function a, function b (from 0) at
// (c nA + a) nB + b. Shells and primitives are numbered from 1.
#pragma once

#include "integrals/oneel/oneint.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Shell `shell` of the table, checked as the one-electron integrals check
// it. A spherical i shell (type 13) is fatal under `label`: there is no
// transformation of its 28 Cartesian components to its 13 functions, and
// packing them as 13 would hand garbage to the caller.
ShellDesc dershell(const InxTable& inx, std::int64_t shell, std::int64_t nprims, std::string_view label);

// Coefficient of primitive p for contraction g and Cartesian component m:
// an sp shell takes word 2 for its s and word 3 for its p components.
inline double dercoef(const BasdatTable& prims, std::int64_t p, const ShellDesc& s, std::int32_t g, std::int32_t m)
{
    return prims.get(p, (s.type == 3 && m > 0) ? 3 : 2 + g);
}

// Pair prefactor of the derivative integrals: ((2/pi) mu/sqrt(ab))^(3/2)
// exp(-mu |A-B|^2), mu = ab/(a+b), with 2/pi as the derivative code has
// always held it (13 decimals).
inline double derpref(double a, double b, const Vec3& A, const Vec3& B)
{
    constexpr double two_over_pi = 0.6366197723675;
    const double mu = a * b / (a + b);
    const double r2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
    const double s = two_over_pi * mu / std::sqrt(a * b);
    return s * std::sqrt(s) * std::exp(-mu * r2);
}

// Transforms each of the ncomp Cartesian blocks (ncart_a x ncart_b) of buf
// to the shells' functions and packs them from the start of buf.
void sphpack(std::span<double> buf, std::int32_t ncomp, const ShellDesc& a, const ShellDesc& b);

} // namespace zam
