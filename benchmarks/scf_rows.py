#!/usr/bin/python3
"""The SCF speed rows against psi4, with the Fock builds of both programs.

Each row runs zam twice, with its default storage (the whole integral set
kept in core where it fits, each later cycle a contraction of the stored
integrals) and forced full-direct (`mem=0 core=0`), and psi4 (Debian 1.3.2)
twice, `scf_type direct` (density-fitted cycles first, then exact builds)
and `scf_type pk` (every integral computed once and kept in memory). One
thread each side, pinned to one processor (taskset -c $BENCH_CPU, 1 by
default; asked for one thread, psi4 still spins a pool of threads on a
many-core machine), CPU seconds (user + system of the child), the median of
--repeat runs (3). The psi4 input scripts are written to --keep DIR when it
is given (in.dat of every row and mode), otherwise everything goes to a
scratch directory that is removed afterwards.

  python3 benchmarks/scf_rows.py --build build [--repeat 3] [--rows water,nh2]
                                 [--scratch DIR] [--keep DIR]

zam builds: its iteration lines. psi4 builds: its iteration lines, the
density-fitted ones (`@DF-...`) apart from the exact ones; the SAD start's
line counts as a build (psi4 forms a Fock matrix from the guess density).
All rows converge energy and density to 1e-8 (zam `thre=8`, its Brillouin
value; psi4 e/d_convergence 1e-8), each program from its own default start;
psi4 has no symmetry and no reorientation, zam its defaults.

Measured 2026-12-29 (15-core AMD EPYC guest shared with other builds; the
load average is printed by the script and given under the table):
see the table in the README section "Speed against the peers" (SCF rows).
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

WATER = [("O", 0.0, 0.0, -0.1294), ("H", 0.0, 1.4941, 1.0271), ("H", 0.0, -1.4941, 1.0271)]
WATER_DFT = [("O", 0.0, -0.143225816552, 0.0), ("H", 1.638036840407, 1.136548822547, 0.0),
             ("H", -1.638036840407, 1.136548822547, 0.0)]
NH2 = [("N", 0.0, 0.0, 0.1405), ("H", 0.0, 0.8011, -0.4917), ("H", 0.0, -0.8011, -0.4917)]
HI = [("H", 0.0, 0.0, 0.0), ("I", 0.0, 0.0, 3.05)]
I2 = [("I", 0.0, 0.0, 0.0), ("I", 0.0, 0.0, 2.666)]
NAPHTHALENE = [
    ("C", 4.58234200092465, 1.32280819387444, 0.0), ("C", 2.29117100046232, 2.64561638774888, 0.0),
    ("C", 0.0, 1.32280819387444, 0.0), ("C", 0.0, -1.32280819387444, 0.0),
    ("C", 2.29117100046232, -2.64561638774888, 0.0), ("C", 4.58234200092465, -1.32280819387444, 0.0),
    ("C", -2.29117100046232, 2.64561638774888, 0.0), ("C", -4.58234200092465, 1.32280819387444, 0.0),
    ("C", -4.58234200092465, -1.32280819387444, 0.0), ("C", -2.29117100046232, -2.64561638774888, 0.0),
    ("H", 6.34981677273147, 2.34326022914901, 0.0), ("H", 2.29117100046232, 4.68652045829801, 0.0),
    ("H", 2.29117100046232, -4.68652045829801, 0.0), ("H", 6.34981677273147, -2.34326022914901, 0.0),
    ("H", -2.29117100046232, 4.68652045829801, 0.0), ("H", -6.34981677273147, 2.34326022914901, 0.0),
    ("H", -6.34981677273147, -2.34326022914901, 0.0), ("H", -2.29117100046232, -4.68652045829801, 0.0)]

# key, name, atoms, units, multiplicity, basis, zam scf options, psi4 method,
# psi4 Cartesian d (6-31G* is Cartesian in both programs), psi4 grid of the
# direct run (None: psi4's default), psi4 grid of the pk run.
ROWS = [
    ("water", "RHF water cc-pVQZ", WATER, "bohr", 1, "cc-pvqz", "", "scf", False, None, None),
    ("nh2", "UHF NH2 aug-cc-pVTZ", NH2, "angstrom", 2, "aug-cc-pvtz", "", "scf", False, None, None),
    ("hi", "RHF HI def2-QZVP", HI, "bohr", 1, "def2-qzvp", "", "scf", False, None, None),
    ("i2", "RHF I2 def2-TZVPP", I2, "angstrom", 1, "def2-tzvpp", "", "scf", False, None, None),
    # psi4 direct on a grid of about zam's size (35 x 302, 31710 points
    # against zam's 31838), psi4 pk on its default 75 x 302.
    ("b3lyp", "B3LYP water aug-cc-pVTZ", WATER_DFT, "bohr", 1, "aug-cc-pvtz", " dft=b3lyp", "b3lyp", False,
     (35, 302), None),
    ("naphthalene", "RHF naphthalene 6-31G*", NAPHTHALENE, "bohr", 1, "6-31g*", "", "scf", True, None, None),
    # The same two without zam's point-group symmetry (psi4 runs in C1
    # throughout): the and the README's naphthalene row is C1.
    ("b3lyp_c1", "B3LYP water aug-cc-pVTZ, C1", WATER_DFT, "bohr c1", 1, "aug-cc-pvtz", " dft=b3lyp", "b3lyp",
     False, (35, 302), None),
    ("naphthalene_c1", "RHF naphthalene 6-31G*, C1", NAPHTHALENE, "bohr c1", 1, "6-31g*", "", "scf", True, None,
     None),
]


# (I3,F16.9,F13.6,E10.3,F9.5,E10.3,2F8.2,1X,A1): one line a Fock build.
ZAM_ITERATION = re.compile(r"[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9}[- 0-9]{5}[0-9]\.[0-9]{6}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}[- 0-9]{2}[0-9]\.[0-9]{5}"
                           r"[- ]0\.[0-9]{3}E[-+][0-9]{2}([ 0-9]{4}[0-9]\.[0-9]{2}){2} [DP]$")
PSI4_ITERATION = re.compile(r"^\s*@(DF-)?(RHF|UHF|RKS|UKS) iter ", re.M)


def zam_deck(row, forced_direct):
    _, _, atoms, units, mult, basis, options, _, _, _, _ = row
    geom = ("geom=zam" + (" bohr" if units.startswith("bohr") else "") + (" symm=0" if units.endswith("c1") else "")
            + (f" mult={mult}" if mult != 1 else ""))
    lines = (["mem=0 core=0"] if forced_direct else []) + [geom]
    lines += [f"{s.lower()} {x} {y} {z}" for s, x, y, z in atoms] + ["", f"basi={basis}",
                                                                    f"scf thre=8 iter=60{options}", "stop"]
    return "\n".join(lines) + "\n"


def psi4_input(row, scf_type):
    _, _, atoms, units, mult, basis, _, method, cartesian, direct_grid, pk_grid = row
    geometry = "\n".join(f"{s} {x} {y} {z}" for s, x, y, z in atoms)
    grid = direct_grid if scf_type == "direct" else pk_grid
    options = [f"  basis {basis}", f"  puream {'false' if cartesian else 'true'}", f"  scf_type {scf_type}",
               f"  reference {'uhf' if mult != 1 else ('rks' if method != 'scf' else 'rhf')}",
               "  e_convergence 1e-8", "  d_convergence 1e-8"]
    if grid:
        options += [f"  dft_radial_points {grid[0]}", f"  dft_spherical_points {grid[1]}"]
    return (f"memory 4 gb\nmolecule {{\n0 {mult}\nunits {units.split()[0]}\n{geometry}\nsymmetry c1\nno_reorient\nno_com\n}}\n"
            "set {\n" + "\n".join(options) + f"\n}}\nenergy('{method}')\n")


def zam_run(build, scratch, row, forced_direct):
    d = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write(zam_deck(row, forced_direct))
    env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d + "/", "TMPDIR": d}
    seconds, status = timed([os.path.join(build, "bin", "zam"), "w.inp"], d, env)
    path = os.path.join(d, "w.out")
    text = open(path, errors="replace").read() if os.path.exists(path) else ""
    energy = re.findall(r"Total Energy =\s*(-?[0-9.]+)", text)
    builds = sum(1 for line in text.splitlines() if ZAM_ITERATION.match(line))
    kept = re.search(r" Integrals kept in core: (\d+) words", text)
    shutil.rmtree(d, ignore_errors=True)
    return {"s": seconds if status == 0 else None, "E": float(energy[-1]) if energy else None,
            "builds": str(builds), "words": int(kept.group(1)) if kept else 0}


def psi4_run(scratch, keep, row, scf_type):
    text_in = psi4_input(row, scf_type)
    if keep:
        with open(os.path.join(keep, f"{row[0]}_{scf_type}.in"), "w") as f:
            f.write(text_in)
    seconds, text, status, _ = psi4_output(scratch, text_in)
    energy = re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)
    iterations = PSI4_ITERATION.findall(text)
    df = sum(1 for m in iterations if m[0])
    exact = len(iterations) - df
    return {"s": seconds if status == 0 else None, "E": float(energy[-1]) if energy else None,
            "builds": f"{df} DF + {exact}" if df else str(exact)}


def median_of(runs):
    times = [r["s"] for r in runs if r["s"] is not None]
    result = dict(runs[-1])
    result["s"] = statistics.median(times) if len(times) == len(runs) else None
    result["all"] = times
    return result


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def ratio(a, b):
    return "-" if a is None or b is None else f"{a / b:.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rows", default=",".join(r[0] for r in ROWS))
    ap.add_argument("--scratch", default=None)
    ap.add_argument("--keep", default=None, help="directory for the psi4 input scripts")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    wanted = args.rows.split(",")
    scratch = tempfile.mkdtemp(prefix="zam_scf_rows_", dir=args.scratch)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    print("| row | zam default s (builds) | zam full-direct s (builds) | psi4 direct s (builds) "
          "| psi4 pk s (builds) | default/direct | default/pk | in core (words) | -E zam | -E psi4 |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    try:
        for row in ROWS:
            if row[0] not in wanted:
                continue
            runs = {k: [] for k in ("zam", "zam_direct", "psi4_direct", "psi4_pk")}
            loads = []
            for _ in range(args.repeat):
                loads.append(os.getloadavg()[0])
                runs["zam"].append(zam_run(args.build, scratch, row, False))
                runs["zam_direct"].append(zam_run(args.build, scratch, row, True))
                runs["psi4_direct"].append(psi4_run(scratch, args.keep, row, "direct"))
                runs["psi4_pk"].append(psi4_run(scratch, args.keep, row, "pk"))
            m = {k: median_of(v) for k, v in runs.items()}
            cell = lambda k: f"{fmt(m[k]['s'])} ({m[k]['builds']})"
            print(f"| {row[1]} | {cell('zam')} | {cell('zam_direct')} | {cell('psi4_direct')} | {cell('psi4_pk')} "
                  f"| {ratio(m['zam']['s'], m['psi4_direct']['s'])} | {ratio(m['zam']['s'], m['psi4_pk']['s'])} "
                  f"| {m['zam']['words']} | {fmt(m['zam']['E'] and -m['zam']['E'], 9)} "
                  f"| {fmt(m['psi4_pk']['E'] and -m['psi4_pk']['E'], 9)} |", flush=True)
            print(f"<!-- {row[0]}: load {' '.join(f'{x:.1f}' for x in loads)}; runs "
                  + "; ".join(f"{k} {' '.join(fmt(t) for t in v['all'])}" for k, v in m.items()) + " -->",
                  flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
