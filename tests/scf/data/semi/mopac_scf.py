#!/usr/bin/env python3
"""Makes mopac_scf.txt, the MOPAC reference of the semi-empirical SCF tests:
heat of formation (kcal/mol), dipole (Debye) and Cartesian gradient
(kcal/mol/angstrom, MOPAC's sign: +dE/dx) of each molecule under PM3, AM1
and MNDO, and oldfpc.txt, the heats of water and methane under PM3 with
MOPAC's OLDFPC constants.

Runs Debian's mopac (package mopac 22.0.6+dfsg-1+b1, MOPAC v22.0.6) once per
molecule and method with the keywords
    <METHOD> 1SCF GRADIENTS PRECISE NOMM THREADS=1 AUX
plus UHF (and TRIPLET) for open shells and CHARGE= for ions, on Cartesian
input. The heat comes from "FINAL HEAT OF FORMATION", the gradient from
"FINAL  POINT  AND  DERIVATIVES", the dipole from DIP_VEC and DIPOLE of the
.aux file. Run by hand from any directory:
    python3 tests/scf/data/semi/mopac_scf.py tests/scf/data/semi
It works in a temporary directory and writes only the fixtures."""
import math
import os
import re
import subprocess
import sys
import tempfile

SYMBOLS = {"H": 1, "Li": 3, "Be": 4, "B": 5, "C": 6, "N": 7, "O": 8, "F": 9, "Mg": 12, "Al": 13, "Si": 14,
           "P": 15, "S": 16, "Cl": 17, "Zn": 30, "Ga": 31, "Ge": 32, "As": 33, "Se": 34, "Br": 35, "Cd": 48,
           "In": 49, "Sn": 50, "Sb": 51, "Te": 52, "I": 53}


def tetra(centre, ligand, d):
    c = d / math.sqrt(3.0)
    return [(centre, 0.0, 0.0, 0.0)] + [(ligand, sx * c, sy * c, sz * c)
                                        for sx, sy, sz in ((1, 1, 1), (-1, -1, 1), (-1, 1, -1), (1, -1, -1))]


def trigonal(centre, ligand, d, height=0.0):
    """A planar (height 0) or pyramidal XH3 with bond length d."""
    r = math.sqrt(d * d - height * height)
    atoms = [(centre, 0.0, 0.0, 0.0)]
    for k in range(3):
        a = 2.0 * math.pi * k / 3.0
        atoms.append((ligand, r * math.cos(a), r * math.sin(a), -height))
    return atoms


def bent(centre, ligand, d, angle):
    h = math.radians(angle) / 2.0
    return [(centre, 0.0, 0.0, 0.0), (ligand, 0.0, d * math.sin(h), d * math.cos(h)),
            (ligand, 0.0, -d * math.sin(h), d * math.cos(h))]


def linear3(centre, ligand, d):
    return [(centre, 0.0, 0.0, 0.0), (ligand, 0.0, 0.0, d), (ligand, 0.0, 0.0, -d)]


def benzene():
    atoms = []
    for k in range(6):
        a = math.pi * k / 3.0
        atoms.append(("C", 1.397 * math.cos(a), 1.397 * math.sin(a), 0.0))
    for k in range(6):
        a = math.pi * k / 3.0
        atoms.append(("H", 2.481 * math.cos(a), 2.481 * math.sin(a), 0.0))
    return atoms


# name, charge, multiplicity, atoms, methods
NDDO = ("pm3", "am1", "mndo")
PM3 = ("pm3",)
PM3_MNDO = ("pm3", "mndo")
MOLECULES = [
    ("water", 0, 1, [("O", 0.0, 0.0, 0.0), ("H", 0.0, 0.757, 0.587), ("H", 0.0, -0.757, 0.587)], NDDO),
    ("methane", 0, 1, tetra("C", "H", 1.09), NDDO),
    ("benzene", 0, 1, benzene(), NDDO),
    ("ammonia", 0, 1, trigonal("N", "H", 1.012, 0.38), NDDO),
    ("hf", 0, 1, [("H", 0.0, 0.0, 0.0), ("F", 0.1, 0.2, 0.89)], NDDO),
    ("formaldehyde", 0, 1, [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.21), ("H", 0.0, 0.94, -0.58),
                            ("H", 0.0, -0.94, -0.58)], NDDO),
    ("hcn", 0, 1, [("H", 0.0, 0.0, -1.066), ("C", 0.0, 0.0, 0.0), ("N", 0.0, 0.0, 1.156)], NDDO),
    ("co2", 0, 1, linear3("C", "O", 1.16), NDDO),
    ("bh3", 0, 1, trigonal("B", "H", 1.19), NDDO),
    ("silane", 0, 1, tetra("Si", "H", 1.48), NDDO),
    ("phosphine", 0, 1, trigonal("P", "H", 1.42, 0.77), NDDO),
    ("h2s", 0, 1, bent("S", "H", 1.336, 92.1), NDDO),
    ("hcl", 0, 1, [("H", 0.0, 0.0, 0.0), ("Cl", 0.3, -0.2, 1.22)], NDDO),
    ("cf4", 0, 1, tetra("C", "F", 1.32), NDDO),
    ("br2", 0, 1, [("Br", 0.0, 0.0, 0.0), ("Br", 0.0, 0.0, 2.28)], NDDO),
    ("ch3i", 0, 1, [("C", 0.0, 0.0, 0.0), ("I", 0.0, 0.0, 2.14), ("H", 1.03, 0.0, -0.36),
                    ("H", -0.515, 0.892, -0.36), ("H", -0.515, -0.892, -0.36)], NDDO),
    ("zncl2", 0, 1, linear3("Zn", "Cl", 2.07), NDDO),
    ("ammonium", 1, 1, tetra("N", "H", 1.03), NDDO),
    ("methyl", 0, 2, trigonal("C", "H", 1.079), NDDO),
    ("oxygen", 0, 3, [("O", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.21)], NDDO),
    ("hydroxide", -1, 1, [("O", 0.0, 0.0, 0.0), ("H", 0.0, 0.0, 0.97)], NDDO),
    ("alh3", 0, 1, trigonal("Al", "H", 1.58), NDDO),
    ("germane", 0, 1, tetra("Ge", "H", 1.53), NDDO),
    ("snh4", 0, 1, tetra("Sn", "H", 1.70), NDDO),
    ("beh2", 0, 1, linear3("Be", "H", 1.33), PM3_MNDO),
    ("lih", 0, 1, [("Li", 0.0, 0.0, 0.0), ("H", 0.0, 0.0, 1.60)], PM3),
    ("mgh2", 0, 1, linear3("Mg", "H", 1.70), PM3),
    ("gah3", 0, 1, trigonal("Ga", "H", 1.55), PM3),
    ("arsine", 0, 1, trigonal("As", "H", 1.52, 0.85), PM3),
    ("h2se", 0, 1, bent("Se", "H", 1.46, 91.0), PM3),
    ("cdh2", 0, 1, linear3("Cd", "H", 1.68), PM3),
    ("inh3", 0, 1, trigonal("In", "H", 1.70), PM3),
    ("stibine", 0, 1, trigonal("Sb", "H", 1.70, 0.95), PM3),
    ("h2te", 0, 1, bent("Te", "H", 1.65, 90.0), PM3),
]

