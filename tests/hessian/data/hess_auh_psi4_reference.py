#!/usr/bin/python3
"""The bond-stretch curve of AuH/LANL2DZ (gold's ECP) from psi4 1.3.2 RHF
energies on ZAM's own basis numbers (the .gbs file of
tests/integrals/data/ecp_psi4_reference.py, made from BASDIR/lanl2dz.bas).

Au at the origin, H on the z axis at r = 2.88 bohr. Five-point differences
of E(r + k h), h = 0.01 bohr, give E'(r) and E''(r); the Cartesian Hessian
of a diatomic then has the blocks +-K with
K = E'' e_z e_z^T + (E'/r) (e_x e_x^T + e_y e_y^T).

Writes hess_auh_psi4_reference.txt: "r E' E''" (bohr, hartree/bohr,
hartree/bohr^2).

Run once from the repository root:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
      tests/hessian/data/hess_auh_psi4_reference.py
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, molecule, psi4_session  # noqa: E402

R = 2.88
H = 0.01


def main():
    psi4, basdir = psi4_session()
    with open(os.path.join(basdir, "zam_lanl2dz.gbs"), "w") as f:
        f.write(gbs_text("lanl2dz", ["au", "h"]))
    e = {}
    for k in (-2, -1, 0, 1, 2):
        psi4.core.clean()
        psi4.core.clean_options()
        mol = molecule(psi4, [("au", 0.0, 0.0, 0.0), ("h", 0.0, 0.0, R + k * H)])
        psi4.set_options({"basis": "zam_lanl2dz", "puream": False, "scf_type": "pk",
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "guess": "core"})
        e[k] = psi4.energy("scf", molecule=mol)
        print(k, repr(e[k]), file=sys.stderr)
    d1 = (e[-2] - 8.0 * e[-1] + 8.0 * e[1] - e[2]) / (12.0 * H)
    d2 = (-e[-2] + 16.0 * e[-1] - 30.0 * e[0] + 16.0 * e[1] - e[2]) / (12.0 * H * H)
    with open(os.path.join(HERE, "hess_auh_psi4_reference.txt"), "w") as f:
        f.write("# psi4 1.3.2 RHF/LANL2DZ AuH (scf_type pk, e_convergence 1e-12, d_convergence 1e-10),\n")
        f.write("# five-point differences of E(r), h = 0.01 bohr; made by tests/hessian/data/hess_auh_psi4_reference.py\n")
        f.write("# r E' E''\n")
        f.write(f"{R!r} {d1:.10f} {d2:.10f}\n")
    shutil.rmtree(os.path.dirname(basdir), ignore_errors=True)


if __name__ == "__main__":
    main()
