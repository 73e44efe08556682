#!/usr/bin/python3
"""Reference SCF energies of the deck tests in test_edge_cases_run.cpp, made
once with the Debian package psi4 (1.3.2); the output file
edge_cases_psi4_energies.txt beside this script is committed.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 edge_cases_psi4_reference.py

scf_type pk, e_convergence 1e-11, d_convergence 1e-9, no symmetry, psi4's
own basis files (/usr/share/psi4/basis: cc-pvdz, 6-31gs, def2-tzvppd with
its effective core potential, aug-cc-pvdz), from which the library files of
edge_basis/ were written (python3 tools/ecp_library.py
tests/driver/data/edge_basis b,h,c,n,cl,br,i cc-pvdz def2-tzvppd
aug-cc-pvdz). BH+ (UHF doublet) at the program's bohr coordinates for
B 0 0 0, H 0 0 1.0 angstrom; the halide anions (RHF) as single atoms.
Writes one line "<case> <energy>"."""
import os

import psi4

HERE = os.path.dirname(os.path.abspath(__file__))
BH = "1 2\nB 0 0 -0.94486299562460\nH 0 0 0.94486299562460\nunits bohr\n"
CASES = [
    ("bh+_ccpvdz", BH, "cc-pvdz", "uhf"),
    ("bh+_631gs", BH, "6-31g*", "uhf"),
    ("cl-_def2tzvppd", "-1 1\nCl 0 0 0\n", "def2-tzvppd", "rhf"),
    ("cl-_augccpvdz", "-1 1\nCl 0 0 0\n", "aug-cc-pvdz", "rhf"),
    ("br-_def2tzvppd", "-1 1\nBr 0 0 0\n", "def2-tzvppd", "rhf"),
    ("br-_augccpvdz", "-1 1\nBr 0 0 0\n", "aug-cc-pvdz", "rhf"),
    ("i-_def2tzvppd", "-1 1\nI 0 0 0\n", "def2-tzvppd", "rhf"),
]

psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"))
psi4.set_memory("2 GB")
lines = ["# psi4 1.3.2 SCF energies, made by edge_cases_psi4_reference.py"]
for name, molecule, basis, reference in CASES:
    psi4.core.clean()
    psi4.geometry(molecule + "no_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": basis, "reference": reference, "scf_type": "pk", "e_convergence": 1e-11,
                      "d_convergence": 1e-9, "guess": "sad"})
    lines.append("%s %.10f" % (name, psi4.energy("scf")))
    print(lines[-1], flush=True)
open(os.path.join(HERE, "edge_cases_psi4_energies.txt"), "w").write("\n".join(lines) + "\n")
