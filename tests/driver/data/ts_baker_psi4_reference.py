# psi4 1.3.2's own transition-state search from the start of reaction 25 of
# Baker's transition-state set (H2C=NH <-> HC-NH2, RHF/3-21G; the set's
# Cartesians in bohr, as Bakken and Helgaker 2002 give Baker and Chan's 1996
# start), for tests/driver/test_ts_search_run.cpp: optking, opt_type ts,
# full_hess_every 0 (the analytic Hessian of the start, then its updates),
# gau_verytight, pk integrals.
# From this start the search does not end by itself: in redundant internals it
# stops after 9 steps, where the bend H-C-H(bridge) nears 180 degrees and a
# torsion through it loses its value; continued from there in Cartesians
# (a fresh analytic Hessian) it comes to the planar saddle and stays there
# to its 200th step, its largest force never below 1.7e-5 (gau_verytight
# asks 2e-6). The lines below record that, with the energy of its
# lowest-force step: the saddle of ts_search_psi4_reference.txt (psi4's
# energy and frequencies at the saddle, largest gradient 1.9e-6, within
# 1e-9 Eh), which the tests take as reference.
# Run from a scratch directory (PSI_SCRATCH and TMPDIR set to it):
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 ts_baker_psi4_reference.py > ts_baker_psi4_reference.txt
import psi4

psi4.set_num_threads(1)
psi4.set_memory("1 GB")
psi4.core.set_output_file("psi4_ts_baker.out", False)

mol = psi4.geometry("""
0 1
units bohr
symmetry c1
no_reorient
no_com
H  -1.5502016034   1.0481518658   1.5179225979
H   0.3563149954   1.0481518658  -2.1765524295
H   0.1539684632  -2.0963037316   0.1645151437
N   0.0000000000   0.0000000000   1.2546414423
C   1.0399181448   0.0000000000  -0.7605267545
""")
psi4.set_options({"basis": "3-21g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                  "g_convergence": "gau_verytight", "geom_maxiter": 200, "opt_type": "ts", "full_hess_every": 0})
print("# psi4 1.3.2 RHF/3-21G (scf_type pk), opt_type ts, full_hess_every 0, gau_verytight, from the set's "
      "start of reaction 25; made by ts_baker_psi4_reference.py")
for leg in ("redundant", "cartesian"):
    psi4.set_options({"opt_coordinates": leg})
    energies, forces = [], []
    try:
        energy, history = psi4.optimize("scf", molecule=mol, return_history=True)
        print("baker25_%s_converged_energy %.10f" % (leg, energy))
        break
    except psi4.OptimizationConvergenceError as failed:
        print("# %s: no convergence after %d steps, last energy %.10f"
              % (leg, failed.iteration, failed.wfn.energy()))
        mol = failed.wfn.molecule()
        psi4.core.clean()
with open("psi4_ts_baker.out") as out:
    steps = [line.split() for line in out if line.rstrip().endswith("~") and len(line.split()) == 8]
best = min((s for s in steps if s[0].isdigit()), key=lambda s: float(s[3]))
print("# Cartesian leg: lowest largest force %s at step %s" % (best[3], best[0]))
print("baker25_lowest_force_energy %s" % best[1])
