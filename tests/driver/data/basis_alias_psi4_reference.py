#!/usr/bin/python3
"""Reference RHF energies of water in the Pople sets that the built-in
library holds under names of its own (test_basis_library_run.cpp): psi4
1.3.2 on psi4-data's own files, scf_type pk, e_convergence 1e-10,
d_convergence 1e-10, symmetry c1, the spherical or Cartesian functions each
psi4-data file names.

Writes basis_alias_psi4_energies.txt: "case psi4-name energy".

Run once from the repository root (psi4 leaves files in its working
directory; TMPDIR names where its scratch directory goes):
  TMPDIR=<build>/psi4 OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 tests/driver/data/basis_alias_psi4_reference.py
"""
import os
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["6-31G*", "6-31G**", "6-311G*", "6-311G**", "6-311G(2d)"]
WATER = """
0 1
o 0.0 0.0 -0.1294
h 0.0 1.4941 1.0271
h 0.0 -1.4941 1.0271
units bohr
symmetry c1
no_reorient
no_com
"""


def main():
    out = os.path.join(HERE, "basis_alias_psi4_energies.txt")
    scratch = tempfile.mkdtemp()
    os.chdir(scratch)
    import psi4
    psi4.core.be_quiet()
    psi4.core.IOManager.shared_object().set_default_path(scratch)
    lines = ["# psi4 1.3.2 RHF energies of water (bohr: o 0 0 -0.1294, h 0 +-1.4941 1.0271), scf_type pk,",
             "# e_convergence 1e-10, d_convergence 1e-10, symmetry c1, psi4-data's own basis files;",
             "# made by tests/driver/data/basis_alias_psi4_reference.py",
             "# case psi4-name energy"]
    for name in NAMES:
        psi4.core.clean()
        psi4.set_options({"basis": name, "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10})
        psi4.geometry(WATER)
        energy = psi4.energy("scf")
        lines.append("H2O %s %.10f" % (name, energy))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
