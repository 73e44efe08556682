"""psi4 1.3.2 reference of OrbitalTurn (tests/driver/test_orbital_turn_run.cpp):
bent HCN (C 0 0 0, N 0 0 1.19, H 1.15 0 0.60 angstrom), RHF in 6-31G*
(Cartesian d), cc-pVDZ (spherical d) and cc-pVTZ (spherical d and f), and
the UHF doublet of HCN+ in 6-31G*; scf_type pk, e/d convergence 1e-10, no
symmetry.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 hcn_bent_turn_psi4.py

Run from a scratch directory (psi4 writes its files there; set PSI_SCRATCH
and TMPDIR to it); it printed the lines of hcn_bent_turn_psi4.txt.
"""
import psi4
psi4.set_output_file("hcn_bent_turn_psi4.out", False)
psi4.set_memory("500 MB")
atoms = """
units angstrom
nocom
noreorient
symmetry c1
C 0 0 0
N 0 0 1.19
H 1.15 0 0.60
"""
psi4.geometry("0 1" + atoms, name="neutral")
psi4.set_options({"scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10})
for key, basis in (("rhf_631gs", "6-31g*"), ("rhf_ccpvdz", "cc-pvdz"), ("rhf_ccpvtz", "cc-pvtz")):
    psi4.set_options({"basis": basis, "reference": "rhf"})
    print("%s %.10f" % (key, psi4.energy("scf")))
    psi4.core.clean()
psi4.geometry("1 2" + atoms, name="cation")
psi4.set_options({"basis": "6-31g*", "reference": "uhf"})
print("uhf_cation_631gs %.10f" % psi4.energy("scf"))
