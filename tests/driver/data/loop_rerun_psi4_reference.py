# Reference SCF energies of the loop rerun tests (tests/driver/test_loop_results_run.cpp):
# the water of those tests (bohr) with psi4 1.3.2, neutral RHF and the cation (doublet) UHF,
# Cartesian functions as the built-in Pople sets have them.
# Run from a scratch directory:
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 loop_rerun_psi4_reference.py > loop_rerun_psi4_energies.txt   (psi4's own stdout lines dropped)
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_loop_rerun.out", False)
geometry = """
{charge} {multiplicity}
units bohr
O 0.0 0.0 0.2216667
H 0.0 1.4309058 -0.8866667
H 0.0 -1.4309058 -0.8866667
symmetry c1
no_reorient
no_com
"""
print("# psi4 1.3.2 SCF (scf_type pk, e_convergence 1e-11, d_convergence 1e-10), made by loop_rerun_psi4_reference.py")
for name, basis, charge, multiplicity, reference in (("water_sto3g", "sto-3g", 0, 1, "rhf"),
                                                       ("water_321g", "3-21g", 0, 1, "rhf"),
                                                       ("water_cation_sto3g", "sto-3g", 1, 2, "uhf"),
                                                       ("water_cation_321g", "3-21g", 1, 2, "uhf")):
    mol = psi4.geometry(geometry.format(charge=charge, multiplicity=multiplicity))
    psi4.set_options({"basis": basis, "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                      "puream": False, "reference": reference})
    e = psi4.energy("scf", molecule=mol)
    psi4.core.clean()
    print("%s %.10f" % (name, e))
