#!/usr/bin/python3
"""Canonical and local MP2 of all-trans n-octane 6-31G* (Cartesian d,
frozen core, C1; the deck of zam_speed_table's lmp2 row: mem=400,
zambench::alkane_nosym(8), scf thre=9 loca=boys), for one or more zam
binaries side by side: the SCF alone, scf + mp2 and scf + lmp2, CPU
seconds of each whole run (median of --repeat, every run pinned to the
processor BENCH_CPU names), the steps' own "Program step" CPU lines, the
Fock builds and the energies.

  python3 benchmarks/octane_mp2.py --zam build/bin/zam [--zam old/bin/zam] [--repeat 3] [--scratch DIR]

The MP2 energy check is benchmarks/octane_mp2_psi4.py (psi4 conventional
MP2 on the same geometry, printed to 1e-10): zam's $energy after the mp2
card is to agree with psi4's total MP2 energy to 1e-8.

Measured 2026-12-29 on a shared 15-core guest at load 24-35, to settle
whether the canonical run had slowed down ("9.0 s before, 14.3-15.6 s
now"): the program at 3e1af6e (the commit of the README's speed figures,
2026-12-28, canonical MP2 step 7.54 s there) and at 8ba8e52 (2026-12-29),
built alike (Release), instructions by callgrind, CPU seconds of single
runs pinned to one processor:

  | run | instructions 3e1af6e | instructions 8ba8e52 | CPU s 3e1af6e | CPU s 8ba8e52 |
  |---|---|---|---|---|
  | scf (15 builds) | 85.18e9 | 83.90e9 | 9.8-10.7 | 8.9-11.1 |
  | scf + mp2 | 145.34e9 | 144.59e9 | 16.9-20.9 | 17.0-18.2 |
  | mp2 step (difference) | 60.16e9 | 60.69e9 | | |
  | scf + lmp2 | - | - | 46.5 | 50.9 |

  No regression: the instruction counts agree to 1.5 % (scf) and 0.9 %
  (mp2 step), while the CPU seconds of one run swing by 20-30 % with the
  machine's load, both programs alike; the MP2 step's own clock reads
  0.12-0.16 min of CPU in both, 0.12 min of it "Integrals for MP2". The
  14.3-15.6 s were the load: the quietest run here (after the
  contracted-block commits, which leave this molecule's integrals as they
  were) took 15.2 s, the SCF 7.8 and the MP2 step 7.2 of them.
  Energies: SCF -313.4299059361 in both; total MP2 -314.4826952285
  (3e1af6e) and -314.4826952287 (8ba8e52), psi4 -314.4826952356
  (octane_mp2_psi4.py), 7e-9 apart; local MP2 -314.48251618.

Measured 2026-12-29 (13:30-13:55 UTC, shared 15-core guest, load 3-11),
the local MP2 half transformation (halftrloc) before and after its
partner coefficients were tabled per transformation (contiguous
accumulation, a table of the partner bound, only the touched slots
cleared) and the accumulation done two words at a time. Instructions by
callgrind on n-butane 6-31G* (this deck with alkane(4): the octane run
takes too long under callgrind), CPU seconds (user + system) of the
octane scf + lmp2 deck pinned to one processor, runs of the two builds
alternating, median of 3:

  | | 9204014 | tables | tables + two lanes |
  |---|---|---|---|
  | butane scf + lmp2, instructions | 42.48e9 | 39.46e9 | 35.70e9 |
  | butane halftrloc, instructions | 20.94e9 | 17.91e9 | 14.14e9 |
  | octane scf + lmp2, CPU s | 38.65 (40.58 38.65 37.63) | | 32.91 (34.63 31.26 32.91) |
  | octane lmp2 step clock, min | 0.56-0.59 | | 0.46-0.51 |
  | octane scf + mp2, CPU s | | | 11.58 (11.79 11.43 11.58) |

  lmp2 / canonical (whole runs): 3.3 before, 2.8 after; the goal of 2.0
  is not reached. The output of the lmp2 run is the same to the last
  printed digit (Total MP2 Energy -314.48251617 in both, every line but
  the clocks alike): the sums are formed from the same products in the
  same order.

Measured 2026-12-29 (16:10-16:20 UTC, load 1-6, BENCH_CPU=13), after the
half transformation summed the passing terms of each (sigma, i) over the
rows nu before reaching the partners (four lanes at a time, the tests and
the slots' order as before), equal domains took the earlier reduction
(octane: 578 overlap diagonalisations instead of 2703), the pair orbitals
came from a divide-and-conquer eigensolver and the BIG plan copied its
integrals by strides. The scf, scf + mp2 and scf + lmp2 decks alternating,
five rounds, CPU seconds:

  | run | rounds | median |
  |---|---|---|
  | scf | 5.23 4.18 5.71 5.41 4.10 | 5.23 |
  | scf + mp2 | 12.93 12.65 14.05 13.78 12.75 | 12.93 |
  | scf + lmp2 | 18.61 19.01 18.41 19.45 18.63 | 18.63 |

  lmp2 / canonical, whole runs: 1.44 (round by round 1.44 1.50 1.31 1.41
  1.46); the correlation steps alone (less the scf run): 13.40 / 7.70 =
  1.74. psi4 conventional MP2 on the same processor (octane_mp2_psi4.py):
  47.04 s, so the lmp2 run takes 0.40 of it. Under callgrind on n-butane
  (alkane(4)): scf + lmp2 35.68e9 instructions before (halftrloc 14.33e9,
  the BIG integrals 10.32e9, the iterations 4.13e9), 22.21e9 after
  (2.37e9, 10.00e9, 3.42e9); scf + mp2 18.13e9. Energies: Total MP2
  Energy -314.48251617 and every pair energy as before; canonical
  -314.4826952285 against psi4's -314.4826952356.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import tempfile

from pinned import timed

ITERATION = re.compile(r"^[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9} .* [DP]$", re.M)


def alkane(carbons):
    """zambench::alkane_nosym: C-C 1.53 A, C-H 1.09 A, tetrahedral angles."""
    half = 0.5 * math.acos(-1.0 / 3.0)
    dx, dy = 1.53 * math.sin(half), 1.53 * math.cos(half)
    lines = []
    for i in range(carbons):
        x, y = i * dx, (0.0 if i % 2 == 0 else dy)
        out = -1.0 if i % 2 == 0 else 1.0
        lines.append("C %.6f %.6f 0.0" % (x, y))
        hy, hz = y + out * 1.09 * math.cos(half), 1.09 * math.sin(half)
        lines.append("H %.6f %.6f %.6f" % (x, hy, hz))
        lines.append("H %.6f %.6f %.6f" % (x, hy, -hz))
        if i in (0, carbons - 1):
            lines.append("H %.6f %.6f 0.0" % (x + (-1.0 if i == 0 else 1.0) * 1.09 * math.sin(half),
                                             y - out * 1.09 * math.cos(half)))
    return "\n".join(lines)


HEAD = "mem=400\ngeom=zam symm=0\n" + alkane(8) + "\n\nbasi=6-31g*\nscf thre=9 loca=boys\n"
DECKS = [("scf", HEAD + "stop\n"), ("scf + mp2", HEAD + "mp2\nstop\n"), ("scf + lmp2", HEAD + "lmp2\nstop\n")]


def run(zam, scratch, deck):
    d = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write(deck)
    seconds, status = timed([os.path.abspath(zam), "w.inp"], d, {"ZAM_SCRDIR": d + "/", "TMPDIR": d})
    out = os.path.join(d, "w.out")
    text = open(out, errors="replace").read() if os.path.exists(out) else ""
    steps = re.findall(r"Program step = (\w+)\s+Master CPU time =\s+([0-9.]+)", text)
    total = re.findall(r"Total MP2 energy\s*=\s*(-?[0-9.]+)", text, re.I)
    control = os.path.join(d, "w.control")
    energy = None
    if os.path.exists(control):
        m = re.search(r"\$energy\s+(-?[0-9.]+)", open(control).read())
        energy = m.group(1) if m else None
    builds = len(ITERATION.findall(text))
    shutil.rmtree(d, ignore_errors=True)
    note = f"{builds} builds, $energy {energy}" + (f", MP2 {total[-1]}" if total else "")
    note += ", steps " + " ".join(f"{s} {m} min" for s, m in steps)
    return (seconds if status == 0 else None), note


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zam", action="append", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scratch", default=None)
    args = ap.parse_args()
    scratch = os.path.abspath(tempfile.mkdtemp(prefix="zam_octane_", dir=args.scratch))
    print("| run | " + " | ".join(f"CPU s ({z})" for z in args.zam) + " | last run of each |")
    print("|---|" + "---|" * len(args.zam) + "---|")
    try:
        for name, deck in DECKS:
            times = {z: [] for z in args.zam}
            notes = {}
            for _ in range(args.repeat):
                for z in args.zam:
                    s, note = run(z, scratch, deck)
                    times[z].append(s)
                    notes[z] = note
            cells = []
            for z in args.zam:
                good = [t for t in times[z] if t is not None]
                cells.append(f"{statistics.median(good):.2f}" if good else "-")
            print(f"| {name} | " + " | ".join(cells) + " | " + "; ".join(notes.values()) + " |", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
