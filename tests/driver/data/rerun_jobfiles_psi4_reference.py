# Reference energies of the rerun tests of the orbital and basis job files
# (tests/driver/test_rerun_jobfiles_run.cpp): RHF of water in the tests'
# geometry (bohr) with psi4 1.3.2, Cartesian d functions as the built-in
# Pople sets have them. The dual-basis MP2 total of the same water is
# E_SCF + singles + E2(frozen core) of water_bent in
# tests/mp2/data/mp2_dual_energies.txt (mp2_dual_reference.py).
# Run from a scratch directory:
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 rerun_jobfiles_psi4_reference.py > rerun_jobfiles_psi4_energies.txt   (psi4's own stdout lines dropped)
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_rerun_jobfiles.out", False)
mol = psi4.geometry("""
units bohr
O 0.0 0.0 0.2216667
H 0.0 1.4309058 -0.8866667
H 0.0 -1.4309058 -0.8866667
symmetry c1
no_reorient
no_com
""")
print("# psi4 1.3.2 RHF (scf_type pk, e_convergence 1e-11, d_convergence 1e-10), made by rerun_jobfiles_psi4_reference.py")
for name, basis in (("water_sto3g", "sto-3g"), ("water_631g", "6-31g")):
    psi4.set_options({"basis": basis, "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                      "puream": False})
    e = psi4.energy("scf", molecule=mol)
    psi4.core.clean()
    print("%s %.10f" % (name, e))
neon = psi4.geometry("""
Ne 0.0 0.0 0.0
symmetry c1
""")
psi4.set_options({"basis": "6-31g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                  "puream": False})
print("neon_631g %.10f" % psi4.energy("scf", molecule=neon))
