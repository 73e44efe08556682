#!/usr/bin/python3
"""Decks under address-space limits, each stop's advice taken: local MP2 of
n-hexane and n-butane 6-31G* (Boys orbitals), and the hess, mp2 + forc and
nmr cards of water 6-31G*, under ulimit -v 150000, 200000 and 300000 kB
(or those given), without a memory card and with mem=1 (or the values
given: "default" for none). Every run is to end by itself within --bound seconds,
never killed and never with "unexpected failure" (an allocation outside
the work array the limit refused). Where a run stops, or warns, naming a
mem= value or a limit ("in a process that may use at least N MB"), the
deck is run again with that mem= under the larger of the two limits, up
to three times; the last run must end with status 0. The local MP2
energies of every run of one deck that ends must agree with each other to
1e-8 Eh where they use the same integral plan (a SMAL run and a BIG one
differ by a few units of the integral threshold).

  python3 benchmarks/memory_limits_grid.py --zam build/bin/zam [--limits 150000,200000,300000]
                                            [--mems default,1] [--scratch DIR] [--bound 300]

Prints one line per run and exits 1 when any rule above is broken.

Measured 2026-12-31 on a shared 15-core guest (load 30-45), 2 minutes
for the default memory alone: under 150000 kB every deck stops at once
naming 218 MB, where it runs; under 200000 kB hexane and butane run the
SMAL integral plan and warn naming mem=4 (235 MB) and mem=3 (226 MB),
which run the BIG plan (hexane -236.153108931, butane -157.823701969 Eh,
as under 300000 kB; run again at 08:40 with the SCF before lmp2 at 10^-9); hess, mp2 + forc and nmr of water run under every
limit from 218 MB on. No run is killed or fails an allocation.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

WATER = "geom=zam\nO 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n\nbasi=6-31g*\n"


def alkane(carbons):
    """All-trans CnH2n+2 in the xy plane (C-C 1.53, C-H 1.09, tetrahedral)."""
    half = 0.5 * math.acos(-1.0 / 3.0)
    dx, dy = 1.53 * math.sin(half), 1.53 * math.cos(half)
    lines = ["geom=zam"]
    for i in range(carbons):
        x, y = i * dx, 0.0 if i % 2 == 0 else dy
        out = -1.0 if i % 2 == 0 else 1.0
        hy, hz = y + out * 1.09 * math.cos(half), 1.09 * math.sin(half)
        lines += [f"C {x:.6f} {y:.6f} 0.0", f"H {x:.6f} {hy:.6f} {hz:.6f}", f"H {x:.6f} {hy:.6f} {-hz:.6f}"]
        if i in (0, carbons - 1):
            sign = -1.0 if i == 0 else 1.0
            lines.append(f"H {x + sign * 1.09 * math.sin(half):.6f} {y - out * 1.09 * math.cos(half):.6f} 0.0")
    return "\n".join(lines) + "\n\n"


DECKS = {
    "lmp2 hexane": alkane(6) + "basi=6-31g*\nscf thre=9 loca=boys\nlmp2\n",
    "lmp2 butane": alkane(4) + "basi=6-31g*\nscf thre=9 loca=boys\nlmp2\n",
    "hess water": WATER + "scf\nhess\n",
    "mp2 forc water": WATER + "scf loca=boys\nmp2\nforc\n",
    "nmr water": WATER + "scf\nnmr\n",
}


def run(zam, directory, deck, limit_kb, bound):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "h.inp"), "w") as f:
        f.write(deck)
    script = f"ulimit -v {limit_kb} && exec \"$0\" h.inp"
    env = dict(os.environ, ZAM_SCRDIR=directory, TMPDIR=directory)
    try:
        p = subprocess.run(["/bin/sh", "-c", script, zam], cwd=directory, capture_output=True, text=True,
                           timeout=bound, env=env)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return p.returncode, p.stdout, p.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zam", required=True)
    parser.add_argument("--limits", default="150000,200000,300000")
    parser.add_argument("--mems", default="default,1")
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--bound", type=float, default=300.0)
    args = parser.parse_args()
    zam = os.path.abspath(args.zam)
    scratch = os.path.abspath(tempfile.mkdtemp(prefix="zam_limits_", dir=args.scratch))
    failures = 0
    try:
        for name, cards in DECKS.items():
            energies = {}
            for limit, first_mem in ((int(v), m) for v in args.limits.split(",") for m in args.mems.split(",")):
                mem, limit_kb = (None if first_mem == "default" else first_mem), limit
                for step in range(4):
                    deck = (f"mem={mem}\n" if mem else "") + cards
                    tag = f"{name.replace(' ', '_')}_{limit}_{first_mem}_{step}"
                    status, out, err = run(zam, os.path.join(scratch, tag), deck, limit_kb, args.bound)
                    advised = re.search(r"give mem=([0-9]+) ", err)
                    named = re.search(r"at least ([0-9]+) MB", err)
                    energy = re.search(r"local MP2 energy (-?[0-9.]+) Eh", out)
                    report = os.path.join(scratch, tag, "h.out")
                    smal = os.path.exists(report) and "SMAL option for integral storage" in open(report).read()
                    plan = "SMAL" if smal else "BIG"
                    print(f"{name:15s} ulimit -v {limit_kb:7d} mem={mem or 'default':8s} status {status}"
                          + (f" advises mem={advised.group(1)}" if advised else "")
                          + (f", {named.group(1)} MB" if named else "")
                          + (f" E={energy.group(1)} ({plan})" if energy else ""))
                    broken = status is None or status < 0 or "unexpected failure" in err
                    if broken:
                        print("  BROKEN: " + ("hung" if status is None else (err.strip().splitlines() or ["killed"])[-1]))
                        failures += 1
                        break
                    if energy:
                        energies.setdefault(plan, []).append(float(energy.group(1)))
                    if not advised and not named:
                        if status != 0:
                            print("  BROKEN: a stop that names neither a mem= nor a limit")
                            failures += 1
                        break
                    if step == 3:
                        if status != 0:
                            print("  BROKEN: the advice still stops after three retries")
                            failures += 1
                        break
                    if status == 0 and step > 0:
                        break
                    if advised:
                        mem = advised.group(1)
                    if named:
                        limit_kb = max(limit_kb, int(named.group(1)) * 1024)
            for plan, values in energies.items():
                if max(values) - min(values) > 1e-8:
                    print(f"  BROKEN: {name} {plan} energies differ: {values}")
                    failures += 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
