# Reference minimum of the turned-frame restart tests
# (tests/driver/test_opt_restart_run.cpp): the RHF/STO-3G minimum energy of
# water from psi4 1.3.2 optking, started from the decks' geometry.
# Run from a scratch directory:
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 restart_psi4_reference.py > restart_psi4_energy.txt   (stdout lines other than "#" and the value dropped)
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_restart.out", False)
mol = psi4.geometry("""
O 0.0 0.0 0.1
H 0.0 0.75 -0.5
H 0.1 -0.8 -0.45
symmetry c1
units angstrom
""")
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                  "g_convergence": "gau_verytight", "geom_maxiter": 200})
e = psi4.optimize("scf", molecule=mol)
print("# psi4 1.3.2 optking, RHF/STO-3G, gau_verytight")
print("water_sto3g_minimum %.10f" % e)
