#!/usr/bin/python3
"""Reference RHF energies of SiH4 and BeH2 in 6-31G and 6-31G* for
test_builtin_pople_run.cpp, from psi4 1.3.2 (scf_type pk, e_convergence and
d_convergence 1e-10, symmetry c1, SAD start, Cartesian d functions as both
programs' 6-31G* have them).

Each molecule and set is run on two sets of numbers:
  - "builtin": the program's own records of the set, parsed from
    src/basis/basis_records.cpp (the fields the basis card reads) and
    written as a .gbs file into a scratch basis folder on PSIPATH: the
    energy the built-in set must reach;
  - "common": psi4-data's 6-31g.gbs / 6-31gs.gbs (Francl et al. 1982 for
    silicon): the energy of the deck that gives silicon those numbers
    itself (the README's recipe), and the size of the difference.

Writes silicon_631g_psi4_energies.txt: "molecule set numbers energy".

Run once from the repository root (TMPDIR names where psi4's scratch
directory goes):
  TMPDIR=<build>/psi4 OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 tests/driver/data/silicon_631g_psi4_reference.py
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import psi4_session  # noqa: E402

# Atoms (symbol, x, y, z in bohr): tetrahedral SiH4 (Si-H 2.79674 bohr),
# linear BeH2 (Be-H 2.52 bohr); the decks of the test use the same numbers.
A = 1.6147
MOLECULES = {
    "SiH4": [("si", 0.0, 0.0, 0.0), ("h", A, A, A), ("h", -A, -A, A), ("h", -A, A, -A), ("h", A, -A, -A)],
    "BeH2": [("be", 0.0, 0.0, 0.0), ("h", 0.0, 0.0, 2.52), ("h", 0.0, 0.0, -2.52)],
}
SETS = {"6-31g": ("bas631g", None, "6-31g"), "6-31g*": ("bas631g", "basd6631", "6-31gs")}


def records(table):
    """The 40-column records of one table of basis_records.cpp."""
    text = open(os.path.join(ROOT, "src", "basis", "basis_records.cpp")).read()
    body = re.search(table + r"_records\{(.*?)\};", text, re.S).group(1)
    return re.findall(r'"([^"]*)"', body)


def field(text):
    text = text.strip()
    return float(text) if text else None


def shells(tables, element):
    """[(type, [(exponent, c1, c2)])] of element in the record tables."""
    out = []
    for table in tables:
        current = None
        for rec in records(table):
            if rec[:4].lower() == "for ":
                current = rec[10:14].strip()
                continue
            if current != element:
                continue
            kind = rec[:4].strip()
            prim = (field(rec[10:20]), field(rec[20:30]), field(rec[30:40]))
            if kind:
                out.append((kind, [prim]))
            else:
                out[-1][1].append(prim)
    return out


def gbs(tables, elements):
    lines = ["cartesian", "****"]
    for el in elements:
        lines.append(f"{el.capitalize()}     0")
        for kind, prims in shells(tables, el):
            letter = {"s": "S", "l": "SP", "p": "P", "d6": "D", "d": "D"}[kind]
            lines.append(f"{letter}   {len(prims)}   1.00")
            for e, c1, c2 in prims:
                # A blank coefficient reads as 1.0 (single primitives).
                c1 = 1.0 if c1 is None else c1
                c2 = 1.0 if c2 is None else c2
                lines.append(f"  {e!r}  {c1!r}  {c2!r}" if kind == "l" else f"  {e!r}  {c1!r}")
        lines.append("****")
    return "\n".join(lines) + "\n"


def energy(psi4, atoms, basis):
    psi4.core.clean()
    psi4.core.clean_options()
    text = "0 1\n" + "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
    mol = psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": basis, "puream": False, "scf_type": "pk", "reference": "rhf",
                      "e_convergence": 1e-10, "d_convergence": 1e-10, "guess": "sad",
                      "ints_tolerance": 1e-14})
    return psi4.energy("scf", molecule=mol)


def main():
    psi4, basis_folder = psi4_session()
    out = ["# psi4 1.3.2 RHF energies (hartree), scf_type pk, e_convergence 1e-10, d_convergence 1e-10,",
           "# symmetry c1, guess sad, Cartesian d; numbers: builtin = the program's records",
           "# (src/basis/basis_records.cpp), common = psi4-data's 6-31g.gbs / 6-31gs.gbs;",
           "# made by tests/driver/data/silicon_631g_psi4_reference.py",
           "# molecule set numbers energy"]
    for name, atoms in MOLECULES.items():
        elements = sorted({a[0] for a in atoms})
        for set_name, (base, addon, source) in SETS.items():
            tag = "zam_builtin_" + source.replace("-", "_")
            with open(os.path.join(basis_folder, tag + ".gbs"), "w") as f:
                f.write(gbs([t for t in (base, addon) if t], elements))
            for numbers, basis in (("builtin", tag), ("common", source)):
                e = energy(psi4, atoms, basis)
                out.append(f"{name} {set_name} {numbers} {e:.10f}")
                print(out[-1], file=sys.stderr, flush=True)
    with open(os.path.join(HERE, "silicon_631g_psi4_energies.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
