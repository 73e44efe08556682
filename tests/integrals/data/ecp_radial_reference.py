#!/usr/bin/env python3
"""Reference values of the ECP radial functions, with mpmath at 40 digits.

Writes ecp_radial_reference.txt:
  q n l k alpha value      Q(n, l; k, alpha) = int_0^inf r^n exp(-alpha r^2)
                           i_l(k r) dr = k^l Gamma(A) / (2 alpha^A (2l+1)!!)
                           1F1(A; l + 3/2; k^2/(4 alpha)), A = (n+l+1)/2
  b l x value              exp(-x) i_l(x), i_l(x) = sqrt(pi/(2x)) I_(l+1/2)(x)

The Q cases take alpha = 1/4 and k = sqrt(x) for x at the switch points of
the series (exact squares, so that x is exact in double precision), just
below them, and at points of every regime up to x = 100; and a second
exponent for the scaling. Run by hand: python3 ecp_radial_reference.py
"""
import os

import mpmath

mpmath.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
SWITCH_ROOTS = [6, 6, 5.75, 5.75, 5.5, 5.25, 5.25, 5, 5, 4.75, 4.75, 4.5, 4.5, 4.25, 4.25, 4]


def q_value(n, l, k, alpha):
    k = mpmath.mpf(k)
    alpha = mpmath.mpf(alpha)
    a = mpmath.mpf(n + l + 1) / 2
    b = mpmath.mpf(l) + mpmath.mpf(3) / 2
    x = k * k / (4 * alpha)
    dfact = mpmath.fac2(2 * l + 1)
    return k ** l * mpmath.gamma(a) / (2 * alpha ** a * dfact) * mpmath.hyp1f1(a, b, x)


def bessel_value(l, x):
    x = mpmath.mpf(x)
    return mpmath.exp(-x) * mpmath.sqrt(mpmath.pi / (2 * x)) * mpmath.besseli(l + mpmath.mpf(1) / 2, x)


def main():
    lines = ["# mpmath 40-digit values; made by tests/integrals/data/ecp_radial_reference.py"]
    ns = list(range(0, 17)) + [20, 25, 30]
    for n in ns:
        root = SWITCH_ROOTS[min(n, 15)]
        ks = [0.0, 0.3, 1.5, 3.0, root - 1e-3, root, root + 0.5, 7.0, 10.0]
        for l in range(0, 17):
            for k in ks:
                lines.append(f"q {n} {l} {k!r} 0.25 {mpmath.nstr(q_value(n, l, k, 0.25), 20)}")
            for k, alpha in ((2.3, 1.7), (0.4, 0.013), (31.0, 3.1)):
                lines.append(f"q {n} {l} {k!r} {alpha!r} {mpmath.nstr(q_value(n, l, k, alpha), 20)}")
    for l in range(0, 21):
        for x in (1e-3, 0.7, 5.0, 10.99, 11.0, 11.01, 14.0, 30.0, 60.0, 120.0, 250.0):
            lines.append(f"b {l} {x!r} {mpmath.nstr(bessel_value(l, x), 20)}")
    with open(os.path.join(HERE, "ecp_radial_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
