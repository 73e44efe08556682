#!/usr/bin/python3
"""Reference energies and gradients of ghost atoms beside core potentials,
from psi4 1.3.2 on ZAM's own basis numbers (BASDIR/def2-svp.bas turned into
a .gbs file by tests/integrals/data/ecp_psi4_reference.py's gbs_text), for
tests/driver/test_ghost_ecp_run.cpp.

A ghost keeps its basis functions and nothing else. psi4 is given the ghost
element's shells without its core potential (a second .gbs file whose ECP
block is left out), so the reference holds by construction whatever psi4
itself does with a ghost's potential; the psi4 run with the potential kept
is printed to stderr for comparison.

Writes ghost_ecp_psi4_reference.txt: "case quantity value" lines (hartree,
hartree/bohr, hartree/bohr^2; bohr geometries as in the decks).

Run once from the repository root (the scratch folder is removed after):
  OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
      tests/driver/data/ghost_ecp_psi4_reference.py
"""
import atexit
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text  # noqa: E402

WATER = [("o", 0.0, 0.0, 0.0), ("h", 1.43, 1.107, 0.0), ("h", -1.43, 1.107, 0.0)]
# Its mirror image 5 angstrom (9.45 bohr) away, as ghosts.
GHOST_WATER = [("o", 0.0, 9.45, 0.0), ("h", 1.43, 8.343, 0.0), ("h", -1.43, 8.343, 0.0)]
BENT = [("xe", 0.76, 0.57, 5.48)]

# name, (charge, multiplicity), real atoms, ghost atoms, what to compute;
# bohr (Ne-Xe 5.67 bohr = 3.0 angstrom, H-I 3.04 bohr = 1.609 angstrom).
CASES = [
    ("NeXe", (0, 1), [("ne", 0.0, 0.0, 0.0), ("xe", 0.0, 0.0, 5.67)], [], "mp2"),
    ("Ne_ghXe", (0, 1), [("ne", 0.0, 0.0, 0.0)], [("xe", 0.0, 0.0, 5.67)], "mp2"),
    ("Xe_ghNe", (0, 1), [("xe", 0.0, 0.0, 5.67)], [("ne", 0.0, 0.0, 0.0)], "mp2"),
    ("H_ghI", (0, 2), [("h", 0.0, 0.0, 0.0)], [("i", 0.0, 0.0, 3.04)], "scf"),
    ("ghH_I", (-1, 1), [("i", 0.0, 0.0, 3.04)], [("h", 0.0, 0.0, 0.0)], "scf"),
    ("Ne_ghXe_bent", (0, 1), [("ne", 0.0, 0.0, 0.0)], BENT, "hessian"),
    ("water_ghost_water", (0, 1), WATER, GHOST_WATER, "scf"),
]
# The Hessian from psi4 gradients: five-point differences, step 0.005 bohr.
STEP = 0.005


def main():
    scratch = os.path.join(ROOT, "build", "psi4_ghost_scratch")
    basdir = os.path.join(scratch, "basis")
    os.makedirs(basdir, exist_ok=True)
    os.environ["PSIPATH"] = basdir
    os.chdir(scratch)
    # Registered before psi4's own exit work (which leaves timer.dat in the
    # working directory), so it runs after it.
    atexit.register(shutil.rmtree, scratch, True)
    import psi4
    psi4.core.be_quiet()
    psi4.core.IOManager.shared_object().set_default_path(scratch)
    psi4.set_num_threads(1)

    out = ["# psi4 1.3.2 (scf_type pk, mp2_type conv, freeze_core true, e_convergence 1e-11, d_convergence 1e-10)",
           "# def2-SVP from BASDIR/def2-svp.bas, spherical; ghosts without core potential;",
           "# made by tests/driver/data/ghost_ecp_psi4_reference.py",
           "# case quantity value"]
    for case, (charge, mult), real, ghosts, what in CASES:
        elements = sorted({a[0] for a in real + ghosts})
        real_elements = {a[0] for a in real}
        full = gbs_text("def2-svp", elements)
        # The ECP blocks of the elements that are only ghosts left out: the
        # ECP section follows the last "****" of the shells, one element line
        # ("XE     0") opening each block.
        lines = full.split("\n")
        last_star = max(i for i, l in enumerate(lines) if l == "****")
        head, tail = lines[:last_star + 1], lines[last_star + 1:]
        body, current = [], None
        for line in tail:
            words = line.split()
            if len(words) == 2 and words[1] == "0" and not words[0].endswith("-ECP"):
                current = words[0].lower()
            if current is None or current in real_elements:
                body.append(line)
        for tag, content in (("zam_def2_svp_full", full), ("zam_def2_svp_ghost", "\n".join(head + body))):
            with open(os.path.join(basdir, tag + ".gbs"), "w") as f:
                f.write(content)

        def geometry(shift=None):
            atoms = [(s, x, y, z, False) for s, x, y, z in real] + [(s, x, y, z, True) for s, x, y, z in ghosts]
            text = [f"{charge} {mult}"]
            for k, (s, x, y, z, ghost) in enumerate(atoms):
                r = [x, y, z]
                if shift is not None and shift[0] == k:
                    r[shift[1]] += shift[2]
                name = f"Gh({s.capitalize()})" if ghost else s.capitalize()
                text.append(f"{name} {r[0]!r} {r[1]!r} {r[2]!r}")
            return psi4.geometry("\n".join(text) + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")

        for tag in ("zam_def2_svp_ghost", "zam_def2_svp_full"):
            psi4.core.clean()
            psi4.core.clean_options()
            mol = geometry()
            psi4.set_options({"basis": tag, "puream": True, "scf_type": "pk", "mp2_type": "conv",
                              "freeze_core": True, "e_convergence": 1e-11, "d_convergence": 1e-10,
                              "reference": "rhf" if mult == 1 else "uhf", "points": 5})
            if what == "mp2":
                e, wfn = psi4.energy("mp2", molecule=mol, return_wfn=True)
                scf = psi4.variable("SCF TOTAL ENERGY")
                values = [("scf", scf), ("mp2", e), ("frozen", wfn.frzcpi()[0])]
            elif what == "hessian":
                g, wfn = psi4.gradient("scf", molecule=mol, return_wfn=True)
                values = [("scf", wfn.energy())]
                for k, row in enumerate(g.to_array()):
                    values += [(f"grad{k + 1}", " ".join(f"{v:.12f}" for v in row))]
                if tag == "zam_def2_svp_ghost":
                    n = 3 * len(real + ghosts)
                    for col in range(n):
                        grads = []
                        for m in (-2, -1, 1, 2):
                            psi4.core.clean()
                            grads.append(psi4.gradient("scf", molecule=geometry((col // 3, col % 3, m * STEP)))
                                         .to_array().reshape(-1))
                        column = (grads[0] - 8 * grads[1] + 8 * grads[2] - grads[3]) / (12 * STEP)
                        values += [(f"hess{col + 1}", " ".join(f"{v:.10f}" for v in column))]
            else:
                e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
                dip = [psi4.variable(f"SCF DIPOLE {c}") for c in "XYZ"]
                values = [("scf", e), ("electrons", wfn.nalpha() + wfn.nbeta()),
                          ("dipole_debye", " ".join(f"{v:.10f}" for v in dip))]
            if tag == "zam_def2_svp_ghost":
                for key, value in values:
                    out.append(f"{case} {key} {value:.12f}" if isinstance(value, float) else f"{case} {key} {value}")
            print(case, tag, values, file=sys.stderr)
    with open(os.path.join(HERE, "ghost_ecp_psi4_reference.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
