// Shells as the derivative integrals read them, and the last step every
// derivative block shares: the Cartesian-to-spherical transformation of both
// shell indices and the packing of the components.
//
// Derivative blocks hold ncomp components of nA x nB values, the second
// shell's index fastest: component c, function a, function b (from 0) at
// (c nA + a) nB + b. Shells and primitives are numbered from 1.
#pragma once

#include "integrals/oneel/oneint.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// Shell `shell` of the table, checked as the one-electron integrals check
// it. A spherical i shell (type 13) is fatal under `label`: there is no
// transformation of its 28 Cartesian components to its 13 functions, and
// packing them as 13 would hand garbage to the caller.
ShellDesc dershell(const InxTable& inx, std::int64_t shell, std::int64_t nprims, std::string_view label);

// Shells 1..ncs read by dershell, after checking that a packed density of
// density_size values covers their functions and a force array of
// force_size values their atoms and `atom` (fatal under label otherwise).
std::vector<ShellDesc> derbasis(const InxTable& inx, std::int64_t ncs, std::int64_t nprims, std::string_view label,
                                std::int64_t density_size, std::int64_t force_size, std::int64_t atom = 1);

// fn(ish, igc, jsh, jgc) for every pair of shell contractions of the lower
// triangle: jsh <= ish, and jgc <= igc when jsh = ish (shells from 1).
template <class Fn>
void for_each_shell_pair(const std::vector<ShellDesc>& shells, Fn fn)
{
    const auto ncs = std::int64_t(shells.size());
    for (std::int64_t ish = 1; ish <= ncs; ++ish)
        for (std::int32_t igc = 0; igc <= shells[std::size_t(ish - 1)].ngc; ++igc)
            for (std::int64_t jsh = 1; jsh <= ish; ++jsh) {
                const std::int32_t last = jsh == ish ? igc : shells[std::size_t(jsh - 1)].ngc;
                for (std::int32_t jgc = 0; jgc <= last; ++jgc)
                    fn(ish, igc, jsh, jgc);
            }
}

// fn(a, b, at, weight) for function a of contraction igc of si and b of
// contraction jgc of sj (from 0): `at` the packed position (from 0) of the
// pair in a symmetric matrix, weight 2 off the diagonal and 1 on it. In a
// diagonal block (one contraction with itself) only b <= a is visited.
template <class Fn>
void for_each_function_pair(const ShellDesc& si, std::int32_t igc, const ShellDesc& sj, std::int32_t jgc,
                            bool diagonal, Fn fn)
{
    for (std::int64_t a = 0; a < si.nfun; ++a) {
        const std::int64_t i = si.first_fun + std::int64_t(igc) * si.nfun + a + 1;
        for (std::int64_t b = 0; b < sj.nfun; ++b) {
            const std::int64_t j = sj.first_fun + std::int64_t(jgc) * sj.nfun + b + 1;
            if (diagonal && j > i)
                continue;
            const std::int64_t r = i > j ? i : j;
            const std::int64_t c = i > j ? j : i;
            fn(a, b, std::size_t(r * (r - 1) / 2 + c - 1), i == j ? 1.0 : 2.0);
        }
    }
}

// One primitive of a shell for contraction g: its exponent, its centre and
// its coefficient per Cartesian component (an sp shell takes word 2 for its
// s and word 3 for its p components).
struct DerPrimitive {
    double exponent = 0.0;
    Vec3 centre{};
    std::array<double, max_cart> coef{};
};

inline DerPrimitive derprimitive(const BasdatTable& prims, std::int64_t p, const ShellDesc& s, std::int32_t g)
{
    DerPrimitive out;
    out.exponent = prims.get(p, 1);
    out.centre = {prims.get(p, 11), prims.get(p, 12), prims.get(p, 13)};
    for (std::int32_t m = 0; m < s.ncart; ++m)
        out.coef[std::size_t(m)] = prims.get(p, (s.type == 3 && m > 0) ? 3 : 2 + g);
    return out;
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
