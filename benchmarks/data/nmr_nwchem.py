#!/usr/bin/python3
"""Peer of zam_bench_nmr: NWChem 7.0.2 (Debian), one process, RHF/6-31G*
(Cartesian d) of benzene at the geometry of nmr_benzene_631gs.inp (bohr),
direct integrals. The cost of the GIAO shieldings is the CPU time of
`task scf property` (shielding) less that of `task scf energy` with the same
SCF; the CPHF is converged to 1e-5 (`set cphf:thresh`), as the nmr card's
default. Prints the CPU seconds of both runs and their difference.

  python3 benchmarks/data/nmr_nwchem.py <work directory>
"""
import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def atoms():
    lines = open(os.path.join(HERE, "nmr_benzene_631gs.inp")).read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("geom")) + 1
    out = []
    for l in lines[start:]:
        if not l.strip():
            break
        s, x, y, z = l.split()
        out.append((s, float(x), float(y), float(z)))
    return out


def deck(shielding):
    geometry = "\n".join("  %s %.14f %.14f %.14f" % t for t in atoms())
    task = ("set cphf:thresh 1.0d-5\nproperty\n  shielding\nend\ntask scf property\n" if shielding
            else "task scf energy\n")
    return ("start bz\ngeometry units bohr noautoz nocenter noautosym\n" + geometry + "\nend\n"
            "basis cartesian\n  * library 6-31G*\nend\nscf\n  direct\n  thresh 1e-6\nend\n" + task)


def cpu(directory, text):
    os.makedirs(directory, exist_ok=True)
    open(os.path.join(directory, "nw.nw"), "w").write(text)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["nwchem", "nw.nw"], cwd=directory, stdout=open(os.path.join(directory, "nw.out"), "w"),
                   check=True, env=dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1"))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    work = os.path.abspath(sys.argv[1])
    energy = cpu(os.path.join(work, "energy"), deck(False))
    shielding = cpu(os.path.join(work, "shielding"), deck(True))
    print("nwchem scf %.1f s, scf + shielding %.1f s, shielding %.1f s" % (energy, shielding, shielding - energy))


if __name__ == "__main__":
    main()
