"""psi4 1.3.2 reference of Mp2Memory.EthaneAdviceRunsThePairPass (ethane
cc-pVTZ, frozen core): RHF scf_type pk, mp2_type conv, e/d convergence
1e-10, the geometry of the deck (bohr), no symmetry, spherical functions.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_ethane_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); it printed
"ethane_ccpvtz -79.2596842582 -0.3700718359 -79.6297560941"
(E_SCF, E2, total).
"""
import psi4
psi4.set_output_file("mp2_ethane_psi4.out", False)
psi4.set_memory("2000 MB")
psi4.geometry("""
units bohr
nocom
noreorient
symmetry c1
0 1
C 0 0 1.45
C 0 0 -1.45
H 1.93 0 2.18
H -0.965 1.671 2.18
H -0.965 -1.671 2.18
H -1.93 0 -2.18
H 0.965 1.671 -2.18
H 0.965 -1.671 -2.18
""")
psi4.set_options({"basis": "cc-pvtz", "puream": True, "scf_type": "pk", "mp2_type": "conv",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "freeze_core": True})
psi4.energy("mp2")
print("ethane_ccpvtz %.10f %.10f %.10f" % (psi4.variable("SCF TOTAL ENERGY"), psi4.variable("MP2 CORRELATION ENERGY"),
                                             psi4.variable("MP2 TOTAL ENERGY")))
