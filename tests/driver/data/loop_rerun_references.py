#!/usr/bin/env python3
"""Independent numbers for the fresh runs of tests/driver/test_loop_results_run.cpp,
written to loop_rerun_references.txt beside this script ("key value" lines).

The water of those tests (bohr, C2v) is first put in the program's frame by
one run of the program (its geometry card orients the molecule; the Hessian
and the tensor are printed in that frame): its <job>.coord gives the
coordinates every reference below is computed at.

- numh_sto3g_<k>, numh_cation_sto3g_<k>: psi4 1.3.2 RHF (neutral) and UHF
  (cation, doublet) STO-3G Hessians by central differences of psi4's
  analytic gradients, each Cartesian coordinate moved by +-0.02 bohr (the
  numh step), symmetrised, lower triangle row by row (45 numbers, hartree/bohr^2).
- nump_sto3g_<k>: psi4 RHF/STO-3G polarizability by central differences of
  psi4's dipoles at fields +-0.005 a.u. (the nump field): XX XY YY XZ YZ ZZ.
  psi4 adds +lambda.mu to the Hamiltonian, the opposite sign of a physical
  field: alpha_ij = -(mu_i(+F e_j) - mu_i(-F e_j))/(2F).
- b3lyp_sto3g_energy: psi4 B3LYP/STO-3G (its VWN-RPA form, as the program's
  b3lyp), 150 radial x 974 angular points.
- am1_energy: MOPAC 22 (Debian's mopac) AM1 heat of formation (AM1 1SCF
  PRECISE), kcal/mol converted with 1 Eh = 627.5094740631 kcal/mol.
All psi4 runs: scf_type pk, e_convergence 1e-11, d_convergence 1e-10,
Cartesian functions (puream false), symmetry c1, no reorientation or shift.

Run from the build directory (it runs bin/zam):
    OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
        ../tests/driver/data/loop_rerun_references.py
Scratch lives under ./loop_rerun_references_scratch.
"""
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ZAM = os.path.abspath("bin/zam")
SCR = os.path.abspath("loop_rerun_references_scratch")
STEP = 0.02
FIELD = 0.005
HARTREE_KCAL = 627.5094740631

DECK = """geom=zam bohr
o 0.0 0.0 0.2216667
h 0.0 1.4309058 -0.8866667
h 0.0 -1.4309058 -0.8866667

basi=sto-3g
scf
stop
"""


def program_frame():
    os.makedirs(SCR, exist_ok=True)
    with open(os.path.join(SCR, "w.inp"), "w") as f:
        f.write(DECK)
    subprocess.run([ZAM, "w.inp"], cwd=SCR, check=True, capture_output=True)
    atoms = []
    with open(os.path.join(SCR, "w.coord")) as f:
        for line in f:
            p = line.split()
            if len(p) >= 4 and not line.startswith("$"):
                atoms.append((p[0], float(p[1]), float(p[2]), float(p[3])))
    return atoms


def psi4_numbers(atoms, out):
    import numpy as np
    import psi4

    psi4.set_num_threads(1)
    psi4.set_memory("500 MB")
    psi4.core.set_output_file(os.path.join(SCR, "psi4.out"), False)
    common = {"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
              "puream": False}

    def molecule(x, charge, multiplicity):
        lines = ["%s %.12f %.12f %.12f" % (atoms[k][0].capitalize(), x[3 * k], x[3 * k + 1], x[3 * k + 2])
                 for k in range(len(atoms))]
        return psi4.geometry("%d %d\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n" % (charge, multiplicity)
                             + "\n".join(lines))

    x0 = [c for a in atoms for c in a[1:]]
    n = len(x0)

    def hessian(charge, multiplicity, reference):
        rows = []
        for k in range(n):
            g = []
            for sign in (1, -1):
                x = list(x0)
                x[k] += sign * STEP
                psi4.core.clean_options()
                psi4.set_options(dict(common, reference=reference))
                g.append(np.asarray(psi4.gradient("scf", molecule=molecule(x, charge, multiplicity))).ravel())
                psi4.core.clean()
            rows.append((g[0] - g[1]) / (2 * STEP))
        h = np.array(rows)
        h = 0.5 * (h + h.T)
        return [h[i, j] for i in range(n) for j in range(i + 1)]

    for key, charge, multiplicity, reference in (("numh_sto3g", 0, 1, "rhf"), ("numh_cation_sto3g", 1, 2, "uhf")):
        for k, v in enumerate(hessian(charge, multiplicity, reference)):
            out.append("%s_%d %.10f" % (key, k, v))

    def dipole(field):
        psi4.core.clean_options()
        psi4.set_options(dict(common, reference="rhf", perturb_h=True, perturb_with="dipole",
                              perturb_dipole=field))
        psi4.energy("scf", molecule=molecule(x0, 0, 1))
        d = [psi4.variable("SCF DIPOLE " + c) / psi4.constants.dipmom_au2debye for c in "XYZ"]
        psi4.core.clean()
        return d

    alpha = [[0.0] * 3 for _ in range(3)]
    for j in range(3):
        e = [0.0, 0.0, 0.0]
        e[j] = FIELD
        plus = dipole(e)
        e[j] = -FIELD
        minus = dipole(e)
        for i in range(3):
            alpha[i][j] = -(plus[i] - minus[i]) / (2 * FIELD)
    packed = [alpha[0][0], alpha[0][1], alpha[1][1], alpha[0][2], alpha[1][2], alpha[2][2]]
    for k, v in enumerate(packed):
        out.append("nump_sto3g_%d %.8f" % (k, v))

    psi4.core.clean_options()
    psi4.set_options(dict(common, reference="rks", dft_radial_points=150, dft_spherical_points=974))
    out.append("b3lyp_sto3g_energy %.10f" % psi4.energy("b3lyp", molecule=molecule(x0, 0, 1)))
    psi4.core.clean()


def mopac_heat(atoms, out):
    bohr = 0.52917721067
    with open(os.path.join(SCR, "water_am1.mop"), "w") as deck:
        deck.write("AM1 1SCF PRECISE\nwater\n\n")
        for name, x, y, z in atoms:
            deck.write("%s %.10f 0 %.10f 0 %.10f 0\n" % (name.capitalize(), x * bohr, y * bohr, z * bohr))
    subprocess.run(["mopac", "water_am1.mop"], cwd=SCR, capture_output=True, check=True)
    text = open(os.path.join(SCR, "water_am1.out")).read()
    heat = float(re.search(r"FINAL HEAT OF FORMATION\s*=\s*(-?\d+\.\d+)\s*KCAL/MOL", text).group(1))
    out.append("am1_energy %.10f" % (heat / HARTREE_KCAL))


def main():
    atoms = program_frame()
    out = ["# made by loop_rerun_references.py: psi4 1.3.2 (central differences with the program's steps; "
           "B3LYP), MOPAC AM1; the water in the program's frame (bohr): " +
           "; ".join("%s %.10f %.10f %.10f" % a for a in atoms)]
    psi4_numbers(atoms, out)
    mopac_heat(atoms, out)
    with open(os.path.join(HERE, "loop_rerun_references.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
