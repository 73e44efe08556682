"""psi4's Kohn-Sham gradients for the DFT force tests.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 forc_psi4_dft_gradients.py

Runs psi4 1.3.2 (scf_type pk, e_convergence 1e-10, d_convergence 1e-8,
no symmetry or reorientation, the program's basis and bohr coordinates
from forc_<case>.coord and forc_<case>.basis) on a 150 x 974 grid, the
grid of the DFT energy references, and writes forc_psi4_dft_gradients.txt,
one line per atom "<case> <functional> <atom> <dE/dx> <dE/dy> <dE/dz>" (the
gradient, not the force). Functionals as in scf_psi4_reference.py: svwn is
Slater + VWN with the RPA fit, b3lyp takes the RPA form of VWN. Run it from
a scratch directory: psi4 writes files into its working directory.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scf_psi4_reference as ref  # noqa: E402

RUNS = [("water_631gs", 1, f) for f in ("svwn", "blyp", "b3lyp", "pbe")]
RUNS += [("oh_631gs", 2, f) for f in ("blyp", "b3lyp")]


def main():
    import numpy as np
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(2)
    psi4.set_output_file("/dev/null", False)
    lines = []
    for case, mult, functional in RUNS:
        mol, spherical = ref.molecule_and_basis(case, mult, "forc_%s.coord" % case, "forc_%s.basis" % case)
        psi4.set_options({"scf_type": "pk", "reference": "uks" if mult > 1 else "rks",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "puream": spherical,
                          "guess": "sad" if mult > 1 else "core", "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": 150,
                          "dft_spherical_points": 974, "dft_basis_tolerance": 1e-14})
        g = np.asarray(psi4.gradient(ref.DFT_NAMES[functional], molecule=mol))
        for atom, row in enumerate(g, 1):
            lines.append("%s %s %d %.12f %.12f %.12f" % (case, functional, atom, row[0], row[1], row[2]))
        print(case, functional, psi4.variable("CURRENT ENERGY"), flush=True)
        psi4.core.clean()
    with open(os.path.join(HERE, "forc_psi4_dft_gradients.txt"), "w") as f:
        f.write("# psi4 1.3.2 Kohn-Sham gradients (dE/dR, hartree/bohr), scf_type pk, 150 x 974 grid, "
                "e_convergence 1e-10, d_convergence 1e-8, basis and geometry from forc_<case>.coord/.basis "
                "(forc_psi4_dft_gradients.py)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
