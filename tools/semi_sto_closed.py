#!/usr/bin/env python3
"""Prints the closed formulas of the local Slater overlaps with principal
quantum numbers 1 and 2 (1s-1s, 1s-2s/2p, 2s/2p-2s/2p) as the table that
src/scf/semi/semi_overlap.cpp holds: for each case (n1, l1, n2, l2, m), with
orbital 1 the one of smaller n, the integer coefficients c of
sum c * A_i(alpha) * B_j(beta), alpha = R(z1 + z2)/2, beta = R(z2 - z1)/2.

The terms follow from the expansion of the overlap integrand in prolate
spheroidal coordinates (xi + eta)^a (xi - eta)^b (1 + xi eta)^c (1 - xi eta)^e
[(xi^2 - 1)(1 - eta^2)]^m exp(-alpha xi - beta' eta) with a = n1 - l1,
b = n2 - l2, c = l1 - m, e = l2 - m; beta' = -beta turns each eta power j
into a sign (-1)^j. The common prefactor is applied by the program.
Run by hand: python3 tools/semi_sto_closed.py"""
from math import comb
from collections import defaultdict

CASES = [(1, 0, 1, 0, 0), (1, 0, 2, 0, 0), (1, 0, 2, 1, 0), (2, 0, 2, 0, 0), (2, 0, 2, 1, 0),
         (2, 1, 2, 0, 0), (2, 1, 2, 1, 0), (2, 1, 2, 1, 1)]


def terms(n1, l1, n2, l2, m):
    a, b, c, e = n1 - l1, n2 - l2, l1 - m, l2 - m
    out = defaultdict(int)
    for k1 in range(a + 1):
        for k2 in range(b + 1):
            for k3 in range(c + 1):
                for k4 in range(e + 1):
                    for k5 in range(m + 1):
                        for k6 in range(m + 1):
                            sign = (-1) ** (k2 + k4 + k5 + k6 + m)
                            coef = comb(a, k1) * comb(b, k2) * comb(c, k3) * comb(e, k4) * comb(m, k5) * comb(m, k6)
                            i = a + b + k3 + k4 + 2 * k5 - k1 - k2
                            j = k1 + k2 + k3 + k4 + 2 * k6
                            out[(i, j)] += sign * coef * (-1) ** j
    return sorted((k, v) for k, v in out.items() if v != 0)


for case in CASES:
    body = ", ".join("{%d, %d, %d}" % (v, i, j) for (i, j), v in terms(*case))
    print("    {%d, %d, %d, %d, %d, {%s}}," % (*case, body))
