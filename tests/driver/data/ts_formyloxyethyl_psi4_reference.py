# Reference of the transition-state searches of the 2-formyloxyethyl radical
# (reaction 08 of Baker's transition-state set, the 1,2-acyloxy shift;
# UHF/3-21G, doublet) in tests/driver/test_ts_search_run.cpp: psi4 1.3.2's
# optimizer (opt_type ts, full_hess_every 0: a Hessian of the start only, then
# its updates; gau_verytight, pk integrals; psi4 has no analytic UHF Hessian,
# so its Hessians are differences of analytic gradients) from the same start as
# the decks, then the harmonic frequencies of a Hessian at its end with the
# masses the program uses (one imaginary mode, printed negative).
# The start (angstrom): the relaxed point at a C1-O5 distance of 1.9 angstrom
# of a scan of that distance from 1.5 to 2.7 angstrom (the highest point of
# the scan; the carbonyl O closing the five-membered ring onto the radical
# carbon), rounded to 4 decimals.
# Run from a scratch directory (PSI_SCRATCH and TMPDIR set to it):
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 ts_formyloxyethyl_psi4_reference.py > ts_formyloxyethyl_psi4_reference.txt
import numpy as np
import psi4
from psi4.driver.qcdb import vib as qcvib

psi4.set_num_threads(1)
psi4.set_memory("1 GB")
psi4.core.set_output_file("psi4_ts_formyloxyethyl.out", False)
mol = psi4.geometry("""
0 2
symmetry c1
no_reorient
no_com
C -0.6600 -0.8430 0.1024
C 0.8194 -0.5735 -0.0445
O 1.0316 0.8914 0.0542
C -0.1530 1.5469 -0.1532
O -1.0689 0.8257 -0.7089
H -0.3538 2.3656 0.5090
H -1.0786 -0.7995 1.0905
H -1.1289 -1.5112 -0.5887
H 1.4134 -1.0023 0.7450
H 1.1788 -0.9002 -1.0059
""")
psi4.set_options({"basis": "3-21g", "reference": "uhf", "scf_type": "pk", "e_convergence": 1e-11,
                  "d_convergence": 1e-10, "g_convergence": "gau_verytight", "geom_maxiter": 200,
                  "opt_type": "ts", "full_hess_every": 0})
energy, history = psi4.optimize("scf", molecule=mol, return_history=True, dertype=1)
_, wfn = psi4.hessian("scf", molecule=mol, return_wfn=True, dertype=1)
masses = {"H": 1.00794, "C": 12.01115, "O": 15.9994}
mass = np.array([masses[mol.symbol(i).capitalize()] for i in range(mol.natom())])
vib, _ = qcvib.harmonic_analysis(np.array(wfn.hessian()), np.array(mol.geometry()), mass, wfn.basisset(),
                                 mol.irrep_labels())
omega = vib["omega"].data
imaginary = [-abs(w.imag) for w in omega if abs(w.imag) > 1.0]
real = sorted(w.real for w in omega if abs(w.imag) < 1e-3 and w.real > 1.0)
print("# psi4 1.3.2 UHF/3-21G (scf_type pk), opt_type ts, full_hess_every 0, gau_verytight; made by "
      "ts_formyloxyethyl_psi4_reference.py; %d optimizer steps, %d imaginary mode(s)"
      % (len(history["energy"]), len(imaginary)))
print("formyloxyethyl_ts_energy %.10f" % energy)
print("formyloxyethyl_ts_imaginary %.2f" % imaginary[0])
print("formyloxyethyl_ts_lowest_real %.2f" % real[0])
