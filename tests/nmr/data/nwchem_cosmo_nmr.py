#!/usr/bin/python3
"""GIAO shieldings (Hartree-Fock) of water in vacuum and in a COSMO solvent
from NWChem 7.0.2 (Debian), for the solvent shift test of
test_shielding_run.cpp: 6-31G* (Cartesian d), the water geometry of the
nmr tests (Angstrom, noautoz nocenter noautosym), scf thresh 1e-10,
cphf:thresh 1e-8; the solvent run with COSMO in its Klamt-Schuurmann form
(do_cosmo_ks, screen ks), dielec 78.39, rsolv 1.3, the program's radii
(O 1.72, H 1.30 angstrom), ificos 1, minbem 3, maxbem 4, as in
tests/cosmo/data/cosmo_nwchem_reference.py.

Run once from the repository root:
  python3 tests/nmr/data/nwchem_cosmo_nmr.py build/nwchem_cosmo_nmr
Writes nwchem_cosmo_nmr.txt: "atom vacuum-isotropic solvent-isotropic" (ppm).
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ATOMS = [("O", 0.0, 0.0, 0.117790), ("H", 0.0, 0.755453, -0.471161), ("H", 0.0, -0.755453, -0.471161)]
RADII = {"O": 1.72, "H": 1.30}
COSMO = """cosmo
  do_cosmo_ks
  screen ks
  dielec 78.39
  rsolv 1.3
  ificos 1
  minbem 3
  maxbem 4
  radius
{radii}
end
"""


def deck(name, solvent):
    geometry = "\n".join("  %s %.6f %.6f %.6f" % a for a in ATOMS)
    radii = "\n".join("    %.2f" % RADII[a[0]] for a in ATOMS)
    return f"""start {name}
geometry units angstrom noautoz nocenter noautosym
{geometry}
end
basis cartesian
  * library 6-31G*
end
{COSMO.format(radii=radii) if solvent else ""}scf
  thresh 1e-10
  maxiter 200
end
set cphf:thresh 1.0d-8
property
  shielding
end
task scf property
"""


def isotropic(out):
    return [float(re.search(r"isotropic\s*=\s*(\S+)", b).group(1)) for b in out.split("Atom:")[1:1 + len(ATOMS)]]


def main():
    work = os.path.abspath(sys.argv[1])
    runs = {}
    for solvent in (False, True):
        name = "solvent" if solvent else "vacuum"
        d = os.path.join(work, name)
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "nw.nw"), "w").write(deck(name, solvent))
        out = subprocess.run(["nwchem", "nw.nw"], cwd=d, capture_output=True, text=True,
                             env=dict(os.environ, OMP_NUM_THREADS="1")).stdout
        open(os.path.join(d, "nw.out"), "w").write(out)
        runs[name] = isotropic(out)
        print(name, runs[name], file=sys.stderr)
    lines = ["# NWChem 7.0.2 GIAO HF/6-31G* (Cartesian d) isotropic shieldings of water (ppm), in vacuum and with",
             "# COSMO (do_cosmo_ks, screen ks, dielec 78.39, rsolv 1.3, radii O 1.72 H 1.30, ificos 1, minbem 3,",
             "# maxbem 4); made by tests/nmr/data/nwchem_cosmo_nmr.py",
             "# atom vacuum solvent"]
    for k in range(len(ATOMS)):
        lines.append("%d %.4f %.4f" % (k + 1, runs["vacuum"][k], runs["solvent"][k]))
    open(os.path.join(HERE, "nwchem_cosmo_nmr.txt"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
