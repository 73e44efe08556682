#!/usr/bin/env python3
"""Makes the MOPAC fixtures of the semi-empirical tests. The core-Hamiltonian
fixtures hcore_<molecule>_<method>.txt: runs
Debian's mopac (package mopac 22.0.6+dfsg-1+b1, MOPAC v22.0.6) once per
molecule and method with the keywords '<METHOD> 1SCF HCORE' on Cartesian
input and keeps its "ONE-ELECTRON MATRIX FROM HCORE" (eV, orbitals s, px,
py, pz per heavy atom, atoms in input order).

h2_heats.txt: the FINAL HEAT OF FORMATION (kcal/mol) of H2 at 0.74 angstrom
from '<METHOD> 1SCF' for PM3, AM1 and MNDO.

Each molecule is turned by a fixed rotation and shifted, so that no bond lies
along an axis. Run by hand from any directory:
    python3 tests/scf/data/semi/mopac_hcore.py tests/scf/data/semi
It works in a temporary directory and writes only the fixtures."""
import math
import os
import subprocess
import sys
import tempfile

MOLECULES = {
    "water": [("O", 0.0, 0.0, 0.1173), ("H", 0.0, 0.7572, -0.4692), ("H", 0.0, -0.7572, -0.4692)],
    "formaldehyde": [("C", 0.0, 0.0, -0.5297), ("O", 0.0, 0.0, 0.6763), ("H", 0.0, 0.9406, -1.1150),
                     ("H", 0.0, -0.9406, -1.1150)],
    "hcl": [("H", 0.0, 0.0, -1.2746), ("Cl", 0.0, 0.0, 0.0)],
    "ch3br": [("C", 0.0, 0.0, -1.4784), ("Br", 0.0, 0.0, 0.4546), ("H", 1.0338, 0.0, -1.8225),
              ("H", -0.5169, 0.8953, -1.8225), ("H", -0.5169, -0.8953, -1.8225)],
    "sih3i": [("Si", 0.0, 0.0, -1.7522), ("I", 0.0, 0.0, 0.6850), ("H", 1.3919, 0.0, -2.2353),
              ("H", -0.6960, 1.2055, -2.2353), ("H", -0.6960, -1.2055, -2.2353)],
}
Z = {"H": 1, "C": 6, "O": 8, "Si": 14, "Cl": 17, "Br": 35, "I": 53}
METHODS = ["PM3", "AM1", "MNDO"]


def rotation(a, b, c):
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    rz1 = [[ca, -sa, 0], [sa, ca, 0], [0, 0, 1]]
    ry = [[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]]
    rz2 = [[cc, -sc, 0], [sc, cc, 0], [0, 0, 1]]
    mul = lambda x, y: [[sum(x[i][k] * y[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return mul(rz2, mul(ry, rz1))


def placed(atoms):
    rot = rotation(0.37, 1.11, -0.83)
    shift = (0.25, -0.4, 0.15)
    out = []
    for sym, x, y, z in atoms:
        v = [sum(rot[i][k] * (x, y, z)[k] for k in range(3)) + shift[i] for i in range(3)]
        out.append((sym, *(round(c, 8) for c in v)))
    return out


def parse_hcore(text, n):
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if "ONE-ELECTRON MATRIX FROM HCORE" in l)
    h = {}
    i = start + 1
    col0 = 1
    while len(h) < n * (n + 1) // 2:
        line = lines[i]
        i += 1
        if line.strip().startswith("---") or not line.strip():
            continue
        if line[:11].strip() and line[11:].strip() and all(
                c in "0123456789.- " for c in line[11:]) and not line.startswith("       "):
            values = [float(line[k:k + 11]) for k in range(11, len(line.rstrip()), 11)]
            row = row_next
            for j, v in enumerate(values):
                h[(row, col0 + j)] = v
            row_next += 1
        else:  # column header of a block
            ncols = len(line.split()) // 3
            if h:
                col0 += last_ncols
            last_ncols = ncols
            row_next = col0
    return [[h[(r, c)] for c in range(1, r + 1)] for r in range(1, n + 1)]


def main():
    outdir = os.path.abspath(sys.argv[1])
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "mopac"], capture_output=True,
                             text=True).stdout.strip()
    with tempfile.TemporaryDirectory() as work:
        for name, atoms in MOLECULES.items():
            geo = placed(atoms)
            n = sum(1 if s == "H" else 4 for s, *_ in geo)
            for method in METHODS:
                keys = "%s 1SCF HCORE" % method
                deck = os.path.join(work, "%s_%s.mop" % (name, method.lower()))
                with open(deck, "w") as f:
                    f.write(keys + "\n%s\n\n" % name)
                    for s, x, y, z in geo:
                        f.write("%-2s %14.8f 1 %14.8f 1 %14.8f 1\n" % (s, x, y, z))
                subprocess.run(["mopac", deck], cwd=work, capture_output=True, check=True)
                text = open(deck[:-4] + ".out").read()
                rows = parse_hcore(text, n)
                with open(os.path.join(outdir, "hcore_%s_%s.txt" % (name, method.lower())), "w") as out:
                    out.write("# Debian mopac %s (MOPAC v22.0.6): 'mopac %s_%s.mop' with keywords '%s', "
                              "Cartesian input; its ONE-ELECTRON MATRIX FROM HCORE (eV), made by mopac_hcore.py\n"
                              % (version, name, method.lower(), keys))
                    out.write("%s %d %d\n" % (method.lower(), len(geo), n))
                    for s, x, y, z in geo:
                        out.write("%d %.8f %.8f %.8f\n" % (Z[s], x, y, z))
                    for r in rows:
                        out.write(" ".join("%.6f" % v for v in r) + "\n")
        heats = []
        for method in METHODS:
            deck = os.path.join(work, "h2_%s.mop" % method.lower())
            with open(deck, "w") as f:
                f.write("%s 1SCF\nh2\n\nH 0.0 1 0.0 1 0.0 1\nH 0.0 1 0.0 1 0.74 1\n" % method)
            subprocess.run(["mopac", deck], cwd=work, capture_output=True, check=True)
            text = open(deck[:-4] + ".out").read()
            line = next(l for l in text.splitlines() if "FINAL HEAT OF FORMATION" in l)
            heats.append((method.lower(), float(line.split("=")[1].split()[0])))
        with open(os.path.join(outdir, "h2_heats.txt"), "w") as out:
            out.write("# Debian mopac %s (MOPAC v22.0.6): 'mopac h2_<method>.mop' with keywords '<METHOD> 1SCF', "
                      "H2 at 0.74 angstrom; FINAL HEAT OF FORMATION (kcal/mol), made by mopac_hcore.py\n" % version)
            for method, value in heats:
                out.write("%s %.5f\n" % (method, value))


if __name__ == "__main__":
    main()
