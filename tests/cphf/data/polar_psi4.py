#!/usr/bin/python3
"""Reference static polarizabilities (atomic units) for tests/cphf: psi4
1.3.2, RHF, scf_type pk, solver_convergence 1e-10, no symmetry, the
geometries (bohr) of the test molecules. Writes polar_psi4.txt: one line per
molecule, the name and the tensor xx xy xz yy yz zz.

  OMP_NUM_THREADS=1 PSI_SCRATCH=<build>/psi_scratch \
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 polar_psi4.py
"""
import os

import psi4

psi4.set_memory("1000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
bohr = 1.0 / 0.52917721067
a = 1.186
methane = [("C", 0.0, 0.0, 0.0), ("H", a, a, a), ("H", -a, -a, a), ("H", -a, a, -a), ("H", a, -a, -a)]
ammonia = [("N", 0.0, 0.0, 0.55033119991777), ("H", 0.88791693460116, 1.53791724363003, -0.18344373330592),
           ("H", 0.88791693460116, -1.53791724363003, -0.18344373330592),
           ("H", -1.77583386920233, 0.0, -0.18344373330592)]
cases = [
    ("water_guess_631gs", "6-31G*", False,
     [("O", 0.0, 0.0, 0.0), ("H", 0.0, 0.757 * bohr, 0.587 * bohr), ("H", 0.0, -0.757 * bohr, 0.587 * bohr)]),
    ("ammonia_631gs", "6-31G*", False, ammonia),
    ("water_ccpvdz", "cc-pVDZ", True,
     [("O", 0.0, 0.0, 0.2217), ("H", 0.0, 1.4309, -0.8869), ("H", 0.0, -1.4309, -0.8869)]),
    ("methane_631gs", "6-31G*", False, methane),
    ("ammonia_ccpvdz", "cc-pVDZ", True, ammonia),
    ("methane_ccpvdz", "cc-pVDZ", True, methane),
]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "polar_psi4.txt"), "w") as out:
    out.write("# psi4 1.3.2 RHF polarizabilities (au), made by polar_psi4.py: name xx xy xz yy yz zz\n")
    for name, basis, pure, atoms in cases:
        psi4.core.clean()
        mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" +
                            "\n".join("%s %.14f %.14f %.14f" % a for a in atoms))
        psi4.set_options({"basis": basis, "puream": pure, "scf_type": "pk", "solver_convergence": 1e-10,
                          "e_convergence": 1e-12, "d_convergence": 1e-10})
        psi4.properties("scf", properties=["DIPOLE_POLARIZABILITIES"], molecule=mol)
        t = [psi4.variable("DIPOLE POLARIZABILITY " + k) for k in ("XX", "XY", "XZ", "YY", "YZ", "ZZ")]
        out.write(name + " " + " ".join("%.10f" % v for v in t) + "\n")
