#!/usr/bin/python3
"""Reference Kohn-Sham gradients with an effective core potential from psi4
1.3.2 on ZAM's own basis numbers (the .gbs files of ecp_psi4_reference.py,
made from BASDIR/def2-svp.bas), for the DFT force tests of
test_ecp_dft_forc_run.cpp, whose bohr coordinates the decks keep
(symm=0 noor nocm).

psi4 has no analytic ECP gradient: its driver differentiates the energy
(five points). Grid 150 x 974 as the other DFT references; b3lyp is psi4's
(VWN in the RPA form, as the program's).

Writes ecp_psi4_dft_gradients.txt: per atom "case functional atom gx gy gz"
(dE/dR, hartree/bohr).

Run once from a scratch directory (psi4 leaves files in its working
directory):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
      <repository>/tests/driver/data/ecp_psi4_dft_gradients.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, psi4_session  # noqa: E402

ATOMS = [("h", 0.31, -0.22, 0.05), ("i", 0.41, 0.37, 3.05)]
# name, charge, multiplicity, functional, d_convergence. (psi4's open-shell
# HI+ blyp did not converge in 200 iterations on this grid, even at
# d_convergence 1e-6: the program's open-shell case is checked against
# differences of its own energies only.)
CASES = [("HI", 0, 1, "b3lyp", 1e-8), ("HI", 0, 1, "blyp", 1e-8)]


def main():
    psi4, basdir = psi4_session()
    with open(os.path.join(basdir, "zam_def2_svp.gbs"), "w") as f:
        f.write(gbs_text("def2-svp", ["h", "i"]))
    out = ["# psi4 1.3.2 Kohn-Sham gradients with the def2-SVP ECP of iodine (dE/dR, hartree/bohr), scf_type pk,",
           "# 150 x 974 grid, e_convergence 1e-10, d_convergence 1e-8, five-point differences of the energy;",
           "# made by tests/driver/data/ecp_psi4_dft_gradients.py",
           "# case functional atom gx gy gz"]
    for case, charge, mult, functional, dconv in CASES:
        psi4.core.clean()
        psi4.core.clean_options()
        text = "%d %d\n" % (charge, mult)
        text += "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in ATOMS)
        mol = psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")
        psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk",
                          "reference": "uks" if mult > 1 else "rks",
                          "e_convergence": 1e-10, "d_convergence": dconv, "guess": "sad", "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": 150, "dft_spherical_points": 974,
                          "dft_basis_tolerance": 1e-14, "points": 5})
        g = psi4.gradient(functional, molecule=mol, dertype=0).to_array()
        for k, row in enumerate(g):
            out.append(f"{case} {functional} {k + 1} {row[0]:.12f} {row[1]:.12f} {row[2]:.12f}")
        print(case, functional, g, file=sys.stderr, flush=True)
    with open(os.path.join(HERE, "ecp_psi4_dft_gradients.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
