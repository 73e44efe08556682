"""psi4 1.3.2 reference of OrientationRerunTsSearch: the RHF/STO-3G saddle
that a transition-state search from bent HCN (C 0 0 0, N 0 0 1.19,
H 1.15 0 0.60 angstrom) reaches, searched by psi4's optimizer (opt_type ts,
its own Hessian guess, gau_verytight), scf_type pk, no symmetry.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 hcn_bent_ts_sto3g_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); its last line is the one of hcn_bent_ts_sto3g_psi4.txt.
"""
import psi4
psi4.set_output_file("hcn_bent_ts_sto3g_psi4.out", False)
psi4.set_memory("500 MB")
psi4.geometry("""
units angstrom
symmetry c1
0 1
C 0 0 0
N 0 0 1.19
H 1.15 0 0.60
""")
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                  "opt_type": "ts", "full_hess_every": 0, "g_convergence": "gau_verytight", "geom_maxiter": 100})
print("ts %.10f" % psi4.optimize("scf"))
