#!/usr/bin/python3
"""Peer of zam_bench_cosmo: NWChem 7.0.2 (Debian), one process, RHF/6-31G*
of aspirin (the geometry of cosmo_aspirin_631gs.inp, in bohr), in vacuum and
with its COSMO in the Klamt-Schuurmann form with the program's radii (C 2.00,
O 1.72, H 1.30 angstrom), rsolv 1.3, a conductor-like dielec 1e6 (NWChem
needs a finite value). Prints the CPU seconds of each run and their ratio.

  python3 benchmarks/data/cosmo_aspirin_nwchem.py <work directory>
"""
import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RADII = {"C": 2.00, "O": 1.72, "H": 1.30}


def atoms():
    lines = open(os.path.join(HERE, "cosmo_aspirin_631gs.inp")).read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("geom")) + 1
    out = []
    for l in lines[start:]:
        if not l.strip():
            break
        s, x, y, z = l.split()
        out.append((s, float(x), float(y), float(z)))
    return out


def deck(with_cosmo):
    a = atoms()
    geometry = "\n".join("  %s %.14f %.14f %.14f" % t for t in a)
    cosmo = ""
    if with_cosmo:
        radii = "\n".join("    %.2f" % RADII[t[0]] for t in a)
        cosmo = ("cosmo\n  do_cosmo_ks\n  screen ks\n  dielec 1e6\n  rsolv 1.3\n  ificos 1\n  minbem 3\n"
                 "  maxbem 4\n  radius\n" + radii + "\nend\n")
    return ("start asp\ngeometry units bohr noautoz nocenter noautosym\n" + geometry + "\nend\n"
            "basis cartesian\n  * library 6-31G*\nend\n" + cosmo + "scf\n  direct\n  thresh 1e-5\nend\n"
            "task scf energy\n")


def cpu(directory, text):
    os.makedirs(directory, exist_ok=True)
    open(os.path.join(directory, "nw.nw"), "w").write(text)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["nwchem", "nw.nw"], cwd=directory, stdout=subprocess.DEVNULL, check=True,
                   env=dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1"))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    work = os.path.abspath(sys.argv[1])
    vacuum = cpu(os.path.join(work, "vacuum"), deck(False))
    solvated = cpu(os.path.join(work, "cosmo"), deck(True))
    print("nwchem vacuum %.1f s, cosmo %.1f s, ratio %.3f" % (vacuum, solvated, solvated / vacuum))


if __name__ == "__main__":
    main()