OLDFPC = [("water", "pm3"), ("methane", "pm3")]


def run(workdir, tag, keywords, atoms):
    path = os.path.join(workdir, tag + ".mop")
    with open(path, "w") as f:
        f.write(keywords + "\n" + tag + "\n\n")
        for s, x, y, z in atoms:
            f.write(f"{s:2s} {x:.10f} 1 {y:.10f} 1 {z:.10f} 1\n")
    subprocess.run(["mopac", path], cwd=workdir, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = open(os.path.join(workdir, tag + ".out")).read()
    aux = open(os.path.join(workdir, tag + ".aux")).read()
    heat = float(re.search(r"FINAL HEAT OF FORMATION =\s*(\S+)", out).group(1))
    block = out.split("FINAL  POINT  AND  DERIVATIVES")[1]
    grad = [float(m.group(1)) for m in re.finditer(r"CARTESIAN [XYZ]\s+\S+\s+(\S+)\s+KCAL", block)]
    vec = [float(v.replace("D", "E")) for v in re.search(r"DIP_VEC:DEBYE\[3\]=\s*(\S+)\s+(\S+)\s+(\S+)",
                                                         aux).groups()]
    total = float(re.search(r"DIPOLE:DEBYE=(\S+)", aux).group(1).replace("D", "E"))
    assert len(grad) == 3 * len(atoms), tag
    return heat, vec, total, grad


def keywords(method, charge, mult, extra=""):
    words = [method.upper(), "1SCF GRADIENTS PRECISE NOMM THREADS=1 AUX"]
    if mult > 1:
        words.append("UHF")
    if mult == 3:
        words.append("TRIPLET")
    if charge:
        words.append(f"CHARGE={charge}")
    if extra:
        words.append(extra)
    return " ".join(words)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "."
    lines = ["# Debian mopac 22.0.6+dfsg-1+b1 (MOPAC v22.0.6), '<METHOD> 1SCF GRADIENTS PRECISE NOMM THREADS=1 AUX'"
             " (+UHF, TRIPLET, CHARGE=), Cartesian input; made by mopac_scf.py. Per entry: method name charge"
             " multiplicity natoms / Z x y z (angstrom) per atom / heat (kcal/mol) / dipole x y z total (Debye)"
             " / gradient +dE/dx (kcal/mol/angstrom) per atom"]
    with tempfile.TemporaryDirectory() as work:
        for name, charge, mult, atoms, methods in MOLECULES:
            for method in methods:
                heat, vec, total, grad = run(work, f"{name}_{method}", keywords(method, charge, mult), atoms)
                lines.append(f"{method} {name} {charge} {mult} {len(atoms)}")
                for s, x, y, z in atoms:
                    lines.append(f"{SYMBOLS[s]} {x:.10f} {y:.10f} {z:.10f}")
                lines.append(f"{heat:.5f}")
                lines.append(" ".join(f"{v:.5f}" for v in vec) + f" {total:.5f}")
                for k in range(len(atoms)):
                    lines.append(" ".join(f"{g:.6f}" for g in grad[3 * k:3 * k + 3]))
        old = ["# Debian mopac 22.0.6 as above with OLDFPC added (eV 27.21 but older bohr and kcal/eV);"
               " made by mopac_scf.py. Per line: method name heat (kcal/mol)"]
        for name, method in OLDFPC:
            entry = next(m for m in MOLECULES if m[0] == name)
            heat, _, _, _ = run(work, f"{name}_{method}_old", keywords(method, entry[1], entry[2], "OLDFPC"),
                                entry[3])
            old.append(f"{method} {name} {heat:.5f}")
    with open(os.path.join(target, "mopac_scf.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(target, "mopac_oldfpc.txt"), "w") as f:
        f.write("\n".join(old) + "\n")


if __name__ == "__main__":
    main()
