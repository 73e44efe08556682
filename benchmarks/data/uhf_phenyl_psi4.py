#!/usr/bin/python3
"""The peer of bench_uhf: psi4 (Debian 1.3.2) UHF on the phenyl radical of
uhf_phenyl.inp, 6-31G* with Cartesian d, scf_type direct, one thread,
integral tolerance 1e-10, 20 iterations from its default guess (this
unrelaxed geometry converges in neither program: both stall with the
orbital gradient near 1e-3..1e-4, so equal iteration counts are compared).
Prints the energy and the CPU seconds of the process.

  OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 uhf_phenyl_psi4.py
"""
import os
import resource
import time

import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
mol = psi4.geometry("""
0 2
C   0.000000   1.391500   0.000000
C   1.205074   0.695750   0.000000
C   1.205074  -0.695750   0.000000
C   0.000000  -1.391500   0.000000
C  -1.205074  -0.695750   0.000000
C  -1.205074   0.695750   0.000000
H   2.140382   1.235750   0.000000
H   2.140382  -1.235750   0.000000
H   0.000000  -2.471500   0.000000
H  -2.140382  -1.235750   0.000000
H  -2.140382   1.235750   0.000000
symmetry c1
""")
psi4.set_options({"basis": "6-31G*", "puream": False, "reference": "uhf", "scf_type": "direct",
                  "df_scf_guess": False, "ints_tolerance": 1e-10, "maxiter": 20,
                  "fail_on_maxiter": False})
wall = time.time()
e = psi4.energy("scf", molecule=mol)
r = resource.getrusage(resource.RUSAGE_SELF)
print("energy %.10f cpu %.2f s wall %.2f s" % (e, r.ru_utime + r.ru_stime, time.time() - wall))
