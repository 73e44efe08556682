#!/usr/bin/python3
"""Solvation energies of NWChem 7.0.2 (Debian) for the COSMO comparison of
test_cosmo_scf_run.cpp: RHF/6-31G*, its COSMO run switched to the
Klamt-Schuurmann form (do_cosmo_ks, screen ks), dielec 78.39, rsolv 1.3,
the program's radii (C 2.00, O 1.72, F 1.72, H 1.30 angstrom), ificos 1,
minbem 3, maxbem 4. The models still differ (tessellation, self-term, charge
scaling, no closure, no outlying charges), so the test allows 5%.

Run once from the repository root:
  python3 tests/cosmo/data/cosmo_nwchem_reference.py build/nwchem
Writes cosmo_nwchem_reference.txt: "<case> <solvation energy in hartree>".
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RADII = {"C": 2.00, "O": 1.72, "F": 1.72, "H": 1.30}
CASES = [
    ("water", 0, [("O", 0.0, 0.0, 0.1173), ("H", 0.0, 0.7572, -0.4692), ("H", 0.0, -0.7572, -0.4692)]),
    ("formaldehyde", 0, [("C", 0.0, 0.0, -0.5296), ("O", 0.0, 0.0, 0.6724), ("H", 0.0, 0.9357, -1.1101),
                         ("H", 0.0, -0.9357, -1.1101)]),
    ("fluoride", -1, [("F", 0.0, 0.0, 0.0)]),
]


def deck(name, charge, atoms, ificos):
    geometry = "\n".join("  %s %.6f %.6f %.6f" % a for a in atoms)
    radii = "\n".join("    %.2f" % RADII[a[0]] for a in atoms)
    return f"""start {name}
charge {charge}
geometry units angstrom noautoz nocenter noautosym
{geometry}
end
basis
  * library 6-31G*
end
cosmo
  do_cosmo_ks
  screen ks
  dielec 78.39
  rsolv 1.3
  ificos {ificos}
  minbem 3
  maxbem 4
  radius
{radii}
end
scf
  thresh 1e-8
end
task scf energy
"""


def main():
    work = os.path.abspath(sys.argv[1])
    os.makedirs(work, exist_ok=True)
    out = ["# NWChem 7.0.2 COSMO (do_cosmo_ks, screen ks, dielec 78.39, rsolv 1.3, program radii, minbem 3,",
           "# maxbem 4) solvation energies, RHF/6-31G*; made by tests/cosmo/data/cosmo_nwchem_reference.py",
           "# case ificos solvation-energy(hartree)"]
    for name, charge, atoms in CASES:
        for ificos in (1, 0):
            d = os.path.join(work, "%s_%d" % (name, ificos))
            os.makedirs(d, exist_ok=True)
            open(os.path.join(d, "nw.nw"), "w").write(deck(name, charge, atoms, ificos))
            log = subprocess.run(["nwchem", "nw.nw"], cwd=d, capture_output=True, text=True,
                                 env=dict(os.environ, OMP_NUM_THREADS="1")).stdout
            open(os.path.join(d, "nw.out"), "w").write(log)
            gas = float(re.search(r"gas phase energy\s*=\s*(\S+)", log).group(1))
            sol = float(re.search(r"sol phase energy\s*=\s*(\S+)", log).group(1))
            out.append("%s %d %.10f" % (name, ificos, sol - gas))
            print(name, ificos, sol - gas, file=sys.stderr)
    open(os.path.join(HERE, "cosmo_nwchem_reference.txt"), "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
