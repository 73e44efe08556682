#!/usr/bin/python3
"""RHF rows of the heavily contracted def2 sets against psi4: CO2 and I2
def2-TZVPP (iodine with its core potential), zam `scf thre=8` from its
default start against psi4 `scf_type pk` and `scf_type direct` (puream,
e/d convergence 1e-8, psi4's own start), one thread each, every program
pinned to the one processor BENCH_CPU names (default 1). CPU seconds
(user + system of the child) of each whole run, the median of --repeat
runs (default 3), the Fock builds of each zam run and the energies.

  python3 benchmarks/contracted_rows.py --zam build/bin/zam [--zam other/bin/zam] [--repeat 3] [--scratch DIR]

Two --zam binaries (before and after) run alternately with psi4 in each
round, so that a change of the machine's load touches all of them alike.
The instruction counts that do not depend on the load come from
  valgrind --tool=callgrind build/bin/zam w.inp
on the same decks with `scf iter=2` (the integral set-up and two builds).

Measured 2026-12-29 on a shared 15-core guest at load 24-35 (the CPU
seconds of one busy processor, so single figures move by 20 % and more),
BENCH_CPU=6, median of 3; before = commit 8ba8e52, after = the commits
that run the shared-exponent blocks of few quartets several primitive
quartets at a time and contract batched rows batch by batch:

  | row | zam before | zam after | psi4 pk | psi4 direct | after / pk | after / direct |
  |---|---|---|---|---|---|---|
  | RHF CO2 def2-TZVPP | 5.73 | 4.27 | 1.78 | 3.77 | 2.40 | 1.13 |
  | RHF I2 def2-TZVPP | 8.52 | 5.30 | 8.35 | 13.76 | 0.63 | 0.39 |

  Builds: CO2 13 (psi4 pk 11, direct 6 exact after its density-fitted
  start), I2 16 (psi4 pk 11, direct 6 + DF). Energies the same before and
  after to the last digit of $energy: -187.7163668603 and -593.3393029650
  (psi4 -187.7163668419 and -593.3393029889).

  Instructions (callgrind, the same decks with `scf iter=2`: the set-up and
  two builds; in brackets the Fock builds alone, scffock inclusive):
    CO2 9.16e9 (8.64e9) before, 6.99e9 (6.48e9) after;
    I2 12.00e9 (10.49e9) before, 6.99e9 (5.72e9) after.
  Before, the shared-exponent recurrence kernels took 38 % (CO2) and 57 %
  (I2) of the run and the contraction 2.5 % and 6.6 %, every call for one
  or two quartets with the recursion tables walked anew; after, the
  per-quartet kernels with their transfer plans take 17 % and 29 %.
  With the whole integral set kept in core by default (the same day, load
  6, BENCH_CPU=14, median of 3), both rows are ahead of both peers:
    CO2 0.67 s (13 builds) against pk 1.76 and direct 3.79: 0.38 and 0.18;
    I2 0.80 s (12 builds) against pk 8.33 and direct 13.85: 0.10 and 0.06.
  The energies' gap to psi4 is the angstrom: zam converts with the bohr
  radius of its constants (0.529177249 A), psi4 1.3.2 with 0.52917721067.
  With psi4 given zam's bohr coordinates, CO2 gives -187.7163668607, 3e-11
  from zam; I2 (-593.3393029892) stays 2.4e-8 apart, the two programs'
  core-potential integrals. A third program settles which: NWChem 7.0.2
  (tests/driver/data/ecp_nwchem_i2.nw, the same bohr geometry, its
  def2-tzvpp and def2-ecp libraries) gives -593.339302992790, and zam with
  scf thre=10 -593.3393029949, 2.1e-9 apart (EcpRun.TwoIodinesMatchAnIndependentProgram);
  psi4's iodine-on-iodine core-potential integrals are what differ.
  Full-direct (memory card `core=0`), what CO2 still trails psi4 pk by is the rest of the block machinery
  (pair data, screening, placing and HRR, the Fock kernels: three
  quarters of a build) and the builds themselves: psi4 pk computes the
  integrals once.
"""
import argparse
import os
import re
import shutil
import statistics
import tempfile

