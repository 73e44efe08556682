#!/usr/bin/python3
"""Reference energies of the near-dependent basis tests (test_near_dependent_run.cpp),
made once with the Debian package psi4 (1.3.2); the output file
near_dependent_psi4.txt beside this script is committed.

The basis is cc-pvdz.bas of this folder with one more s function on oxygen:
the outer exponent .3023 written again as EXPONENTS gives it (the relative
offset is the key). The molecule is water (RHF, multiplicity 1) and its
cation (UHF, multiplicity 2) at near_dependent_water.coord, the program's
<job>.coord of the deck geometry (bohr, its standard orientation).

psi4 runs scf_type pk, e_convergence 1e-12, d_convergence 1e-10,
ints_tolerance 1e-14, puream true, no symmetry, guess sad, with s_tolerance
1e-10 times the largest eigenvalue of the overlap matrix: below that the
eigenvectors of the overlap are dropped (canonical orthogonalisation), as
the program does. (At the offset 1e-3 nothing is dropped, and psi4's RHF
iterations end at its cycle limit with the energy moving by 1e-8 from
cycle to cycle, the rounding of a basis this near to dependent; the test
allows 1e-6.) Run from a scratch directory:

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 near_dependent_psi4.py

It writes near_dependent_psi4.txt, one line per case
"<offset> <multiplicity> <energy> <orbitals dropped> <lowest overlap eigenvalue>",
and after the closed shell at MP2_OFFSET the line "<offset> mp2 <energy>"
of its MP2 (mp2_type conv, all electrons correlated) in the orbitals kept.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EXPONENTS = {"1e-3": ".3026023", "1e-4": ".30233023", "3e-5": ".302309069"}
RELATIVE_CUTOFF = 1e-10
MP2_OFFSET = "3e-5"


def library_shells(extra):
    """element -> [(letter, [(exponent, coefficient)])] from cc-pvdz.bas (fixed columns)."""
    shells = {}
    current = None
    for line in open(os.path.join(HERE, "cc-pvdz.bas")):
        line = line.rstrip("\n")
        if line.startswith("for"):
            symbol = line[10:14].strip().capitalize()
            current = shells.setdefault(symbol, [])
            continue
        if not line.strip():
            continue
        word = line[:4].strip()
        exponent = float(line[10:20])
        coefficient = float(line[20:30])
        if word:
            current.append((word.upper(), []))
        current[-1][1].append((exponent, coefficient))
        if word == "s" and line[10:20].strip() == ".3023":
            current.append(("S", [(float(extra), 1.0)]))
    return shells


def gbs(shells):
    text = "spherical\n****\n"
    for symbol in ("O", "H"):
        text += "%s 0\n" % symbol
        for letter, prims in shells[symbol]:
            text += "%s %d 1.00\n" % (letter, len(prims))
            for e, c in prims:
                text += "%.16E %.16E\n" % (e, c)
        text += "****\n"
    return text


def atoms():
    result = []
    inside = False
    for line in open(os.path.join(HERE, "near_dependent_water.coord")):
        if line.startswith("$coordinates"):
            inside = True
            continue
        if inside and line.startswith("$"):
            break
        if inside:
            result.append((line[:8].strip().capitalize(), *(float(line[10 + 20 * k:30 + 20 * k]) for k in range(3))))
    return result


def main():
    import numpy as np
    import psi4
    psi4.set_memory("1000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("near_dependent_psi4.out", False)
    lines = []
    for offset, exponent in EXPONENTS.items():
        for mult in (1, 2):
            psi4.core.clean()
            psi4.core.clean_options()
            mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n%d %d\n" % (mult - 1, mult) +
                                "\n".join("%s %.14f %.14f %.14f" % a for a in atoms()))
            psi4.basis_helper(gbs(library_shells(exponent)), name="nd" + offset.replace("-", "m"), set_option=True)
            basis = psi4.core.BasisSet.build(mol, "ORBITAL", psi4.core.get_global_option("BASIS"), puream=True)
            overlap = np.linalg.eigvalsh(np.asarray(psi4.core.MintsHelper(basis).ao_overlap()))
            psi4.set_options({"scf_type": "pk", "reference": "uhf" if mult == 2 else "rhf",
                              "e_convergence": 1e-12, "d_convergence": 1e-10, "ints_tolerance": 1e-14,
                              "puream": True, "guess": "sad", "maxiter": 200,
                              "s_tolerance": RELATIVE_CUTOFF * overlap[-1], "fail_on_maxiter": False})
            e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
            lines.append("%s %d %.12f %d %.6e" % (offset, mult, e, wfn.nso() - wfn.nmo(), overlap[0]))
            print(lines[-1])
            if offset == MP2_OFFSET and mult == 1:
                psi4.set_options({"mp2_type": "conv", "freeze_core": False})
                mp2 = psi4.energy("mp2", molecule=mol)
                lines.append("%s mp2 %.10f" % (offset, mp2))
                print(lines[-1])
    with open(os.path.join(HERE, "near_dependent_psi4.txt"), "w") as f:
        f.write("# offset multiplicity energy dropped lowest_overlap_eigenvalue (near_dependent_psi4.py)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
