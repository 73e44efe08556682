#!/usr/bin/env python3
# Bent HCN run once as written, then again under each of the 48 signed
# permutations of its axes beside (or, file=, naming) the first run's
# orbitals, for each guess that reads them (none, gues=read, gues=use,
# gues=read file=) in STO-3G and 3-21G: every run must end with exit 0 at
# the energy of the first run. Prints, per basis and guess, the largest
# departure and how many of the 48 runs left the orbitals out as made in
# another orientation.
#   benchmarks/orbital_frames_sweep.py <build dir> <work dir>
# Measured on the development machine: largest departure 0 in STO-3G
# (-91.5668952734), 2e-10 in 3-21G (-92.2496319741), 42 of 48 left out for
# every guess (the other 6 share the first run's standard orientation), no
# failed run; 30 to 40 s. Before orbitals of another orientation were left out,
# gues=read ended at -90.9530 in STO-3G.
import itertools
import os
import shutil
import subprocess
import sys

zam = os.path.join(os.path.abspath(sys.argv[1]), "bin", "zam")
work = os.path.abspath(sys.argv[2])
atoms = [("C", (0.0, 0.0, 0.0)), ("N", (0.0, 0.0, 1.19)), ("H", (1.15, 0.0, 0.60))]


def deck(axis, sign, basis, cards):
    text = "geom=zam\n"
    for name, xyz in atoms:
        text += name + "".join(" %.6f" % (sign[k] * xyz[axis[k]]) for k in range(3)) + "\n"
    return text + "\nbasi=%s\n%sscf\nstop\n" % (basis, cards)


def run(directory):
    return subprocess.run([zam, "w.inp"], cwd=directory, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def energy(directory):
    with open(os.path.join(directory, "w.control")) as control:
        return float(control.read().split("$energy")[1].split()[0])


first = os.path.join(work, "first")
again = os.path.join(work, "again")
failed = 0
for basis in ("sto-3g", "3-21g"):
    for cards in ("", "gues=read\n", "gues=use\n", "gues=read file=../first/w\n"):
        shutil.rmtree(first, ignore_errors=True)
        os.makedirs(first)
        with open(os.path.join(first, "w.inp"), "w") as f:
            f.write(deck((0, 1, 2), (1, 1, 1), basis, ""))
        if run(first) != 0:
            sys.exit("the first run failed")
        fresh = energy(first)
        worst = 0.0
        left_out = 0
        for axis in itertools.permutations(range(3)):
            for sign in itertools.product((1, -1), repeat=3):
                shutil.rmtree(again, ignore_errors=True)
                os.makedirs(again)
                if "file=" not in cards:
                    for name in os.listdir(first):
                        if name != "w.inp":
                            shutil.copy(os.path.join(first, name), again)
                with open(os.path.join(again, "w.inp"), "w") as f:
                    f.write(deck(axis, sign, basis, cards))
                if run(again) != 0:
                    failed += 1
                    continue
                worst = max(worst, abs(energy(again) - fresh))
                with open(os.path.join(again, "w.out")) as out:
                    left_out += "another orientation" in out.read()
        print("%-7s %-28r fresh %.10f largest departure %.1e left out %d/48" %
              (basis, cards, fresh, worst, left_out), flush=True)
print("failed runs:", failed)
sys.exit(1 if failed else 0)
