#!/usr/bin/python3
"""Reference RHF gradients with effective core potentials from psi4 1.3.2 on
ZAM's own basis numbers (the .gbs files of ecp_psi4_reference.py, made from
BASDIR/<name>.bas), for the molecules of test_ecp_run.cpp, whose bohr
coordinates the decks keep (symm=0 noor nocm).

Writes ecp_psi4_gradients.txt: per atom "case atom gx gy gz" (hartree/bohr).

Run once from the repository root:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
      tests/driver/data/ecp_psi4_gradients.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, molecule, psi4_session  # noqa: E402

# name, library, atoms (symbol, x, y, z in bohr)
CASES = [
    ("HI", "def2-svp", [("h", 0.31, -0.22, 0.05), ("i", 0.41, 0.37, 3.05)]),
    ("AuH", "lanl2dz", [("au", 0.1, 0.2, -0.1), ("h", 0.3, -0.2, 2.88)]),
]


def main():
    psi4, basdir = psi4_session()
    out = ["# psi4 1.3.2 RHF gradients (scf_type pk, e_convergence 1e-12, d_convergence 1e-10, guess core)",
           "# on the numbers of BASDIR/*.bas; made by tests/driver/data/ecp_psi4_gradients.py",
           "# case atom gx gy gz"]
    for case, library, atoms in CASES:
        tag = "zam_" + library.replace("-", "_")
        with open(os.path.join(basdir, tag + ".gbs"), "w") as f:
            f.write(gbs_text(library, sorted({a[0] for a in atoms})))
        psi4.core.clean()
        psi4.core.clean_options()
        mol = molecule(psi4, atoms)
        psi4.set_options({"basis": tag, "puream": library != "lanl2dz", "scf_type": "pk",
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "guess": "core",
                          "points": 5})
        g = psi4.gradient("scf", molecule=mol).to_array()
        for k, row in enumerate(g):
            out.append(f"{case} {k + 1} {row[0]:.12f} {row[1]:.12f} {row[2]:.12f}")
        print(case, g, file=sys.stderr)
    with open(os.path.join(HERE, "ecp_psi4_gradients.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
