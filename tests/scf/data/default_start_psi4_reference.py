#!/usr/bin/python3
"""Reference RHF energies of the default-start tests (test_default_start.cpp)
from psi4 1.3.2, on the numbers of the library files BASDIR/<name>.bas (the
ECPs too), spherical functions, C1, scf_type pk, psi4's atomic start (sad),
e_convergence 1e-11, d_convergence 1e-9.

Writes default_start_psi4_energies.txt: "case energy"; with case names as
arguments only those are run, and their lines replace the file's old ones.

Run once (psi4 leaves files in its working directory; TMPDIR names where its
scratch directory goes):
  TMPDIR=<scratch> OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 <repository>/tests/scf/data/default_start_psi4_reference.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, psi4_session  # noqa: E402

# name, library, atoms (symbol, x, y, z in angstrom)
CASES = [
    ("NeXe", "def2-svp", [("ne", 0.0, 0.0, 0.0), ("xe", 0.0, 0.0, 3.0)]),
    ("Zn", "def2-svp", [("zn", 0.0, 0.0, 0.0)]),
    ("Xe", "def2-svp", [("xe", 0.0, 0.0, 0.0)]),
    ("Zn_tzvpp", "def2-tzvpp", [("zn", 0.0, 0.0, 0.0)]),
    ("HI", "def2-svp", [("h", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 1.61)]),
    ("HI_qzvp", "def2-qzvp", [("h", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 1.61)]),
    ("ZnCl2", "def2-tzvpp", [("zn", 0.0, 0.0, 0.0), ("cl", 0.0, 0.0, 2.072), ("cl", 0.0, 0.0, -2.072)]),
]


def main():
    psi4, basdir = psi4_session()
    wanted = sys.argv[1:]
    out = ["# psi4 1.3.2 RHF energies, library numbers of BASDIR, spherical, C1, scf_type pk, guess sad,",
           "# e_convergence 1e-11, d_convergence 1e-9; made by tests/scf/data/default_start_psi4_reference.py",
           "# case energy"]
    for name, library, atoms in CASES:
        if wanted and name not in wanted:
            continue
        psi4.core.clean()
        psi4.core.clean_options()
        stem = "zam_" + library.replace("-", "_")
        elements = sorted({a[0] for a in atoms})
        with open(os.path.join(basdir, stem + ".gbs"), "w") as f:
            f.write(gbs_text(library, elements).replace("cartesian", "spherical", 1))
        text = "0 1\n" + "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
        mol = psi4.geometry(text + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n")
        psi4.set_options({"basis": stem, "puream": True, "scf_type": "pk", "reference": "rhf",
                          "e_convergence": 1e-11, "d_convergence": 1e-9, "guess": "sad", "maxiter": 200,
                          "ints_tolerance": 1e-14})
        e = psi4.energy("scf", molecule=mol)
        out.append(f"{name} {e:.10f}")
        print(name, e, file=sys.stderr, flush=True)
    path = os.path.join(HERE, "default_start_psi4_energies.txt")
    if wanted and os.path.exists(path):
        new = {line.split()[0]: line for line in out[3:]}
        with open(path) as f:
            old = [line.rstrip("\n") for line in f]
        kept = [line for line in old[3:] if line.split()[0] not in new]
        order = [c[0] for c in CASES]
        out = out[:3] + sorted(kept + list(new.values()), key=lambda line: order.index(line.split()[0]))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
