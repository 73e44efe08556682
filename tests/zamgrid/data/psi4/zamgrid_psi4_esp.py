#!/usr/bin/python3
"""Reference electrostatic potentials of the grid program's potential and
CHELP tests, made once with the Debian package psi4 (1.3.2); the .esp files
beside this script are committed.

  cd <scratch directory>
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 <data directory>/zamgrid_psi4_esp.py <data directory>

For each job it reads zam's own job files <job>.coord (bohr) and
<job>.basis beside this script (zam's SCF of the deck <job>.inp, `scf
thre=9`), converges psi4's SCF on the same atoms and basis (pk integrals,
d_convergence 1e-10, OH pinned to zam's occupation as in
zamgrid_psi4_density.py) and evaluates oeprop GRID_ESP:

- water631, waterdz, oh: the 12 x 13 x 14 box of the density tests (the
  atoms' extent and 2.0, 2.1, 2.2 bohr beyond it), less the points within
  0.1 bohr of a nucleus; <job>_box.esp holds "i j k potential" per point;
- water631, h2co631: zamgrid's default box (5.7 bohr beyond the atoms, 30
  points per axis), only the points of the CHELP shell (at least 1.0 and at
  most 1.8 van der Waals radii from an atom); <job>_chelp.esp holds "point
  number potential", the number with the last axis fastest.

The first line of every file says how it was made; the second gives psi4's
SCF energy."""
import math
import os
import sys

import psi4

from zamgrid_psi4_density import zam_scf

JOBS = [("water631", "rhf", 1, True, True), ("waterdz", "rhf", 1, True, False), ("oh", "uhf", 2, True, False),
        ("h2co631", "rhf", 1, False, True)]
VDW = {"H": 1.2, "C": 1.7, "N": 1.55, "O": 1.52}
BOHR_PER_ANGSTROM = 1.889725991249198


def extent(atoms):
    lo = [min(a[1 + c] for a in atoms) for c in range(3)]
    hi = [max(a[1 + c] for a in atoms) for c in range(3)]
    return lo, hi


def test_box(atoms):
    lo, hi = extent(atoms)
    margin = (2.0, 2.1, 2.2)
    n = (12, 13, 14)
    points = []
    axes = []
    for c in range(3):
        centre = (lo[c] + hi[c]) / 2
        half = (hi[c] - lo[c]) / 2 + margin[c]
        axes.append([centre - half + i * (2 * half / (n[c] - 1)) for i in range(n[c])])
    for i, x in enumerate(axes[0]):
        for j, y in enumerate(axes[1]):
            for k, z in enumerate(axes[2]):
                if all(math.dist((x, y, z), a[1:]) >= 0.1 for a in atoms):
                    points.append(("%d %d %d" % (i, j, k), (x, y, z)))
    return points


def chelp_box(atoms):
    lo, hi = extent(atoms)
    axes = []
    for c in range(3):
        start, length = lo[c] - 5.7, (hi[c] + 5.7) - (lo[c] - 5.7)
        axes.append([start + i * (length / 29) for i in range(30)])
    points = []
    number = 0
    for x in axes[0]:
        for y in axes[1]:
            for z in axes[2]:
                inside, rejected = False, False
                for a in atoms:
                    r = VDW[a[0]] * BOHR_PER_ANGSTROM
                    d = math.dist((x, y, z), a[1:])
                    rejected = rejected or d < r
                    inside = inside or d <= 1.8 * r
                if inside and not rejected:
                    points.append(("%d" % number, (x, y, z)))
                number += 1
    return points


def grid_esp(wfn, points, path, header):
    with open("grid.dat", "w") as f:
        for _, p in points:
            f.write("%.17g %.17g %.17g\n" % p)
    psi4.oeprop(wfn, "GRID_ESP")
    values = [float(v) for v in open("grid_esp.dat").read().split()]
    assert len(values) == len(points)
    with open(path, "w") as f:
        f.write(header)
        for (label, _), v in zip(points, values):
            f.write("%s %.10f\n" % (label, v))
    os.remove("grid.dat")
    os.remove("grid_esp.dat")


def main(data):
    psi4.set_memory("500 MB")
    psi4.set_num_threads(2)
    for job, reference, multiplicity, box, chelp in JOBS:
        atoms, energy, wfn = zam_scf(data, job, reference, multiplicity, {})
        for kind, wanted, points in (("box", box, test_box), ("chelp", chelp, chelp_box)):
            if not wanted:
                continue
            header = ("# psi4 1.3.2 oeprop GRID_ESP of zam job %s (%s), %s points, zamgrid_psi4_esp.py\n"
                      "# psi4 SCF energy %.10f\n" % (job, reference, kind, energy))
            grid_esp(wfn, points(atoms), os.path.join(data, "%s_%s.esp" % (job, kind)), header)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
