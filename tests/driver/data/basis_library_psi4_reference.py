#!/usr/bin/python3
"""Reference SCF energies of the library sets (test_basis_library_run.cpp)
from psi4 1.3.2: one small molecule per library file of BASDIR (and the heavier ones of
benchmarks/bench_basis_library.cpp), RHF, scf_type
pk, e_convergence 1e-10, d_convergence 1e-10, no symmetry, psi4's SAD start,
the spherical or Cartesian functions of the library file (puream set to
match), iodine with the library's own effective core potential.

Each case is run twice:
  - on the numbers of BASDIR/<stem>.bas (written as a .gbs file into a
    scratch basis folder on PSIPATH): the energy the program must reach;
  - on psi4-data's own file (/usr/share/psi4/basis/<source>.gbs), from which
    the library file was written by tools/ecp_library.py: how far the
    fields of at most 10 characters move the energy.

Writes basis_library_psi4_energies.txt: "case stem energy source-energy".

Run once from the repository root (psi4 leaves files in its working
directory; TMPDIR names where its scratch directory goes):
  TMPDIR=<build>/psi4 OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 tests/driver/data/basis_library_psi4_reference.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from ecp_library import SETS  # noqa: E402
from ecp_psi4_reference import gbs_text, psi4_session  # noqa: E402

# Molecules: charge, atoms (symbol, x, y, z in bohr).
MOLECULES = {
    "H2O": (0, [("o", 0.0, 0.0, -0.1294), ("h", 0.0, 1.4941, 1.0271), ("h", 0.0, -1.4941, 1.0271)]),
    "HF": (0, [("f", 0.0, 0.0, 0.0), ("h", 0.0, 0.0, 1.7328)]),
    "Ne": (0, [("ne", 0.0, 0.0, 0.0)]),
    "OH-": (-1, [("o", 0.0, 0.0, 0.0), ("h", 0.0, 0.0, 1.8140)]),
    "F-": (-1, [("f", 0.0, 0.0, 0.0)]),
    "HI": (0, [("h", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 3.05)]),
    "I-": (-1, [("i", 0.0, 0.0, 0.0)]),
    "Kr": (0, [("kr", 0.0, 0.0, 0.0)]),
    "Zn": (0, [("zn", 0.0, 0.0, 0.0)]),
}

# case, library stem: the cases of the test, the heavier ones of
# benchmarks/bench_basis_library.cpp, then the two atoms of the test whose
# cc shells carry four and five contractions each.
CASES = [
    ("H2O", "cc-pvdz"), ("H2O", "cc-pvtz"), ("Ne", "cc-pvqz"),
    ("OH-", "aug-cc-pvdz"), ("F-", "aug-cc-pvtz"),
    ("H2O", "cc-pcvdz"), ("HF", "cc-pcvtz"),
    ("F-", "6-31+g-d"), ("OH-", "6-31++g-dp"), ("F-", "6-311+g-dp"), ("OH-", "6-311++g-dp"),
    ("HI", "def2-svpd"), ("HI", "def2-tzvpp"), ("I-", "def2-tzvpd"), ("HI", "def2-tzvppd"), ("Ne", "def2-qzvp"),
    ("H2O", "cc-pvqz"), ("H2O", "def2-qzvp"), ("HI", "def2-qzvp"),
    ("Kr", "cc-pvdz"), ("Zn", "cc-pvdz"),
]


def cartesian(stem):
    for line in open(os.path.join(ROOT, "BASDIR", stem + ".bas")):
        if line[:4].strip() in ("d6", "f10", "g15", "h21"):
            return True
        if line[:4].strip() in ("d", "f", "g", "h"):
            return False
    return True


def energy(psi4, case, basis, puream):
    psi4.core.clean()
    psi4.core.clean_options()
    charge, atoms = MOLECULES[case]
    text = f"{charge} 1\n" + "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
    mol = psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": basis, "puream": puream, "scf_type": "pk", "reference": "rhf",
                      "e_convergence": 1e-10, "d_convergence": 1e-10, "guess": "sad", "maxiter": 200,
                      "ints_tolerance": 1e-14})
    return psi4.energy("scf", molecule=mol)


def main():
    psi4, basis_folder = psi4_session()
    source = dict(SETS)
    out = ["# psi4 1.3.2 RHF energies, scf_type pk, e_convergence 1e-10, d_convergence 1e-10, symmetry c1,",
           "# guess sad, puream as the library file; third column on the numbers",
           "# of BASDIR/<stem>.bas, fourth on psi4-data's <source>.gbs;",
           "# made by tests/driver/data/basis_library_psi4_reference.py",
           "# case stem energy source-energy"]
    for case, stem in CASES:
        elements = sorted({a[0] for a in MOLECULES[case][1]})
        tag = "zam_" + stem.replace("-", "_").replace("+", "p")
        with open(os.path.join(basis_folder, tag + ".gbs"), "w") as f:
            f.write(gbs_text(stem, elements))
        puream = not cartesian(stem)
        ours = energy(psi4, case, tag, puream)
        theirs = energy(psi4, case, source[stem], puream)
        out.append(f"{case} {stem} {ours:.10f} {theirs:.10f}")
        print(out[-1], f"{ours - theirs:.1e}", file=sys.stderr, flush=True)
    with open(os.path.join(HERE, "basis_library_psi4_energies.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
