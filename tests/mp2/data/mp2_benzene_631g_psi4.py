"""psi4 1.3.2 reference of Mp2Memory.BinSortStopsBeforeThePass and
Mp2Memory.BenzeneEnergyDoesNotDependOnTheWorkArray (benzene
6-31G, frozen core): RHF scf_type pk, mp2_type conv, e/d convergence 1e-10,
the geometry of the deck (bohr), no symmetry.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_benzene_631g_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); it printed
"benzene_631g -230.6234137005 -0.5155634447 -231.1389771452"
(E_SCF, E2, total).
"""
import psi4
psi4.set_output_file("mp2_benzene_631g_psi4.out", False)
psi4.set_memory("2000 MB")
psi4.geometry("""
units bohr
nocom
noreorient
symmetry c1
0 1
C 0 2.6365 0
C 2.2833 1.31825 0
C 2.2833 -1.31825 0
C 0 -2.6365 0
C -2.2833 -1.31825 0
C -2.2833 1.31825 0
H 0 4.6900 0
H 4.0617 2.3450 0
H 4.0617 -2.3450 0
H 0 -4.6900 0
H -4.0617 -2.3450 0
H -4.0617 2.3450 0
""")
psi4.set_options({"basis": "6-31g", "scf_type": "pk", "mp2_type": "conv",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "freeze_core": True})
psi4.energy("mp2")
print("benzene_631g %.10f %.10f %.10f" % (psi4.variable("SCF TOTAL ENERGY"), psi4.variable("MP2 CORRELATION ENERGY"),
                                         psi4.variable("MP2 TOTAL ENERGY")))
