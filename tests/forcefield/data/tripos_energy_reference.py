#!/usr/bin/env python3
"""Independent evaluation of the Tripos energy for the force-field tests.

Written from the energy expression alone (vector geometry, not the law of
cosines the program uses): stretch 1/2 k (r - r0)^2, bend 1/2 K (theta -
theta0)^2 in degrees, torsion 1/2 V (1 + sign(p) cos(|p| phi)), out-of-plane
1/2 V d^2, van der Waals eps ((R/r)^12 - 2 (R/r)^6) with R the sum of the
single-precision radii of the two types. It reads the term lists of a dump
(ZAM_TRIPOS_DUMP=<file> forcefield_test_tripos_energy) and prints the
reference file:

    python3 tripos_energy_reference.py dump.txt > tripos_energy_reference.txt
"""
import math
import struct
import sys

# Radii by type 1..31 as the single-precision numbers of the table; type 32
# and type 0 have none.
RADII = [1.70, 1.70, 1.70, 1.70, 1.55, 1.55, 1.55, 1.52, 1.52, 1.80, 1.55, 1.80, 1.50, 1.85, 1.75, 1.47,
         1.98, 1.80, 1.55, 0.00, 1.20, 1.20, 1.20, 1.20, 1.20, 0.00, 1.20, 1.55, 1.70, 1.70, 1.55]
DEG = 180.0 / 3.14159265357979  # the truncated pi of the original code


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def radius(t):
    return single(RADII[t - 1]) if 1 <= t <= 31 else 0.0


def sub(a, b):
    return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def norm(a):
    return math.sqrt(dot(a, a))


def clamp(c):
    return max(-1.0, min(1.0, c))


def energy(case, cutoff=10.0):
    x, types = case["xyz"], case["types"]
    e = 0.0
    for i, j, bonded, r0, k in case["pairs"]:
        r = norm(sub(x[i], x[j]))
        if bonded:
            e += 0.5 * k * (r - r0) ** 2
        elif r <= cutoff:
            q = (radius(types[i]) + radius(types[j])) / r
            e += k * (q ** 12 - 2 * q ** 6)
    for a, c, b, t0, kt in case["bends"]:
        u, v = sub(x[a], x[c]), sub(x[b], x[c])
        theta = math.acos(clamp(dot(u, v) / (norm(u) * norm(v)))) * DEG
        e += 0.5 * kt * (theta - t0) ** 2
    for i, j, k, l, p, v in case["torsions"]:
        b1, b2, b3 = sub(x[j], x[i]), sub(x[k], x[j]), sub(x[l], x[k])
        n1, n2 = cross(b1, b2), cross(b2, b3)
        phi = math.acos(clamp(dot(n1, n2) / (norm(n1) * norm(n2))))
        e += 0.5 * v * (1 + math.copysign(1, p) * math.cos(abs(p) * phi))
    for c, a, b, d, v in case["oops"]:
        nv = cross(sub(x[b], x[a]), sub(x[d], x[a]))
        dist = dot(nv, sub(x[c], x[a])) / norm(nv)
        e += 0.5 * v * dist ** 2
    return e


def read(path):
    cases, case = [], None
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "case":
            case = {"name": " ".join(w[1:]), "xyz": [], "types": [], "pairs": [], "bends": [], "torsions": [], "oops": []}
        elif w[0] == "atom":
            case["types"].append(int(w[1]))
            case["xyz"].append([float(v) for v in w[2:5]])
        elif w[0] == "pair":
            case["pairs"].append((int(w[1]) - 1, int(w[2]) - 1, int(w[3]), float(w[4]), float(w[5])))
        elif w[0] == "bend":
            case["bends"].append((int(w[1]) - 1, int(w[2]) - 1, int(w[3]) - 1, float(w[4]), float(w[5])))
        elif w[0] == "torsion":
            case["torsions"].append(tuple(int(v) - 1 for v in w[1:5]) + (int(w[5]), float(w[6])))
        elif w[0] == "oop":
            case["oops"].append(tuple(int(v) - 1 for v in w[1:5]) + (float(w[5]),))
        elif w[0] == "end":
            cases.append(case)
    return cases


if __name__ == "__main__":
    print("# Tripos energies (kcal/mol) of the distorted test molecules, made by")
    print("# tripos_energy_reference.py from the term lists of ZAM_TRIPOS_DUMP")
    for case in read(sys.argv[1]):
        print("case %s %.15e" % (case["name"], energy(case)))
