#!/usr/bin/python3
"""The peer of bench_fock1: psi4 (Debian 1.3.2) building J and K of 36
random first-order densities of benzene (the atoms of fock_benzene_631gs.txt,
bohr), 6-31G* with Cartesian d, in one DirectJK call (C_left = D1,
C_right = identity), ints_tolerance 1e-10, one thread. Prints the seconds
of the compute() call (CPU and wall).

  OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PSI_SCRATCH=<build>/psi_scratch \
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 fock1_psi4.py
"""
import os
import resource
import time

import numpy as np
import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
here = os.path.dirname(os.path.abspath(__file__))
atoms = []
with open(os.path.join(here, "fock_benzene_631gs.txt")) as f:
    lines = f.read().splitlines()
start = next(i for i, l in enumerate(lines) if l.startswith("atoms"))
for l in lines[start + 1:start + 13]:
    z, x, y, c = l.split()
    atoms.append(("C" if z == "6" else "H", float(x), float(y), float(c)))
mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" +
                    "\n".join("%s %.14f %.14f %.14f" % a for a in atoms))
psi4.set_options({"basis": "6-31G*", "puream": False, "scf_type": "direct", "ints_tolerance": 1e-10})
basis = psi4.core.BasisSet.build(mol, "ORBITAL", "6-31G*")
n = basis.nbf()
rng = np.random.default_rng(42)
jk = psi4.core.JK.build(basis, jk_type="DIRECT")
jk.set_memory(int(1.5e9 / 8))
jk.initialize()
ident = psi4.core.Matrix.from_array(np.eye(n))
left = []
for p in range(36):
    a = rng.uniform(-0.5, 0.5, (n, n))
    left.append(psi4.core.Matrix.from_array(0.5 * (a + a.T)))
for m in left:
    jk.C_left_add(m)
    jk.C_right_add(ident)
r0 = resource.getrusage(resource.RUSAGE_SELF)
w0 = time.time()
jk.compute()
w1 = time.time()
r1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
print("nbf", n, "densities", len(left))
print("psi4 DirectJK 36 densities: cpu %.3f s, wall %.3f s" % (cpu, w1 - w0))
