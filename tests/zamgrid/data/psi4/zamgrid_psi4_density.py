#!/usr/bin/python3
"""Reference densities of the grid program's density tests, made once with
the Debian package psi4 (1.3.2); the cube files beside this script are
committed.

  cd <scratch directory>
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 zamgrid_psi4_density.py <data directory>

For each job (water 6-31G*, water cc-pVDZ, OH UHF 6-31G*) it reads zam's
own job files <job>.coord (bohr) and <job>.basis beside this script, which
zam wrote for the decks <job>.inp (SCF with `scf thre=9`), converges
psi4's SCF on the same atoms and basis (pk integrals, d_convergence 1e-10)
and writes psi4's cubeprop DENSITY cubes (spacing 0.4 bohr, 2 bohr beyond
the atoms) as <job>_Dt.cube, and for the open shell also _Da, _Db, _Ds
(alpha minus beta). The first comment line of every cube says how it was
made; the second gives psi4's SCF energy."""
import os
import shutil
import sys

import psi4

JOBS = [("water631", "rhf", 1), ("waterdz", "rhf", 1), ("oh", "uhf", 2)]
GBS_TYPE = {"s": "S", "p": "P", "l": "SP", "d": "D", "d6": "D", "f": "F", "f10": "F"}


def read_coord(path):
    atoms = []
    inside = False
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "$coordinates":
            inside = True
        elif w[0].startswith("$"):
            inside = False
        elif inside:
            atoms.append((w[0].capitalize(), float(w[1]), float(w[2]), float(w[3])))
    return atoms


def read_basis(path):
    """symbol -> list of (type, [(exp, [coefs])]); spherical or Cartesian."""
    blocks, sym, spherical = {}, None, None
    for line in open(path):
        w = line.split()
        if not w or w[0].startswith("$"):
            continue
        if w[0] == "for":
            sym = w[1].capitalize()
            blocks[sym] = []
        elif not line[0].isspace():
            blocks[sym].append((w[0], [(float(w[1]), [float(x) for x in w[2:]])]))
            if w[0] in ("d", "f"):
                spherical = True
            if w[0] in ("d6", "f10"):
                spherical = False
        else:
            blocks[sym][-1][1].append((float(w[0]), [float(x) for x in w[1:]]))
    return blocks, spherical is not False


def gbs(blocks, spherical):
    text = ("spherical" if spherical else "cartesian") + "\n****\n"
    for sym, shells in blocks.items():
        text += "%s 0\n" % sym
        for kind, prims in shells:
            ncol = len(prims[0][1])
            columns = [0] if kind == "l" else range(ncol)
            for c in columns:
                text += "%s %d 1.00\n" % (GBS_TYPE[kind], len(prims))
                for e, cs in prims:
                    if kind == "l":
                        text += "  %.16E %.16E %.16E\n" % (e, cs[0], cs[1])
                    else:
                        text += "  %.16E %.16E\n" % (e, cs[c])
        text += "****\n"
    return text


def zam_scf(data, job, reference, multiplicity, options):
    """psi4's SCF on zam's atoms and basis of the job; returns the atoms,
    the energy and the wavefunction."""
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.set_output_file(job + ".psi4.out", False)
    atoms = read_coord(os.path.join(data, job + ".coord"))
    blocks, spherical = read_basis(os.path.join(data, job + ".basis"))
    # The open shell of OH has a degenerate pi hole; psi4's C2v (axes of
    # zam's frame) keeps it along x or y, as zam's abelian subgroup does,
    # and the occupation puts it where zam's SCF has it (the beta pi
    # electron in B2, along y).
    symmetry = "" if reference == "uhf" else "symmetry c1\n"
    text = "units bohr\nnocom\nnoreorient\n%s0 %d\n" % (symmetry, multiplicity)
    text += "\n".join("%s %.14f %.14f %.14f" % a for a in atoms)
    psi4.geometry(text)
    psi4.basis_helper(gbs(blocks, spherical), name="zam_" + job)
    psi4.set_options(dict({"reference": reference, "scf_type": "pk", "e_convergence": 1e-11,
                           "d_convergence": 1e-10}, **options))
    if reference == "uhf":
        psi4.set_options({"docc": [3, 0, 0, 1], "socc": [0, 0, 1, 0]})
    energy, wfn = psi4.energy("scf", return_wfn=True)
    return atoms, energy, wfn


def main(data):
    psi4.set_memory("500 MB")
    psi4.set_num_threads(2)
    for job, reference, multiplicity in JOBS:
        _, energy, wfn = zam_scf(data, job, reference, multiplicity,
                                 {"cubeprop_tasks": ["density"], "cubic_grid_spacing": [0.4, 0.4, 0.4],
                                  "cubic_grid_overage": [2.0, 2.0, 2.0]})
        psi4.cubeprop(wfn)
        names = ["Dt"] + (["Da", "Db", "Ds"] if reference == "uhf" else [])
        for name in names:
            lines = open(name + ".cube").read().splitlines(True)
            lines[0] = "psi4 1.3.2 cubeprop DENSITY %s of zam job %s (%s), zamgrid_psi4_density.py\n" % (
                name, job, reference)
            lines[1] = "psi4 SCF energy %.10f\n" % energy
            with open(os.path.join(data, "%s_%s.cube" % (job, name)), "w") as f:
                f.writelines(lines)
        for name in ("Dt", "Da", "Db", "Ds"):
            if os.path.exists(name + ".cube"):
                os.remove(name + ".cube")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
