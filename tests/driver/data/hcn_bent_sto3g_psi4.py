"""psi4 1.3.2 reference of OrbitalFrames.OrbitalsOfAnotherFrameDoNotStartTheScf
(bent HCN, C 0 0 0, N 0 0 1.19, H 1.15 0 0.60 angstrom): the RHF/STO-3G
and B3LYP/STO-3G ground-state energies, scf_type pk, e/d convergence 1e-10,
no symmetry.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 hcn_bent_sto3g_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); it printed the two lines of hcn_bent_sto3g_psi4.txt.
"""
import psi4
psi4.set_output_file("hcn_bent_sto3g_psi4.out", False)
psi4.set_memory("500 MB")
psi4.geometry("""
units angstrom
nocom
noreorient
symmetry c1
0 1
C 0 0 0
N 0 0 1.19
H 1.15 0 0.60
""")
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10})
print("scf %.10f" % psi4.energy("scf"))
print("b3lyp %.10f" % psi4.energy("b3lyp"))
