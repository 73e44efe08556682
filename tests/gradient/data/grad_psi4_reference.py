#!/usr/bin/python3
"""Reference one-electron gradient terms of the force tests, made once with
the Debian package psi4 (1.3.2); the output file grad_psi4_terms.txt beside
this script is committed.

The job files grad_<case>.coord and grad_<case>.basis are those of the
program's runs of the decks (scf thre=10) in test_forc1e.cpp (copied here unchanged):
the exact geometry and basis numbers the program uses.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 grad_psi4_reference.py

runs a psi4 SCF gradient for each case (scf_type pk, e_convergence 1e-12,
d_convergence 1e-10, no symmetry, the program's basis as a custom gbs block,
print 2 so that psi4 prints its gradient terms) and writes, per case and
atom, the "Nuclear", "Core Hamiltonian" (kinetic and attraction, written "Core") and
"Overlap" terms
of psi4's gradient report: "<case> <term> <atom> <gx> <gy> <gz>".
"""
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scf", "data"))
from scf_psi4_reference import gbs_block, read_basis, read_coord  # noqa: E402

CASES = [("water_631gs", 1, "rhf"), ("oh_631gs", 2, "uhf")]
TERMS = {"Nuclear": "Nuclear", "Core Hamiltonian": "Core", "Overlap": "Overlap"}


def terms_of(output, natoms):
    found = {}
    lines = open(output).read().splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\s*-(.+?) Gradient:", line)
        if not m or m.group(1) not in TERMS:
            continue
        rows = []
        for row in lines[i + 1:]:
            w = row.split()
            if len(w) == 4 and w[0].isdigit():
                rows.append([float(x) for x in w[1:]])
                if len(rows) == natoms:
                    break
        found[TERMS[m.group(1)]] = rows
    return found


def main():
    import psi4
    work = tempfile.mkdtemp()
    results = []
    try:
        for case, mult, reference in CASES:
            atoms = read_coord(os.path.join(HERE, "grad_%s.coord" % case))
            shells = read_basis(os.path.join(HERE, "grad_%s.basis" % case))
            symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
            output = os.path.join(work, case + ".out")
            psi4.set_output_file(output, False)
            mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 %d\n" % mult +
                                "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
            block, spherical = gbs_block(shells, symbols)
            psi4.basis_helper(block, name="zam_" + case, set_option=True)
            psi4.set_options({"scf_type": "pk", "reference": reference, "e_convergence": 1e-12,
                              "d_convergence": 1e-10, "puream": spherical, "guess": "sad",
                              "maxiter": 200, "ints_tolerance": 1e-14, "print": 2})
            psi4.gradient("scf", molecule=mol)
            psi4.core.clean()
            found = terms_of(output, len(atoms))
            for term in TERMS.values():
                for atom, g in enumerate(found[term], 1):
                    results.append("%s %s %d %.12f %.12f %.12f" % (case, term, atom, g[0], g[1], g[2]))
    finally:
        shutil.rmtree(work)
    with open(os.path.join(HERE, "grad_psi4_terms.txt"), "w") as f:
        f.write("# psi4 1.3.2 SCF gradient terms (gradient, not force), scf_type pk, e_convergence 1e-12, "
                "d_convergence 1e-10, print 2, basis and geometry from the program's job files "
                "(grad_psi4_reference.py)\n")
        f.write("\n".join(results) + "\n")


if __name__ == "__main__":
    main()
