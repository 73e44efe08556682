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
  hess  UB3LYP H2O+ aug-cc-pVDZ `hess` then `freq` at NWChem's minimum,
        against NWChem's analytic Hessian (`task dft freq`, odft, spherical
        functions): its CPU time on its grid fine, its projected frequencies
        on its grid xfine with the program's (average) masses, which must
        agree to 0.2 cm^-1.
  lmp2  canonical `mp2` and local `lmp2` on one SCF (one deck: `scf thre=9
        loca=boys`, `mp2`, `lmp2`; 6-31G*, frozen core, C1, mem=400) of
        all-anti n-octane (octane_mp2.py's geometry) and of the blocked
        dipeptide Ace-Ala-Ala-NMe (32 atoms, 259 functions,
        data/peptide_ace_ala2_nme.xyz, made by data/peptide_geometry.py):
        the CPU seconds of the two steps from the program's own step lines
        (0.6 s steps), their ratio, both energies and the average local
        domain in % of the virtual space.

  python3 benchmarks/tail_hess_rows.py --zam build/bin/zam [--zam old/bin/zam]
                                       [--rows scf,b3lyp,hess,lmp2] [--cpus 2,3,4] [--scratch DIR]

With --cpus every run of the rows goes at once, each pinned to the next
processor of the list (round robin), and each counts its own CPU time;
without it the runs follow each other on $BENCH_CPU. The load average
before and after each run is printed with it: on a shared machine CPU
ratios move by 10-30 %, the build counts do not.
"""
import argparse
import concurrent.futures
import itertools
import math
import os
import re
import shutil
import subprocess
import tempfile

from octane_mp2 import alkane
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


# H2O+ in the plane z = 0, bohr: NWChem's UB3LYP aug-cc-pVDZ minimum (grid
# fine, `driver tight`, from the geometry of the Hessian tests), so that the
# frequencies do not depend on how each program projects out the rotations.
H2O_PLUS = [("O", -2.92260285, -0.21045606, 0.0), ("H", -3.76815442, 1.49891777, 0.0),
            ("H", -1.02866624, 0.01298322, 0.0)]

ZAM_ITERATION = re.compile(r"[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9}[- 0-9]{5}[0-9]\.[0-9]{6}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}[- 0-9]{2}[0-9]\.[0-9]{5}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}([ 0-9]{4}[0-9]\.[0-9]{2}){2} [DP]$")
PSI4_ITERATION = re.compile(r"^\s*@(DF-)?(RHF|UHF|RKS|UKS) iter ", re.M)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def zam_run(zam, scratch, deck, cpu=None):
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "w.inp"), "w") as f:
            f.write(deck)
        env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d + "/", "TMPDIR": d}
        before = load()
        seconds, _, status = run_pinned([os.path.abspath(zam), "w.inp"], d, env, cpu=cpu)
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


def psi4_hexane_run(scratch, cpu=None):
    before = load()
    seconds, text, status, _ = psi4_output(scratch, psi4_hexane(), cpu=cpu)
    its = PSI4_ITERATION.findall(text)
    df = sum(1 for m in its if m[0])
    energy = ([float(x) for x in re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)] or [None])[-1]
    return {"s": seconds if status == 0 else None, "E": energy, "builds": f"{df} DF + {len(its) - df}",
            "load": f"{before}/{load()}"}


def hess_deck():
    geometry = "\n".join(f"{s.lower()} {x} {y} {z}" for s, x, y, z in H2O_PLUS)
    return "geom=zam bohr char=1 mult=2\n" + geometry + "\n\nbasi=aug-cc-pvdz\nscf dft=b3lyp\nhess\nfreq\nstop\n"


def peptide():
    """Ace-Ala-Ala-NMe, angstrom, from data/peptide_ace_ala2_nme.xyz."""
    with open(os.path.join(HERE, "data", "peptide_ace_ala2_nme.xyz")) as f:
        lines = f.read().splitlines()[2:]
    return "\n".join(line for line in lines if line.strip())


LMP2_MOLECULES = [("n-octane", lambda: alkane(8)), ("Ace-Ala-Ala-NMe", peptide)]


def lmp2_deck(geometry):
    return ("mem=400\ngeom=zam symm=0\n" + geometry + "\n\nbasi=6-31g*\nscf thre=9 loca=boys\nmp2\nlmp2\nstop\n")


def print_lmp2(zams, runs):
    """runs[(molecule, zam)]: the step minutes, energies and domain share
    read from the listing."""
    print("| mp2 and lmp2 on one SCF, 6-31G* | zam | mp2 CPU s | lmp2 CPU s | lmp2 / mp2 | -E mp2 | -E lmp2 "
          "| domains % of full | load |")
    for name, _ in LMP2_MOLECULES:
        for z in zams:
            text = runs[(name, z)]["text"]
            steps = dict(re.findall(r"Program step = (\w+)\s+Master CPU time =\s+([0-9.]+)", text))
            mp2 = 60.0 * float(steps["mp2"]) if "mp2" in steps else None
            lmp2 = 60.0 * float(steps["lmp2"]) if "lmp2" in steps else None
            e_mp2 = ([float(x) for x in re.findall(r"Total MP2 energy\s*=\s*(-?[0-9.]+)", text)] or [None])[-1]
            e_lmp2 = ([float(x) for x in re.findall(r"Total MP2 Energy\s*=\s*(-?[0-9.]+)", text)] or [None])[-1]
            share = re.search(r"Average dimension of local domains:\s*\S+\s+(\S+)\s+% of full", text)
            ratio = lmp2 / mp2 if mp2 and lmp2 else float("nan")
            print(f"| {name} | {z} | {number(mp2, '.1f')} | {number(lmp2, '.1f')} | {ratio:.2f} | "
                  f"{number(e_mp2 and -e_mp2, '.8f')} | {number(e_lmp2 and -e_lmp2, '.8f')} | "
                  f"{float(share.group(1)) if share else float('nan'):.2f} | {runs[(name, z)]['load']} |")


def number(x, form):
    return format(x, form) if x is not None else "-"


def print_scf(zams, runs, peer):
    print("| RHF n-hexane def2-TZVP, full-direct, C1 | zam s (builds) | load | psi4 `direct` s (builds) | load "
          "| ratio | -E zam | -E psi4 | |dE| |")
    for z, r in zip(zams, runs):
        ok = r["s"] is not None and peer["s"] is not None and r["E"] is not None and peer["E"] is not None
        de = abs(r["E"] - peer["E"]) if ok else float("nan")
        print(f"| {z} | {number(r['s'], '.1f')} ({r['builds']}) | {r['load']} | {number(peer['s'], '.1f')} "
              f"({peer['builds']}) | {peer['load']} | {r['s'] / peer['s'] if ok else float('nan'):.2f} | "
              f"{number(r['E'] and -r['E'], '.9f')} | {number(peer['E'] and -peer['E'], '.9f')} | "
              f"{de:.1e}{' ok' if de <= 1e-7 else ' DIFFERS'} |")


def print_b3lyp(zams, runs):
    print("| B3LYP n-hexane def2-TZVP, full-direct, C1 | zam s (builds) | load | -E |")
    for z, r in zip(zams, runs):
        print(f"| {z} | {number(r['s'], '.1f')} ({r['builds']}) | {r['load']} | {number(r['E'] and -r['E'], '.9f')} |")


def print_hess(zams, runs, fine, xfine):
    """Times against NWChem on its grid fine, frequencies against its grid
    xfine (fine is 1.6 cm^-1 off xfine in the bend; the program's default
    grid is within 0.14 cm^-1 of its grid=5)."""
    nw_s, _, nw_load = fine
    xf_s, nw_f, xf_load = xfine
    print("| UB3LYP H2O+ aug-cc-pVDZ hess + freq | zam s | load | NWChem fine s | load | ratio | NWChem xfine s | "
          "ratio | zam cm^-1 | NWChem xfine cm^-1 | max diff |")
    for z, r in zip(zams, runs):
        f = zam_frequencies(r["text"])
        worst = max((abs(a - b) for a, b in zip(f, nw_f)), default=float("nan")) if len(f) == len(nw_f) else float("nan")
        ratio = r["s"] / nw_s if r["s"] and nw_s else float("nan")
        xratio = r["s"] / xf_s if r["s"] and xf_s else float("nan")
        print(f"| {z} | {number(r['s'], '.1f')} | {r['load']} | {number(nw_s, '.1f')} | {nw_load} | {ratio:.2f} | "
              f"{number(xf_s, '.1f')} ({xf_load}) | {xratio:.2f} | {' '.join(f'{x:.2f}' for x in f)} | "
              f"{' '.join(f'{x:.2f}' for x in nw_f)} | {worst:.2f}{' ok' if worst <= 0.2 else ' DIFFERS'} |")


def zam_frequencies(text):
    """The vibrational frequencies (cm^-1) that `freq` prints, the six of
    translation and rotation left out."""
    values = []
    for line in text.splitlines():
        m = re.match(r"\s*Frequency:\s+(.*)$", line)
        if m:
            values += [float(x) for x in re.findall(r"-?[0-9]+\.[0-9]+", m.group(1))]
    return sorted(v for v in values if abs(v) > 100.0)


def nwchem_run(scratch, grid, cpu=None):
    """NWChem's analytic UB3LYP Hessian and frequencies on its grid `grid`,
    with the average atomic masses the program takes (NWChem's own are
    those of the main isotopes, 0.08 cm^-1 higher in the bend)."""
    masses = {"O": 15.9994, "H": 1.00794}
    geometry = "\n".join(f"  {s} {x} {y} {z} mass {masses[s]}" for s, x, y, z in H2O_PLUS)
    deck = ("start h2op\npermanent_dir .\nscratch_dir .\ngeometry units bohr noautoz nocenter noautosym\n" + geometry
            + "\nend\ncharge 1\nbasis spherical\n  * library aug-cc-pVDZ\nend\ndft\n  odft\n  mult 2\n  xc b3lyp\n"
            f"  grid {grid}\n  convergence energy 1e-10 density 1e-8 gradient 1e-7\nend\ntask dft freq\n")
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "nw.nw"), "w") as f:
            f.write(deck)
        before = load()
        seconds, text, status = run_pinned(["nwchem", "nw.nw"], d, {}, capture=True, cpu=cpu)
        freqs = []
        for line in text.splitlines():
            m = re.match(r"\s*P\.Frequency\s+(.*)$", line)
            if m:
                freqs += [float(x) for x in m.group(1).split()]
        return seconds if status == 0 else None, sorted(v for v in freqs if abs(v) > 100.0), f"{before}/{load()}"
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zam", action="append", required=True)
    p.add_argument("--rows", default="scf,b3lyp,hess")
    p.add_argument("--cpus", help="processors for runs that go at once, e.g. 2,3,4,5")
    p.add_argument("--scratch")
    a = p.parse_args()
    rows = a.rows.split(",")
    # The runs go in directories of their own and take them as scratch
    # directory: a relative --scratch would name a directory below each.
    top = tempfile.mkdtemp(prefix="zam-tail-", dir=os.path.abspath(a.scratch) if a.scratch else None)
    cpus = itertools.cycle(a.cpus.split(",")) if a.cpus else itertools.repeat(None)
    try:
        print(f"BENCH_CPU={os.environ.get('BENCH_CPU', '1')}, --cpus {a.cpus}, load average at the start {load()}",
              flush=True)
        jobs = []
        if "scf" in rows:
            jobs += [("scf", z, lambda c, z=z: zam_run(z, top, hexane_deck(""), c)) for z in a.zam]
            jobs.append(("psi4", None, lambda c: psi4_hexane_run(top, c)))
        if "b3lyp" in rows:
            jobs += [("b3lyp", z, lambda c, z=z: zam_run(z, top, hexane_deck(" dft=b3lyp"), c)) for z in a.zam]
        if "hess" in rows:
            jobs += [("hess", z, lambda c, z=z: zam_run(z, top, hess_deck(), c)) for z in a.zam]
            jobs.append(("nwchem", "fine", lambda c: nwchem_run(top, "fine", c)))
            jobs.append(("nwchem", "xfine", lambda c: nwchem_run(top, "xfine", c)))
        if "lmp2" in rows:
            jobs += [(("lmp2", name), z, lambda c, z=z, g=g: zam_run(z, top, lmp2_deck(g()), c))
                     for name, g in LMP2_MOLECULES for z in a.zam]
        workers = len(jobs) if a.cpus else 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = [(kind, z, pool.submit(job, next(cpus))) for kind, z, job in jobs]
            done = {(kind, z): f.result() for kind, z, f in futures}
        if "scf" in rows:
            print_scf(a.zam, [done[("scf", z)] for z in a.zam], done[("psi4", None)])
        if "b3lyp" in rows:
            print_b3lyp(a.zam, [done[("b3lyp", z)] for z in a.zam])
        if "hess" in rows:
            print_hess(a.zam, [done[("hess", z)] for z in a.zam], done[("nwchem", "fine")], done[("nwchem", "xfine")])
        if "lmp2" in rows:
            print_lmp2(a.zam, {(name, z): done[(("lmp2", name), z)] for name, _ in LMP2_MOLECULES for z in a.zam})
        print(f"load average at the end {load()}")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
