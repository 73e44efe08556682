# Reference numbers of tests/driver/test_two_molecules_run.cpp and of the
# nearly linear ketene of tests/driver/test_optint_run.cpp: RHF energies from
# psi4 1.3.2 (pk integrals, Cartesian d functions for 6-31G*), optimisations
# by optking with g_convergence gau_verytight from the decks' start geometries.
#   dimer_scf     water dimer (angstrom below), RHF/6-31G*, single point
#   dimer_opt     the same dimer optimised, RHF/6-31G*
#   ketene_opt    H2C=C=O from the Z-matrix of the deck (C=C=O 179.99 degrees),
#                 optimised, RHF/STO-3G
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 dimer_ketene_psi4_reference.py > dimer_ketene_psi4_reference.txt
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_dimer_ketene.out", False)
psi4.set_options({"scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10, "puream": False,
                  "g_convergence": "gau_verytight", "geom_maxiter": 100})

dimer = """
0 1
O  -1.551007  -0.114520   0.000000
H  -1.934259   0.762503   0.000000
H  -0.599677   0.040712   0.000000
O   1.350625   0.111469   0.000000
H   1.680398  -0.373741  -0.758561
H   1.680398  -0.373741   0.758561
symmetry c1
no_reorient
no_com
"""
ketene = """
0 1
H
C 1 1.08
C 2 1.31 1 121.0
H 2 1.08 3 121.0 1 180.0
O 3 1.15 2 179.99 1 0.0
"""

out = ["# RHF energies (hartree) from psi4 1.3.2, made by dimer_ketene_psi4_reference.py in this folder"]
psi4.set_options({"basis": "6-31g*"})
e = psi4.energy("scf", molecule=psi4.geometry(dimer, name="dimer_sp"))
out.append("dimer_scf %.10f" % e)
psi4.core.clean()
e = psi4.optimize("scf", molecule=psi4.geometry(dimer, name="dimer_opt"))
out.append("dimer_opt %.10f" % e)
psi4.core.clean()
psi4.set_options({"basis": "sto-3g"})
e = psi4.optimize("scf", molecule=psi4.geometry(ketene, name="ketene"))
out.append("ketene_opt %.10f" % e)
psi4.core.clean()
print("\n".join(out))
