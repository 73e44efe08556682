#!/usr/bin/env python3
"""Writes the constants of the ECP angular kernels: 4*pi times the monomial
coefficients of the real harmonics S(lambda, mu), orders 0..16.

  omega_axial_table.hpp  the z-power form of S(lambda, 0), one row per order
  omega_projector_table.hpp  S(lp, m') itself (no factor 4 pi) for the
                         projector momenta lp = 0..6, in the same two forms
  omega_full_table.hpp   every component: the z-power form for mu = 0, the
                         z-reduced form (z^2 -> 1 - x^2 - y^2 until z^0 or
                         z^1 is left, like monomials collected, cancelled
                         ones dropped) for mu != 0

Every polynomial is formed in exact rational arithmetic; only the common
factor sqrt(4 pi (2 lambda + 1) (lambda - m)!/(lambda + m)!) (times sqrt(2)
for mu != 0) is irrational and is evaluated with mpmath at 50 digits.  Each
constant is printed with 16 significant digits and checked to lie within a
relative 6e-16 of its exact value; the entry counts and the products per
order and parity pattern are checked against their known values.  Running the
script again writes the same files.

Usage: ecp_angular_tables.py <output directory>"""
import sys
from fractions import Fraction
from math import comb, factorial

import mpmath as mp

mp.mp.dps = 50
LMAX = 16
LMAX_ONE = 14


def preamble(*includes):
    own = ["#include \"%s\"" % name for name in includes]
    return (["#pragma once", ""] + own + ([""] if own else []) +
            ["#include <array>", "#include <cstdint>", "", "namespace zam::ecp_tables {", ""])


