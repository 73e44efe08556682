# Reference numbers of the peroxide torsion scans of
# tests/driver/test_optint_run.cpp: RHF/6-31G* (Cartesian d functions)
# energies of H2O2 optimised by psi4 1.3.2 optking with the torsion H3-O1-O2-H4
# held (frozen_dihedral) at each scan value, all else relaxed;
# g_convergence gau_verytight, pk integrals.
# Start of each optimisation: the deck's geometry, O 0 0 +-0.7 and the two H
# atoms 0.95 angstrom from their O at the deck's O-O-H angle, turned about the
# O-O axis to the scan value.
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 peroxide_scan_psi4_reference.py
# which writes peroxide_scan_psi4_reference.txt there.
import math
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_peroxide_scan.out", False)

# The deck's hydrogen: (0.50268, 0.78905, 0.864966) beside O (0, 0, 0.7).
radial = math.hypot(0.50268, 0.78905)
height = 0.864966


def start(torsion):
    half = math.radians(torsion) / 2.0
    return [("O", (0.0, 0.0, 0.7)), ("O", (0.0, 0.0, -0.7)),
            ("H", (radial * math.cos(half), radial * math.sin(half), height)),
            ("H", (radial * math.cos(half), -radial * math.sin(half), -height))]


out = ["# RHF/6-31G* energies (hartree) of H2O2 with the torsion 3 1 2 4 held, psi4 1.3.2 optking,"
       " made by peroxide_scan_psi4_reference.py in this folder"]
for torsion in (0, 30, 60, 90, 120, 150, 180):
    text = "\n".join("%s %.10f %.10f %.10f" % (s, *r) for s, r in start(torsion))
    mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-11,
                      "d_convergence": 1e-10, "g_convergence": "gau_verytight", "geom_maxiter": 200,
                      "frozen_dihedral": "3 1 2 4"})
    e = psi4.optimize("scf", molecule=mol)
    out.append("torsion_%d %.10f" % (torsion, e))
# psi4 writes its own notes to the standard output: the numbers go to the file.
with open("peroxide_scan_psi4_reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
