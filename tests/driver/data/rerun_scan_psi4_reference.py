# Reference numbers of the rerun tests of tests/driver/test_rerun_after_kill_run.cpp:
# RHF/3-21G energies of water optimised by psi4 1.3.2 optking with the bend
# H2-O1-H3 held (frozen_bend) at 100, 105 and 110 degrees, all else relaxed;
# g_convergence gau_verytight, pk integrals. Start of each optimisation: the
# decks' geometry (O 0 0 0.1173, H 0 +-0.7572 -0.4692 angstrom) with the bend
# set to the scan value at the deck's O-H length.
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 rerun_scan_psi4_reference.py
# which writes rerun_scan_psi4_reference.txt there.
import math
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_rerun_scan.out", False)

roh = math.hypot(0.7572, 0.1173 + 0.4692)

out = ["# RHF/3-21G energies (hartree) of water with the bend 2 1 3 held, psi4 1.3.2 optking,"
       " made by rerun_scan_psi4_reference.py in this folder"]
for bend in (100, 105, 110):
    half = math.radians(bend) / 2.0
    y, z = roh * math.sin(half), -roh * math.cos(half)
    mol = psi4.geometry("O 0 0 0\nH 0 %.10f %.10f\nH 0 %.10f %.10f\nsymmetry c1\nno_reorient\nno_com\n"
                        "units angstrom\n" % (y, z, -y, z))
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.set_options({"basis": "3-21g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                      "g_convergence": "gau_verytight", "geom_maxiter": 200, "frozen_bend": "2 1 3"})
    e = psi4.optimize("scf", molecule=mol)
    out.append("bend_%d %.10f" % (bend, e))
with open("rerun_scan_psi4_reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
