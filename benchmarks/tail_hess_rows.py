#!/usr/bin/python3
"""Two rows side by side against their peers in one run, each program on one
processor with one thread (pinned.py: taskset -c $BENCH_CPU), CPU seconds:

  scf   RHF n-hexane def2-TZVP, full-direct (`mem=0 core=0`), no symmetry,
        `scf thre=8`, against psi4 `scf_type direct` (e/d_convergence 1e-8,
        C1): the SCF whose incremental builds stalled at their noise floor.
        Both programs' Fock builds are counted (zam: its iteration lines;
        psi4: its density-fitted and exact iteration lines apart, the SAD
        start's line included), and the energies must agree to 1e-7 Eh.
  b3lyp B3LYP n-hexane def2-TZVP the same way, zam alone (its builds; with
        a second --zam, the builds of both binaries).
  hess  UB3LYP H2O+ aug-cc-pVDZ `hess` then `freq`, against NWChem's analytic
        Hessian (`task dft freq`, odft, spherical functions, grid fine); the
        projected frequencies must agree to 0.2 cm^-1.

  python3 benchmarks/tail_hess_rows.py --zam build/bin/zam [--zam old/bin/zam]
                                       [--rows scf,b3lyp,hess] [--scratch DIR]

The load average before and after each run is printed with it: on a shared
machine CPU ratios move by 10-30 %, the build counts do not.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import tempfile

from pinned import psi4_output, run_pinned

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def hexane():
    """All-trans n-hexane (C2h), angstrom: C-C 1.53, C-H 1.09, tetrahedral
    zig-zag in the xy plane."""
    half = math.radians(109.47 / 2.0)
    dx, dy = 1.53 * math.sin(half), 1.53 * math.cos(half)
    carbons = [(i * dx, dy / 2.0 if i % 2 else -dy / 2.0, 0.0) for i in range(6)]
    hy, hz = 1.09 * math.cos(math.radians(54.75)), 1.09 * math.sin(math.radians(54.75))
    hydrogens = []
    for i, (x, y, _) in enumerate(carbons):
        s = 1.0 if i % 2 else -1.0
        hydrogens += [(x, y + s * hy, hz), (x, y + s * hy, -hz)]
    c = 1.09 * math.cos(math.radians(70.5))
    sx = 1.09 * math.sin(math.radians(70.5))
    hydrogens.append((carbons[0][0] - sx, carbons[0][1] + c, 0.0))
    hydrogens.append((carbons[5][0] + sx, carbons[5][1] - c, 0.0))
    return [("C",) + a for a in carbons] + [("H",) + a for a in hydrogens]


# H2O+ in the plane z = 0, bohr (the geometry of the Hessian tests).
H2O_PLUS = [("O", -2.930978447283, -0.216411435785, 0.0), ("H", -3.655219763975, 1.440921839159, 0.0),
            ("H", -1.133225293201, 0.076934529983, 0.0)]

ZAM_ITERATION = re.compile(r"[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9}[- 0-9]{5}[0-9]\.[0-9]{6}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}[- 0-9]{2}[0-9]\.[0-9]{5}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}([ 0-9]{4}[0-9]\.[0-9]{2}){2} [DP]$")
PSI4_ITERATION = re.compile(r"^\s*@(DF-)?(RHF|UHF|RKS|UKS) iter ", re.M)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def zam_run(zam, scratch, deck):
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "w.inp"), "w") as f:
            f.write(deck)
        env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d + "/", "TMPDIR": d}
        before = load()
        seconds, _, status = run_pinned([os.path.abspath(zam), "w.inp"], d, env)
        path = os.path.join(d, "w.out")
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        return {"s": seconds if status == 0 else None, "text": text, "load": f"{before}/{load()}",
                "builds": sum(1 for line in text.splitlines() if ZAM_ITERATION.match(line)),
                "E": ([float(x) for x in re.findall(r"Total Energy =\s*(-?[0-9.]+)", text)] or [None])[-1]}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def hexane_deck(options):
    lines = ["mem=0 core=0", "geom=zam symm=0"] + [f"{s.lower()} {x:.6f} {y:.6f} {z:.6f}" for s, x, y, z in hexane()]
    return "\n".join(lines + ["", "basi=def2-tzvp", f"scf thre=8 iter=60{options}", "stop"]) + "\n"


def psi4_hexane():
    geometry = "\n".join(f"{s} {x:.6f} {y:.6f} {z:.6f}" for s, x, y, z in hexane())
    return ("memory 4 gb\nmolecule {\n0 1\nunits angstrom\n" + geometry + "\nsymmetry c1\nno_reorient\nno_com\n}\n"
            "set {\n  basis def2-tzvp\n  puream true\n  scf_type direct\n  reference rhf\n"
            "  e_convergence 1e-8\n  d_convergence 1e-8\n}\nenergy('scf')\n")


def row_scf(zams, scratch):
    runs = [zam_run(z, scratch, hexane_deck("")) for z in zams]
    before = load()
    seconds, text, status, _ = psi4_output(scratch, psi4_hexane())
    after = load()
    its = PSI4_ITERATION.findall(text)
    df = sum(1 for m in its if m[0])
    energy = ([float(x) for x in re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)] or [None])[-1]
    print("| RHF n-hexane def2-TZVP, full-direct, C1 | zam s (builds) | load | psi4 `direct` s (builds) | load "
          "| ratio | -E zam | -E psi4 | |dE| |")
    for z, r in zip(zams, runs):
        ratio = r["s"] / seconds if r["s"] and seconds and status == 0 else float("nan")
        de = abs(r["E"] - energy) if r["E"] is not None and energy is not None else float("nan")
        print(f"| {z} | {r['s']:.1f} ({r['builds']}) | {r['load']} | {seconds:.1f} ({df} DF + {len(its) - df}) | "
              f"{before}/{after} | {ratio:.2f} | {-r['E']:.9f} | {-energy:.9f} | {de:.1e}"
              f"{' ok' if de <= 1e-7 else ' DIFFERS'} |", flush=True)


def row_b3lyp(zams, scratch):
    print("| B3LYP n-hexane def2-TZVP, full-direct, C1 | zam s (builds) | load | -E |")
    for z in zams:
        r = zam_run(z, scratch, hexane_deck(" dft=b3lyp"))
        print(f"| {z} | {r['s']:.1f} ({r['builds']}) | {r['load']} | {-r['E']:.9f} |", flush=True)


def zam_frequencies(text):
    """The vibrational frequencies (cm^-1) that `freq` prints, the six of
    translation and rotation left out."""
    values = []
    for line in text.splitlines():
        m = re.match(r"\s*Frequency:\s+(.*)$", line)
        if m:
            values += [float(x) for x in re.findall(r"-?[0-9]+\.[0-9]+", m.group(1))]
    return sorted(v for v in values if abs(v) > 100.0)


def nwchem_run(scratch):
    geometry = "\n".join(f"  {s} {x} {y} {z}" for s, x, y, z in H2O_PLUS)
    deck = ("start h2op\npermanent_dir .\nscratch_dir .\ngeometry units bohr noautoz nocenter noautosym\n" + geometry
            + "\nend\ncharge 1\nbasis spherical\n  * library aug-cc-pVDZ\nend\ndft\n  odft\n  mult 2\n  xc b3lyp\n"
            "  grid fine\n  convergence energy 1e-10 density 1e-8 gradient 1e-7\nend\ntask dft freq\n")
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "nw.nw"), "w") as f:
            f.write(deck)
        before = load()
        seconds, text, status = run_pinned(["nwchem", "nw.nw"], d, {}, capture=True)
        freqs = []
        for line in text.splitlines():
            m = re.match(r"\s*P\.Frequency\s+(.*)$", line)
            if m:
                freqs += [float(x) for x in m.group(1).split()]
        return seconds if status == 0 else None, sorted(v for v in freqs if abs(v) > 100.0), f"{before}/{load()}"
    finally:
        shutil.rmtree(d, ignore_errors=True)


def row_hess(zams, scratch):
    geometry = "\n".join(f"{s.lower()} {x} {y} {z}" for s, x, y, z in H2O_PLUS)
    deck = ("geom=zam bohr char=1 mult=2\n" + geometry + "\n\nbasi=aug-cc-pvdz\nscf dft=b3lyp\nhess\nfreq\nstop\n")
    runs = [zam_run(z, scratch, deck) for z in zams]
    nw_s, nw_f, nw_load = nwchem_run(scratch)
    print("| UB3LYP H2O+ aug-cc-pVDZ hess + freq | zam s | load | NWChem s | load | ratio | zam cm^-1 | NWChem cm^-1 "
          "| max |d| |")
    for z, r in zip(zams, runs):
        f = zam_frequencies(r["text"])
        worst = max((abs(a - b) for a, b in zip(f, nw_f)), default=float("nan")) if len(f) == len(nw_f) else float("nan")
        ratio = r["s"] / nw_s if r["s"] and nw_s else float("nan")
        print(f"| {z} | {r['s']:.1f} | {r['load']} | {nw_s:.1f} | {nw_load} | {ratio:.2f} | "
              f"{' '.join(f'{x:.2f}' for x in f)} | {' '.join(f'{x:.2f}' for x in nw_f)} | {worst:.2f}"
              f"{' ok' if worst <= 0.2 else ' DIFFERS'} |", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zam", action="append", required=True)
    p.add_argument("--rows", default="scf,b3lyp,hess")
    p.add_argument("--scratch")
    a = p.parse_args()
    top = tempfile.mkdtemp(prefix="zam-tail-", dir=a.scratch)
    try:
        print(f"BENCH_CPU={os.environ.get('BENCH_CPU', '1')}, load average at the start {load()}")
        rows = {"scf": row_scf, "b3lyp": row_b3lyp, "hess": row_hess}
        for name in a.rows.split(","):
            rows[name](a.zam, top)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
