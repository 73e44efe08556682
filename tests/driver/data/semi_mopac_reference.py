#!/usr/bin/env python3
"""Heats of formation and dipoles of small molecules from MOPAC 22.0.6
(Debian's mopac), one SCF at the geometry given (keywords <METHOD> 1SCF
PRECISE), written to semi_mopac_reference.txt: molecule, method, heat
(kcal/mol), dipole (debye, the "SUM" line). Run once in an empty folder:
    python3 semi_mopac_reference.py > semi_mopac_reference.txt
The molecules (angstrom) are those of the semi-empirical dipole test;
thiophene is at its MOPAC PM3 geometry (as in tests/scf/data/semi/mopac_nos.py)."""
import re
import subprocess

MOLECULES = {
    "nh3": [("N", 0, 0, 0.1173), ("H", 0, 0.9377, -0.2737), ("H", 0.8121, -0.4689, -0.2737),
            ("H", -0.8121, -0.4689, -0.2737)],
    "hcn": [("H", 0, 0, -1.066), ("C", 0, 0, 0), ("N", 0, 0, 1.156)],
    "sih3f": [("Si", 0, 0, 0), ("F", 0, 0, 1.60), ("H", 1.39, 0, -0.49), ("H", -0.695, 1.2038, -0.49),
              ("H", -0.695, -1.2038, -0.49)],
    "lih": [("Li", 0, 0, 0), ("H", 0, 0, 1.60)],
    "thiophene": [("S", -0.000000, 1.468967, 0.000000), ("C", -1.234400, 0.264213, 0.000000), ("C", -0.718143, -1.000239, -0.000000), ("C", 0.718143, -1.000239, -0.000000), ("C", 1.234401, 0.264213, -0.000000), ("H", -2.292987, 0.517648, 0.000000), ("H", -1.308031, -1.916859, -0.000000), ("H", 1.308031, -1.916858, 0.000000), ("H", 2.292986, 0.517648, 0.000000)],
}

print("# molecule method heat/kcal-per-mol dipole/debye (MOPAC 22.0.6, 1SCF PRECISE)")
for name, atoms in MOLECULES.items():
    for method in ("mndo", "pm3"):
        if name == "lih" and method == "mndo":
            continue  # MOPAC's MNDO lithium is another parameter set
        stem = f"{name}_{method}"
        with open(stem + ".mop", "w") as deck:
            deck.write(f"{method.upper()} 1SCF PRECISE\n{stem}\n\n")
            for element, x, y, z in atoms:
                deck.write(f"{element} {x} 0 {y} 0 {z} 0\n")
        subprocess.run(["mopac", stem + ".mop"], capture_output=True, check=True)
        text = open(stem + ".out").read()
        heat = re.search(r"FINAL HEAT OF FORMATION =\s+(-?[\d.]+)", text).group(1)
        dipole = re.findall(r"SUM\s+-?[\d.]+\s+-?[\d.]+\s+-?[\d.]+\s+(-?[\d.]+)", text)[-1]
        print(name, method, heat, dipole)
