# Reference of the README's counterpoise deck (tests/driver/test_readme_decks.cpp):
# the counterpoise-corrected HF and MP2 interaction energies of its water
# dimer, E(dimer) - E(A in the dimer basis) - E(B in the dimer basis), from
# psi4 1.3.2: 6-31G* with Cartesian d functions, frozen core, conventional
# integrals, energies and densities converged to 1e-10.
# Run from a scratch directory (PSI_SCRATCH set to it):
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 counterpoise_psi4_reference.py > counterpoise_psi4_reference.txt
# (psi4's own lines on stdout, if any, dropped: the file keeps the "#" lines and the values).
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_counterpoise.out", False)
dimer = psi4.geometry("""
0 1
O  -1.551007  -0.114520   0.000000
H  -1.934259   0.762503   0.000000
H  -0.599677   0.040712   0.000000
--
0 1
O   1.350625   0.111469   0.000000
H   1.680398  -0.373741  -0.758561
H   1.680398  -0.373741   0.758561
symmetry c1
no_reorient
no_com
units angstrom
""")
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv",
                  "freeze_core": True, "e_convergence": 1e-10, "d_convergence": 1e-10})
hf = psi4.energy("scf", molecule=dimer, bsse_type="cp")
mp2 = psi4.energy("mp2", molecule=dimer, bsse_type="cp")
print("# psi4 1.3.2: counterpoise-corrected interaction energies of the README's water dimer (hartree)")
print("hf_interaction %.10f" % hf)
print("mp2_interaction %.10f" % mp2)
