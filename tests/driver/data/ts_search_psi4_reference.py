# Reference of the transition-state search tests (tests/driver/test_ts_search_run.cpp):
# the saddle of the 1,2-H shift H2C=NH <-> HC-NH2, RHF/3-21G, planar (Cs). psi4 1.3.2
# at the geometry below (bohr; the saddle the searches of the test reach from the
# deck's start, where psi4's largest gradient component is 1.9e-6 Eh/bohr, so its
# energy is the saddle's to about 1e-11 Eh): the SCF energy and the harmonic
# frequencies of its analytic Hessian (one imaginary mode, printed negative).
# Run from a scratch directory:
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 ts_search_psi4_reference.py > ts_search_psi4_reference.txt   (psi4's own stdout lines dropped)
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_ts_search.out", False)
mol = psi4.geometry("""
0 1
units bohr
symmetry c1
no_reorient
no_com
C -0.24348902294156  1.28583671987796 0.0
N -0.23583140255267 -1.18487081614815 0.0
H  1.48947249788702  2.39812078489645 0.0
H  1.25876834677702 -2.38273659531228 0.0
H -2.26892041916979 -0.11635009331399 0.0
""")
psi4.set_options({"basis": "3-21g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10})
gradient = psi4.gradient("scf", molecule=mol)
energy, wfn = psi4.frequency("scf", molecule=mol, return_wfn=True)
frequencies = wfn.frequencies().to_array()
print("# psi4 1.3.2 RHF/3-21G (scf_type pk), made by ts_search_psi4_reference.py; largest gradient %.1e"
      % abs(gradient.np).max())
print("h2cnh_ts_energy %.10f" % energy)
print("h2cnh_ts_imaginary %.2f" % frequencies[0])
print("h2cnh_ts_lowest_real %.2f" % frequencies[1])
