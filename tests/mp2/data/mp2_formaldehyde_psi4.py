"""psi4 1.3.2 reference of Mp2Memory.PairsMeasuredByTheWalkThatComputesThem (formaldehyde cc-pVTZ,
frozen core): RHF scf_type pk, mp2_type conv, e/d convergence 1e-10, the
geometry of the deck (angstrom), no symmetry, spherical functions.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_formaldehyde_psi4.py

Run from a scratch directory (psi4 writes its files there); it printed
"formaldehyde_ccpvtz -113.9115722236 -0.3955853605 -114.3071575840"
(E_SCF, E2, total).
"""
import psi4
psi4.set_output_file("mp2_formaldehyde_psi4.out", False)
psi4.set_memory("2000 MB")
psi4.geometry("""
units angstrom
nocom
noreorient
symmetry c1
0 1
C 0 0 -0.529
O 0 0 0.677
H 0 0.935 -1.116
H 0 -0.935 -1.116
""")
psi4.set_options({"basis": "cc-pvtz", "puream": True, "scf_type": "pk", "mp2_type": "conv",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "freeze_core": True})
psi4.energy("mp2")
print("formaldehyde_ccpvtz %.10f %.10f %.10f" % (psi4.variable("SCF TOTAL ENERGY"), psi4.variable("MP2 CORRELATION ENERGY"),
                                                psi4.variable("MP2 TOTAL ENERGY")))
