#!/usr/bin/python3
"""Reference energies of the SCF convergence tests (test_scf_convergence.cpp)
from psi4 1.3.2: open-shell Kohn-Sham HBr+ and HI+ (2Pi, b3lyp, def2-SVP
from BASDIR/def2-svp.bas, iodine with its ECP), and the Hartree-Fock ground
state of HOCl in psi4's own 6-31G* (Cartesian d) reached from psi4's core
start, and RHF propane in def2-SVP of BASDIR (C1, the geometry of the test
of the incremental builds' noise floor).

psi4 runs the cations in C2v with the bond on z, so that the pi hole sits in one
irreducible representation: in C1 its UKS iterations on these cations wander
along the rotation of the hole between the two pi orbitals, a direction that
only the grid tells apart, and do not converge (HI+ blyp, 200 iterations,
d_convergence 1e-6). 150 x 974 grid, scf_type pk, e_convergence 1e-10,
d_convergence 1e-8, spherical d.

Writes scf_convergence_psi4_energies.txt: "case energy".

Run once (psi4 leaves files in its working directory; TMPDIR names where its
scratch directory goes):
  TMPDIR=<build>/psi4 OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 <repository>/tests/driver/data/scf_convergence_psi4_reference.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, psi4_session  # noqa: E402

# name, atoms (symbol, z in angstrom; both on the z axis)
CASES = [("HBr+", [("h", 0.0), ("br", 1.42)]), ("HI+", [("h", 0.0), ("i", 1.61)])]

# angstrom, as in test_scf_convergence.cpp
PROPANE = [("C", 0.0, -0.44168, 0.0), ("C", 1.24923, 0.44168, 0.0), ("C", 2.498461, -0.44168, 0.0),
           ("H", 0.0, -1.070768, 0.890139), ("H", 0.0, -1.070768, -0.890139), ("H", 1.24923, 1.070768, 0.890139),
           ("H", 1.24923, 1.070768, -0.890139), ("H", 2.498461, -1.070768, 0.890139),
           ("H", 2.498461, -1.070768, -0.890139), ("H", -1.027479, -0.07783, 0.0), ("H", 3.52594, -0.07783, 0.0)]


def main():
    psi4, basdir = psi4_session()
    with open(os.path.join(basdir, "zam_def2_svp.gbs"), "w") as f:
        f.write(gbs_text("def2-svp", ["h", "c", "br", "i"]))
    out = ["# psi4 1.3.2 UKS b3lyp (VWN in the RPA form, as the program's) energies, def2-SVP of BASDIR,",
           "# C2v, 150 x 974 grid, scf_type pk, e_convergence 1e-10, d_convergence 1e-8; HOCl: RHF 6-31G*",
           "# (Cartesian d), guess core, e_convergence 1e-11, d_convergence 1e-9; propane: RHF def2-SVP of",
           "# BASDIR, C1, e_convergence 1e-11, d_convergence 1e-9;",
           "# made by tests/driver/data/scf_convergence_psi4_reference.py",
           "# case energy"]
    for case, atoms in CASES:
        psi4.core.clean()
        psi4.core.clean_options()
        text = "1 2\n" + "\n".join(f"{s.capitalize()} 0.0 0.0 {z!r}" for s, z in atoms)
        mol = psi4.geometry(text + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c2v\n")
        psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk", "reference": "uks",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "guess": "sad", "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": 150, "dft_spherical_points": 974,
                          "dft_basis_tolerance": 1e-14})
        e = psi4.energy("b3lyp", molecule=mol)
        out.append(f"{case} {e:.10f}")
        print(case, e, file=sys.stderr, flush=True)
    psi4.core.clean()
    psi4.core.clean_options()
    mol = psi4.geometry("0 1\nO 0.0 0.0 0.0\nH 0.967 0.0 0.0\nCl -0.39 1.63 0.12\n"
                        "units angstrom\nsymmetry c1\n")
    psi4.set_options({"basis": "6-31G*", "puream": False, "scf_type": "pk", "reference": "rhf",
                      "e_convergence": 1e-11, "d_convergence": 1e-9, "guess": "core", "maxiter": 100,
                      "ints_tolerance": 1e-14})
    e = psi4.energy("scf", molecule=mol)
    out.append(f"HOCl {e:.10f}")
    print("HOCl", e, file=sys.stderr, flush=True)
    psi4.core.clean()
    psi4.core.clean_options()
    mol = psi4.geometry("0 1\n" + "\n".join(f"{s} {x!r} {y!r} {z!r}" for s, x, y, z in PROPANE)
                        + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk", "reference": "rhf",
                      "e_convergence": 1e-11, "d_convergence": 1e-9, "maxiter": 100, "ints_tolerance": 1e-14})
    e = psi4.energy("scf", molecule=mol)
    out.append(f"propane {e:.10f}")
    print("propane", e, file=sys.stderr, flush=True)
    with open(os.path.join(HERE, "scf_convergence_psi4_energies.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