def legendre_z_power(lam):
    """Rational coefficients of P_lambda(z) for z^lambda, z^(lambda-2), ..."""
    rows = []
    for q in range(lam // 2 + 1):
        num = (-1) ** q * factorial(2 * lam - 2 * q)
        den = 2 ** lam * factorial(q) * factorial(lam - q) * factorial(lam - 2 * q)
        rows.append(Fraction(num, den))
    return rows


def constant(value, tolerance="6e-16"):
    text = "%.16g" % value
    if abs(mp.mpf(text) - value) > mp.mpf(tolerance) * abs(value):
        raise SystemExit("constant %s misses its exact value %s" % (text, value))
    if "." not in text and "e" not in text:
        text += ".0"
    return text


# Products per order of the four component patterns mu = 0,2,..; -1,-3,..;
# 1,3,..; -2,-4,.. (each summed over its components).
PRODUCTS = [(1, 0, 0, 0), (1, 1, 1, 0), (4, 1, 1, 1), (4, 5, 5, 1), (10, 5, 5, 5),
            (10, 14, 14, 5), (23, 14, 14, 13), (23, 30, 30, 13), (42, 30, 30, 29),
            (42, 53, 53, 29), (73, 53, 53, 52), (73, 89, 89, 52), (113, 89, 89, 88),
            (113, 138, 138, 88), (170, 138, 138, 134), (170, 202, 202, 134),
            (235, 202, 202, 198)]


def harmonic_polynomial(lam, mu):
    """(rational coefficients {(a, b, c): q}, squared irrational factor) with
    4 pi S(lambda, mu) = sqrt(factor) * sum q x^a y^b z^c."""
    m = abs(mu)
    legendre = {lam - 2 * q: c for q, c in enumerate(legendre_z_power(lam))}
    derivative = {}
    for power, c in legendre.items():
        if power >= m:
            derivative[power - m] = c * Fraction(factorial(power), factorial(power - m))
    planar = {}
    for t in range(m + 1):
        if (mu >= 0) == (t % 2 == 0):
            sign = (-1) ** (t // 2)
            planar[(m - t, t)] = sign * comb(m, t)
    poly = {}
    for power, c in derivative.items():
        for (a, b), p in planar.items():
            poly[(a, b, power)] = poly.get((a, b, power), 0) + (-1) ** m * c * p
    factor = Fraction(4 * (2 * lam + 1) * factorial(lam - m), factorial(lam + m))
    if m != 0:
        factor *= 2
        poly = z_reduced(poly)
    return {key: value for key, value in poly.items() if value != 0}, factor


def z_reduced(poly):
    out = {}
    for (a, b, c), value in poly.items():
        half = c // 2
        # (1 - x^2 - y^2)^half by the multinomial expansion.
        for u in range(half + 1):
            for v in range(half - u + 1):
                w = factorial(half) // (factorial(half - u - v) * factorial(u) * factorial(v))
                key = (a + 2 * u, b + 2 * v, c % 2)
                out[key] = out.get(key, 0) + value * (-1) ** (u + v) * w
    return out


def full_table():
    """Per (lambda, mu) in the order lambda^2 + lambda + mu: the monomials
    (a, b, c, constant text) ordered by decreasing total degree."""
    entries = []
    for lam in range(LMAX + 1):
        for mu in range(-lam, lam + 1):
            poly, factor = harmonic_polynomial(lam, mu)
            scale = mp.sqrt(mp.pi * factor)
            rows = []
            for (a, b, c) in sorted(poly, key=lambda key: (-(key[0] + key[1] + key[2]), key)):
                q = poly[(a, b, c)]
                rows.append((a, b, c, constant(scale * mp.mpf(q.numerator) / q.denominator)))
            entries.append(rows)
    return entries


def check_full(entries):
    count = lambda top: sum(len(rows) for rows in entries[:(top + 1) ** 2])
    if count(LMAX) != 4077 or count(LMAX_ONE) != 2532:
        raise SystemExit("full table has %d entries (%d up to order %d); expected 4077 and 2532"
                         % (count(LMAX), count(LMAX_ONE), LMAX_ONE))
    for lam in range(LMAX + 1):
        found = [0, 0, 0, 0]
        for mu in range(-lam, lam + 1):
            rows = entries[lam * lam + lam + mu]
            if mu >= 0:
                found[0 if mu % 2 == 0 else 2] += len(rows)
            else:
                found[1 if mu % 2 == 1 or mu % 2 == -1 else 3] += len(rows)
        if tuple(found) != PRODUCTS[lam]:
            raise SystemExit("order %d has products %s; expected %s" % (lam, found, PRODUCTS[lam]))


def write_full(path, entries):
    offsets = [0]
    for rows in entries:
        offsets.append(offsets[-1] + len(rows))
    lines = [
        "// Generated by tools/ecp_angular_tables.py; do not edit.",
        "// 4*pi times the monomial coefficients of S(l, m), l = 0..%d: the z-power" % LMAX,
        "// form for m = 0, the z-reduced form (each monomial z^0 or z^1) for m != 0.",
    ] + preamble() + [
        "struct HarmonicTerm {",
        "    std::int8_t a, b, c; // x^a y^b z^c",
        "    double coeff;",
        "};",
        "",
        "// Component (l, m) occupies full_offset[l^2+l+m] .. full_offset[l^2+l+m+1]-1.",
        "inline constexpr std::array<std::int32_t, %d> full_offset{" % len(offsets),
    ]
    for start in range(0, len(offsets), 12):
        lines.append("    " + ", ".join(str(o) for o in offsets[start:start + 12]) + ",")
    lines += ["};", "", "inline constexpr std::array<HarmonicTerm, %d> full_terms{{" % offsets[-1]]
    index = 0
    for lam in range(LMAX + 1):
        for mu in range(-lam, lam + 1):
            lines.append("    // l = %d, m = %d" % (lam, mu))
            for a, b, c, text in entries[index]:
                lines.append("    {%d, %d, %d, %s}," % (a, b, c, text))
            index += 1
    lines += ["}};", "", "} // namespace zam::ecp_tables", ""]
    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines))


PROJECTOR_MONOMIALS = [[1], [1, 1, 1], [1, 1, 2, 1, 2], [2, 1, 3, 2, 3, 2, 2],
                       [2, 2, 3, 3, 3, 3, 4, 2, 3], [3, 2, 5, 3, 6, 3, 6, 4, 5, 3, 3],
                       [3, 3, 4, 5, 6, 6, 4, 6, 8, 5, 7, 3, 4]]
LP_MAX = 6


