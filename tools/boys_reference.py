#!/usr/bin/env python3
"""Writes tests/integrals/data/boys_reference.txt: the unscaled Boys function
F_m(T) = int_0^1 t^(2m) exp(-T t^2) dt for m = 0..24 at a fixed set of
arguments, evaluated with mpmath at 50 significant digits from the exact value
of each double argument.  Run once; the output is committed."""
import math
import random
import sys

import mpmath as mp

mp.mp.dps = 50
MMAX = 24


def boys(m, t):
    t = mp.mpf(t)
    if t == 0:
        return mp.mpf(1) / (2 * m + 1)
    a = m + mp.mpf(1) / 2
    return mp.gammainc(a, 0, t) / (2 * t ** a)


def arguments():
    values = {0.0, 1e-300, 1e-12, 1e-9, 1e-7, 3e-7, 1e-6, 1e-4, 0.001, 0.005,
              0.01, 0.015, 0.5, 2.5, 4.995, 5.01, 7.777, 29.99, 29.999, 30.01,
              30.5, 43.99, 44.0, 44.5, 45.0, 50.0, 60.0, 72.5, 85.0, 99.9, 100.0,
              110.0, 130.0, 150.0, 175.0, 200.0, 300.0, 1000.0}
    # Interpolation-table edges and the switch points of the root routines,
    # each with its two neighbouring doubles.
    for edge in (3e-7, 1, 3, 5, 10, 15, 20, 25, 30, 33, 35, 40, 44, 45, 47, 53, 59):
        edge = float(edge)
        values.update({edge, math.nextafter(edge, 0.0), math.nextafter(edge, math.inf)})
    rng = random.Random(20240611)
    values.update(rng.uniform(0.0, 5.0) for _ in range(20))
    values.update(rng.uniform(5.0, 45.0) for _ in range(30))
    values.update(rng.uniform(45.0, 100.0) for _ in range(15))
    values.update(rng.uniform(100.0, 200.0) for _ in range(10))
    return sorted(values)


def main():
    out = sys.stdout
    out.write("# Unscaled Boys function F_m(T), m = 0..24, one argument per line.\n")
    out.write("# Made by tools/boys_reference.py: mpmath 50 digits, "
              "F_m(T) = gammainc(m+1/2, 0, T) / (2 T^(m+1/2)).\n")
    for t in arguments():
        fields = [repr(t)] + [mp.nstr(boys(m, t), 20, min_fixed=1, max_fixed=0)
                              for m in range(MMAX + 1)]
        out.write(" ".join(fields) + "\n")


if __name__ == "__main__":
    main()
