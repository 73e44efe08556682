#!/usr/bin/python3
"""Reference RHF Hessian of N2 (6-31G*, Cartesian d, R = 2.08 bohr along z)
for test_hess_turned_run.cpp, made once with the Debian package psi4 (1.3.2);
the output hess_n2_psi4_reference.txt beside this script is committed.

  OMP_NUM_THREADS=1 PSI_SCRATCH=<scratch dir> \\
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 hess_n2_psi4_reference.py

psi4.hessian('scf'): scf_type pk, no symmetry, reorientation or shift,
e_convergence 1e-12, d_convergence 1e-11, ints_tolerance 1e-16,
solver_convergence 1e-11. The SCF energy is -108.94224479646 Eh (the
program: -108.942244796). Lines "hessian <row> <6 values>" (Eh/bohr^2).
"""
import os

import numpy as np
import psi4

HERE = os.path.dirname(os.path.abspath(__file__))

psi4.set_output_file(os.path.join(os.environ.get("PSI_SCRATCH", "."), "n2.out"))
psi4.set_memory("1 GB")
psi4.geometry("""
units bohr
symmetry c1
no_reorient
no_com
N 0.0 0.0 1.04
N 0.0 0.0 -1.04
""")
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-12,
                  "d_convergence": 1e-11, "ints_tolerance": 1e-16, "solver_convergence": 1e-11})
H = np.array(psi4.hessian("scf"))
with open(os.path.join(HERE, "hess_n2_psi4_reference.txt"), "w") as out:
    out.write("# psi4 1.3.2 RHF Hessian of N2 6-31G* (Cartesian d), R = 2.08 bohr on z (Eh/bohr^2)\n")
    for r, row in enumerate(H, 1):
        out.write("hessian %d %s\n" % (r, " ".join("%.12e" % x for x in row)))
