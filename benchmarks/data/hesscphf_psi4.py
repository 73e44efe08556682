#!/usr/bin/python3
"""The peer of bench_hesscphf: psi4 (Debian 1.3.2) wfn.cphf_solve on the 36
right-hand sides of the Hessian CPHF of benzene that the benchmark writes
(ZAM_HESSCPHF_RHS=<file>): per displacement the occupied-virtual block of
the solver's start vector, U0 (e_a - e_i), so that psi4's uncoupled solution
is the same start. The blocks are indexed by orbital number; within sets of
degenerate orbitals the two programs' orbitals may differ by a rotation, so
the right-hand sides are the same up to such rotations and signs. Benzene
as in the benchmark (Angstrom, no symmetry), 6-31G* with Cartesian d, SCF
direct, ints_tolerance 1e-10, solver_convergence 1e-5, one thread. Prints
the CPU and wall seconds of the cphf_solve call and its iteration count.

  OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PSI_SCRATCH=<build>/psi_scratch \
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 hesscphf_psi4.py <rhs file>
"""
import os
import re
import resource
import sys
import time

import numpy as np
import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
out = os.path.join(os.environ.get("PSI_SCRATCH", "."), "hesscphf_psi4.out")
psi4.set_output_file(out, False)
mol = psi4.geometry("""
nocom
noreorient
symmetry c1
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
""")
psi4.set_options({"basis": "6-31G*", "puream": False, "scf_type": "direct", "ints_tolerance": 1e-10,
                  "e_convergence": 1e-10, "d_convergence": 1e-8, "solver_convergence": 1e-5,
                  "save_jk": True})
e, wfn = psi4.energy("scf", return_wfn=True)
with open(sys.argv[1]) as f:
    nocc, nvir, count = (int(v) for v in f.readline().split())
    values = np.array(f.read().split(), dtype=float)
assert nocc == wfn.nalpha() and nvir == wfn.nmo() - wfn.nalpha(), "orbital counts differ"
rhs = [psi4.core.Matrix.from_array(v.reshape(nocc, nvir)) for v in values.reshape(count, nocc * nvir)]
r0 = resource.getrusage(resource.RUSAGE_SELF)
w0 = time.time()
x = wfn.cphf_solve(rhs, 1e-5, 100, 2)
w1 = time.time()
r1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
psi4.core.flush_outfile()
with open(out) as f:
    text = f.read()
# The solver's table: "Iter  Residual RMS  Max RMS  Remain  Time [s]" rows.
iters = re.findall(r"^\s+(\d+)\s+\S+e[-+]\d+\s+\S+e[-+]\d+\s+\d+\s+\d+\s*$", text, re.M)
print("nocc", nocc, "nvir", nvir, "right-hand sides", count)
print("psi4 cphf_solve 36 perturbations: cpu %.3f s, wall %.3f s, iterations %s" %
      (cpu, w1 - w0, iters[-1] if iters else "?"))
