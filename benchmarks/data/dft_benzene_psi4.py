#!/usr/bin/python3
"""The peer of bench_dft_scf: psi4 (Debian 1.3.2) B3LYP on the benzene of
dft_benzene.inp, 6-31G* with Cartesian d, scf_type direct, its default
75 x 302 grid, one thread, the program's convergence target (orbital
gradient below 1e-5, the default `thre` of the scf card). Prints the
energy, the iteration count and the CPU seconds of the process.

  OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 dft_benzene_psi4.py
"""
import os
import resource
import time

import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
mol = psi4.geometry("""
0 1
C   0.000000   1.391500   0.000000
C   1.205074   0.695750   0.000000
C   1.205074  -0.695750   0.000000
C   0.000000  -1.391500   0.000000
C  -1.205074  -0.695750   0.000000
C  -1.205074   0.695750   0.000000
H   0.000000   2.471500   0.000000
H   2.140382   1.235750   0.000000
H   2.140382  -1.235750   0.000000
H   0.000000  -2.471500   0.000000
H  -2.140382  -1.235750   0.000000
H  -2.140382   1.235750   0.000000
symmetry c1
""")
psi4.set_options({"basis": "6-31G*", "puream": False, "reference": "rks", "scf_type": "direct",
                  "df_scf_guess": False, "ints_tolerance": 1e-10, "d_convergence": 1e-5,
                  "e_convergence": 1e-8})
wall = time.time()
e, wfn = psi4.energy("b3lyp", molecule=mol, return_wfn=True)
r = resource.getrusage(resource.RUSAGE_SELF)
print("energy %.10f iterations %d grid points %d cpu %.2f s wall %.2f s" %
      (e, wfn.iteration_ + 1 if hasattr(wfn, "iteration_") else -1,
       wfn.V_potential().grid().npoints() if wfn.V_potential() else -1,
       r.ru_utime + r.ru_stime, time.time() - wall))
