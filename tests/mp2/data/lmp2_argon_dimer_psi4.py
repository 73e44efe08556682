# Reference of the argon dimer test of tests/mp2/test_lmp2iter_run.cpp: two
# argon atoms 7 angstrom apart, 6-31G* with Cartesian d functions, frozen
# core, conventional integrals, from psi4 1.3.2. Every pair of orbitals on
# different atoms is a weak pair of the local run, and with full domains its
# strong pairs are those of each atom in the dimer's basis, so the file
# holds the counterpoise-corrected MP2 correlation interaction energy
# (E_corr(dimer) - E_corr(A in the dimer basis) - E_corr(B in the dimer
# basis): what the inter-atomic pairs recover) and the correlation energy of
# one atom in the dimer's basis.
# Run from a scratch directory (PSI_SCRATCH set to it):
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 lmp2_argon_dimer_psi4.py > lmp2_argon_dimer_psi4.txt
# (psi4's own lines on stdout, if any, dropped: the file keeps the "#" lines and the values).
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_argon_dimer.out", False)
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv", "freeze_core": True,
                  "e_convergence": 1e-12, "d_convergence": 1e-11})
geometry = """
0 1
Ar 0.0 0.0 0.0
--
0 1
Ar 0.0 0.0 7.0
symmetry c1
no_reorient
no_com
units angstrom
"""
hf = psi4.energy("scf", molecule=psi4.geometry(geometry), bsse_type="cp")
mp2 = psi4.energy("mp2", molecule=psi4.geometry(geometry), bsse_type="cp")
ghosted = psi4.geometry("""
0 1
Ar 0.0 0.0 0.0
@Ar 0.0 0.0 7.0
symmetry c1
no_reorient
no_com
units angstrom
""")
psi4.energy("mp2", molecule=ghosted)
atom = psi4.variable("MP2 CORRELATION ENERGY")
print("# psi4 1.3.2: Ar...Ar 7 angstrom, 6-31G* (Cartesian d), frozen core (hartree)")
print("correlation_interaction %.12f" % (mp2 - hf))
print("atom_in_dimer_basis %.12f" % atom)
