#!/usr/bin/env python3
"""Reference pair classes of local MP2, evaluated independently in Python.

Runs the zam program with the local MP2 stand-in (build/bin/zam_lmp2_standin)
on the decks pairs_water_dimer.inp and pairs_butane.inp, takes the centroid
records xcor_loc, ycor_loc, zcor_loc and rr_loc of the correlated orbitals
from the dump the stand-in writes (<job>.lmp2), and evaluates the pair
estimate e = 0.625 s_i^3 s_j^3 / R^6 (s = sqrt(<r2> - |x|^2), e = 1000 on
the diagonal), the classes (strong e >= eps_w, neglected e < eps_n, else
weak), the left-out energy and the geometry records r2x..Rijinv. Writes
pairs_<deck>.ref beside this script.

Usage: python3 lmp2_pairs_reference.py <build directory>
"""
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EPS_N, EPS_W = 1.0e-6, 1.0e-5


def read_dump(path):
    tables = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            tables[words[0]] = words[1:]
    return tables


def evaluate(x, y, z, rr):
    m = len(x)
    classes, estimates, eleft = [], [], 0.0
    rx, ry, rz, rinv = [], [], [], []
    margin = float("inf")
    for i in range(m):
        for j in range(i + 1):
            if i == j:
                e = 1000.0
                rx.append(0.0); ry.append(0.0); rz.append(0.0); rinv.append(0.0)
            else:
                d = (x[j] - x[i], y[j] - y[i], z[j] - z[i])
                r = math.sqrt(d[0] ** 2 + d[1] ** 2 + d[2] ** 2)
                si = math.sqrt(max(0.0, rr[i] - x[i] ** 2 - y[i] ** 2 - z[i] ** 2))
                sj = math.sqrt(max(0.0, rr[j] - x[j] ** 2 - y[j] ** 2 - z[j] ** 2))
                e = 0.625 * si ** 3 * sj ** 3 / r ** 6
                rx.append(d[0] / r); ry.append(d[1] / r); rz.append(d[2] / r); rinv.append(1.0 / r)
                margin = min(margin, abs(math.log10(e / EPS_N)), abs(math.log10(e / EPS_W)))
            kind = 2 if e >= EPS_W else 1
            if e < EPS_N:
                kind = 0
            classes.append(kind)
            estimates.append(e)
            if e < EPS_N:  # weak pairs included: only neglected pairs are left out
                eleft -= e
    strong = 0
    numbered = []
    for kind in classes:
        if kind == 2:
            strong += 1
            numbered.append(strong)
        else:
            numbered.append(kind - 1)
    return numbered, estimates, eleft, (rx, ry, rz, rinv), margin


def main():
    build = os.path.abspath(sys.argv[1])
    program = os.path.join(build, "bin", "zam_lmp2_standin")
    for deck in ("pairs_water_dimer", "pairs_butane"):
        with tempfile.TemporaryDirectory(dir=build) as work:
            with open(os.path.join(HERE, deck + ".inp")) as src, open(os.path.join(work, "w.inp"), "w") as dst:
                dst.write(src.read())
            env = dict(os.environ, ZAM_SCRDIR=work, OMP_NUM_THREADS="1")
            subprocess.run([program, "w.inp"], cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
            dump = read_dump(os.path.join(work, "w.lmp2"))
        nbefore, nval = int(dump["nbefore"][0]), int(dump["nval"][0])
        cut = lambda name: [float(v) for v in dump["rec_" + name][nbefore:nbefore + nval]]
        x, y, z, rr = cut("xcor_loc"), cut("ycor_loc"), cut("zcor_loc"), cut("rr_loc")
        classes, estimates, eleft, records, margin = evaluate(x, y, z, rr)
        with open(os.path.join(HERE, deck + ".ref"), "w") as out:
            out.write("# made by lmp2_pairs_reference.py from a zam_lmp2_standin run of %s.inp\n" % deck)
            out.write("# (smallest distance of an off-diagonal estimate from a threshold: %.2f decades)\n" % margin)
            out.write("eps %r %r\n" % (EPS_N, EPS_W))
            for name, values in (("x", x), ("y", y), ("z", z), ("rr", rr), ("estimate", estimates),
                                 ("Rijx", records[0]), ("Rijy", records[1]), ("Rijz", records[2]),
                                 ("Rijinv", records[3]), ("eleft", [eleft])):
                out.write(name + " " + " ".join(repr(v) for v in values) + "\n")
            out.write("class " + " ".join(str(c) for c in classes) + "\n")


if __name__ == "__main__":
    main()