from pinned import psi4_output, timed

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Angstrom.
MOLECULES = {
    "CO2": [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.16), ("O", 0.0, 0.0, -1.16)],
    "I2": [("I", 0.0, 0.0, 0.0), ("I", 0.0, 0.0, 2.666)],
}
ROWS = [("RHF CO2 def2-TZVPP", "CO2", "def2-tzvpp"), ("RHF I2 def2-TZVPP", "I2", "def2-tzvpp")]


# (I3,F16.9,...): one line a Fock build.
ITERATION = re.compile(r"^[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9} .* [DP]$", re.M)


def zam_run(zam, scratch, molecule, basis):
    d = tempfile.mkdtemp(dir=scratch)
    atoms = "\n".join(f"{s.lower()} {x} {y} {z}" for s, x, y, z in MOLECULES[molecule])
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write(f"geom=zam\n{atoms}\n\nbasi={basis}\nscf thre=8\nstop\n")
    seconds, status = timed([os.path.abspath(zam), "w.inp"], d, {"ZAM_SCRDIR": d + "/", "TMPDIR": d})
    out = os.path.join(d, "w.out")
    text = open(out, errors="replace").read() if os.path.exists(out) else ""
    control = os.path.join(d, "w.control")
    energy = None
    if os.path.exists(control):
        m = re.search(r"\$energy\s+(-?[0-9.]+)", open(control).read())
        energy = m.group(1) if m else None
    builds = len(ITERATION.findall(text))
    shutil.rmtree(d, ignore_errors=True)
    return (seconds if status == 0 else None), energy, builds


def psi4_run(scratch, molecule, basis, kind):
    atoms = "\n".join(f"{s} {x} {y} {z}" for s, x, y, z in MOLECULES[molecule])
    seconds, text, status, _ = psi4_output(
        scratch, f"memory 2 gb\nmolecule {{\n0 1\n{atoms}\n}}\nset {{\n  basis {basis}\n  puream true\n"
        f"  scf_type {kind}\n  e_convergence 1e-8\n  d_convergence 1e-8\n}}\nenergy('scf')\n")
    energy = re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)
    builds = len(re.findall(r"@RHF iter", text))
    return (seconds if status == 0 else None), (energy[-1] if energy else None), builds


def median(values):
    good = [v for v in values if v is not None]
    return statistics.median(good) if good else None


def fmt(v):
    return "-" if v is None else f"{v:.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zam", action="append", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scratch", default=None)
    args = ap.parse_args()
    scratch = os.path.abspath(tempfile.mkdtemp(prefix="zam_contracted_", dir=args.scratch))
    have_psi4 = shutil.which("psi4") is not None
    kinds = ["pk", "direct"] if have_psi4 else []
    head = ("| row | " + " | ".join(f"zam s ({z})" for z in args.zam) + " | " +
            " | ".join(f"psi4 {k} s" for k in kinds) + " | " +
            " | ".join(f"last zam / {k}" for k in kinds) + " | builds, energy |")
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    try:
        for name, molecule, basis in ROWS:
            times = {z: [] for z in args.zam}
            ptimes = {k: [] for k in kinds}
            notes = {}
            for _ in range(args.repeat):
                for z in args.zam:
                    s, e, b = zam_run(z, scratch, molecule, basis)
                    times[z].append(s)
                    notes[z] = f"zam {b}, {e}"
                for k in kinds:
                    s, e, b = psi4_run(scratch, molecule, basis, k)
                    ptimes[k].append(s)
                    notes[k] = f"psi4 {k} {b}, {e}"
            zm = [median(times[z]) for z in args.zam]
            pm = [median(ptimes[k]) for k in kinds]
            ratios = [None if zm[-1] is None or p is None else zm[-1] / p for p in pm]
            cells = [fmt(v) for v in zm] + [fmt(v) for v in pm] + [fmt(r) for r in ratios]
            print(f"| {name} | " + " | ".join(cells) + " | " + "; ".join(notes.values()) + " |", flush=True)
        if not have_psi4:
            print("psi4 not on the PATH: its columns are left out")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