def write_projector(path):
    offsets = [0]
    lines_terms = []
    for lp in range(LP_MAX + 1):
        for mp_ in range(-lp, lp + 1):
            poly, factor = harmonic_polynomial(lp, mp_)
            scale = mp.sqrt(mp.mpf(factor.numerator) / factor.denominator / (16 * mp.pi))
            keys = sorted(poly, key=lambda key: (-(key[0] + key[1] + key[2]), key))
            if len(keys) != PROJECTOR_MONOMIALS[lp][mp_ + lp]:
                raise SystemExit("S(%d, %d) has %d monomials" % (lp, mp_, len(keys)))
            lines_terms.append("    // lp = %d, m = %d" % (lp, mp_))
            for (a, b, c) in keys:
                q = poly[(a, b, c)]
                lines_terms.append("    {%d, %d, %d, %s}," % (
                    a, b, c, constant(scale * mp.mpf(q.numerator) / q.denominator)))
            offsets.append(offsets[-1] + len(keys))
    if offsets[-1] != 158:
        raise SystemExit("projector table has %d entries; expected 158" % offsets[-1])
    lines = [
        "// Generated by tools/ecp_angular_tables.py; do not edit.",
        "// Monomial coefficients of S(lp, m), lp = 0..%d (no factor 4 pi): the" % LP_MAX,
        "// z-power form for m = 0, the z-reduced form for m != 0.",
    ] + preamble("integrals/ecp/omega_full_table.hpp") + [
        "// Component (lp, m) occupies projector_offset[lp^2+lp+m] .. projector_offset[lp^2+lp+m+1]-1.",
        "inline constexpr std::array<std::int32_t, %d> projector_offset{%s};" % (
            len(offsets), ", ".join(str(o) for o in offsets)),
        "",
        "inline constexpr std::array<HarmonicTerm, %d> projector_terms{{" % offsets[-1],
    ] + lines_terms + ["}};", "", "} // namespace zam::ecp_tables", ""]
    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    write_projector(sys.argv[1] + "/omega_projector_table.hpp")
    entries = full_table()
    check_full(entries)
    write_full(sys.argv[1] + "/omega_full_table.hpp", entries)
    offsets = []
    values = []
    for lam in range(LMAX + 1):
        offsets.append(len(values))
        scale = mp.sqrt(4 * mp.pi * (2 * lam + 1))
        for coeff in legendre_z_power(lam):
            exact = scale * mp.mpf(coeff.numerator) / coeff.denominator
            values.append(constant(exact))
        # The harmonic at z = 1 is sqrt((2 lambda + 1)/(4 pi)): the exact
        # coefficients must sum to 1 (P_lambda(1) = 1).
        if sum(legendre_z_power(lam)) != 1:
            raise SystemExit("P_%d(1) != 1" % lam)
    offsets.append(len(values))
    if len(values) != 81 or offsets[LMAX_ONE + 1] != 64:
        raise SystemExit("axial table has %d constants (%d up to order %d); expected 81 and 64"
                         % (len(values), offsets[LMAX_ONE + 1], LMAX_ONE))

    lines = [
        "// Generated by tools/ecp_angular_tables.py; do not edit.",
        "// 4*pi times the coefficients of sqrt((2l+1)/(4pi)) P_l(z) for the powers",
        "// z^l, z^(l-2), ..., z^(l mod 2) of every order l = 0..%d." % LMAX,
    ] + preamble() + [
        "// Row l occupies positions axial_offset[l] .. axial_offset[l+1]-1.",
        "inline constexpr std::array<std::int32_t, %d> axial_offset{%s};" % (
            len(offsets), ", ".join(str(o) for o in offsets)),
        "",
        "inline constexpr std::array<double, %d> axial_coeff{" % len(values),
    ]
    for lam in range(LMAX + 1):
        row = values[offsets[lam]:offsets[lam + 1]]
        lines.append("    // l = %d" % lam)
        for start in range(0, len(row), 4):
            lines.append("    " + ", ".join(row[start:start + 4]) + ",")
    lines += ["};", "", "} // namespace zam::ecp_tables", ""]
    with open(sys.argv[1] + "/omega_axial_table.hpp", "w", encoding="ascii") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
