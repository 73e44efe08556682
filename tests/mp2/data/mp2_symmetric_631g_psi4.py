"""psi4 1.3.2 references of Mp2Symmetry.EnergyIsTheSameWithAndWithoutTheGroup
(6-31G, frozen core): RHF scf_type pk, mp2_type conv, e/d convergence 1e-10,
the geometries of the test's decks (bohr), no symmetry, no reorientation.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_symmetric_631g_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); each line it prints is "<name> <E_SCF> <E2> <total>",
and the totals are the ones in the test.
"""
import psi4

molecules = {
    "ethylene": """
C 0 0 1.265172
C 0 0 -1.265172
H 0 1.755367 2.328332
H 0 -1.755367 2.328332
H 0 1.755367 -2.328332
H 0 -1.755367 -2.328332
""",
    "allene": """
C 0 0 0
C 0 0 2.471573
C 0 0 -2.471573
H 0 1.755178 3.533221
H 0 -1.755178 3.533221
H 1.755178 0 -3.533221
H -1.755178 0 -3.533221
""",
    "naphthalene": """
C 0 1.349264 0
C 0 -1.349264 0
C 2.34893 2.647506 0
C -2.34893 2.647506 0
C 2.34893 -2.647506 0
C -2.34893 -2.647506 0
C 4.588255 1.324698 0
C -4.588255 1.324698 0
C 4.588255 -1.324698 0
C -4.588255 -1.324698 0
H 2.352709 4.697859 0
H -2.352709 4.697859 0
H 2.352709 -4.697859 0
H -2.352709 -4.697859 0
H 6.366487 2.34515 0
H -6.366487 2.34515 0
H 6.366487 -2.34515 0
H -6.366487 -2.34515 0
""",
}
psi4.set_output_file("mp2_symmetric_631g_psi4.out", False)
psi4.set_memory("2000 MB")
psi4.set_options({"basis": "6-31g", "scf_type": "pk", "mp2_type": "conv",
                  "e_convergence": 1e-10, "d_convergence": 1e-10, "freeze_core": True})
for name, atoms in molecules.items():
    psi4.core.clean()
    psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + atoms)
    psi4.energy("mp2")
    print("%s %.10f %.10f %.10f" % (name, psi4.variable("SCF TOTAL ENERGY"), psi4.variable("MP2 CORRELATION ENERGY"),
                                   psi4.variable("MP2 TOTAL ENERGY")))
