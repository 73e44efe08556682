"""psi4 1.3.2 reference of ts_search.sh: the C2v saddle of the 1,2-acyloxy
shift of the formyloxyethyl radical, UHF/3-21G, optimised within C2v from the
ring below (the saddle's imaginary mode breaks the symmetry, so optking's
minimisation in C2v finds it), then the frequencies by finite differences of
analytic gradients. Run from a scratch directory (set PSI_SCRATCH and TMPDIR
to it):

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=2 /usr/bin/python3 ts_search_psi4.py

It printed "ENERGY -264.6438736082" and the frequencies -1174.84 170.09
275.69 423.80 436.53 746.05 (ts_search_psi4.txt).
"""
import psi4, sys
psi4.set_output_file("ts_search_psi4.out", False)
psi4.set_memory("2000 MB")
psi4.set_num_threads(2)
mol = psi4.geometry("""
0 2
C    -0.70000    0.00000    0.00000
C     0.70000    0.00000    0.00000
O     1.12000    1.85000    0.00000
C     0.00000    2.50000    0.00000
O    -1.12000    1.85000    0.00000
H     0.00000    3.58000    0.00000
H    -1.17000   -0.47000    0.85000
H    -1.17000   -0.47000   -0.85000
H     1.17000   -0.47000    0.85000
H     1.17000   -0.47000   -0.85000
""")
psi4.set_options({"basis": "3-21g", "reference": "uhf", "scf_type": "pk", "e_convergence": 1e-10,
                  "d_convergence": 1e-10, "geom_maxiter": 100, "g_convergence": "gau_verytight"})
e = psi4.optimize("scf")
print("ENERGY %.10f" % e)
print(mol.save_string_xyz())
sys.stdout.flush()
e, wfn = psi4.frequency("scf", dertype=1, return_wfn=True)
print("FREQ", wfn.frequencies().to_array()[:6])
