#!/usr/bin/python3
"""Rows of the large basis sets (f and g functions) against psi4 1.3.2 and
libint2, one thread each side, pairs back to back in one run.

  RHF water cc-pVQZ (115 functions) and RHF HI def2-QZVP (iodine with its
  core potential, 112 functions): zam (scf thre=8) against psi4 scf_type
  direct, puream, the same geometry (bohr), e/d convergence 1e-8, psi4's
  own start. CPU seconds of each whole run (user + system of the child),
  the energies beside them, the number of Fock builds of each program and
  the time per build: psi4's from its timer file ("HF: Form G" less its
  density-fitted guess builds, "DFH: compute_JK()", over the exact builds
  that remain: psi4's direct SCF converges with density fitting first and
  then takes a few exact builds), zam's the whole run over its builds (an
  upper bound: it carries the start and the set-up).

  The integral walks of the same two molecules (build/bin/zam_bench_walk_libint2,
  built when libint2-dev is installed): BM_walk_calcint2 against
  BM_walk_libint2/1, and by shell class (BM_walk_classes against
  BM_walk_libint2_classes/1) the classes gggg, ffff and ggdd; the class
  names list the four momenta in descending order.

Each pair runs --repeat times (default 3); the table gives the smallest
time of each side (the machine this was written on was shared, and the
smallest is the least disturbed).

  python3 benchmarks/large_basis_rows.py --build build [--repeat 3] [--scratch DIR] [--walks-only]

The runs go to a scratch directory (default: a fresh one under $TMPDIR),
removed afterwards.

Measured (2026-12-28, shared machine at load 14-19, so single ratios move
by 10 %; two runs of the script, --repeat 3, each against its own psi4
runs), after the kernels took transfer plans for every route-1 block,
lane vectors for the combinations of the general-contraction step and a
spherical transformation without copies back (the MO files of both
molecules byte-identical to before):

  | row | zam s | psi4 direct s | ratio | zam s before | ratio before |
  |---|---|---|---|---|---|
  | RHF water cc-pVQZ | 4.64-4.69 | 5.03-5.46 | 0.86-0.92 | 5.02-5.74 | 0.96-1.07 |
  | RHF HI def2-QZVP | 16.92-19.80 | 17.13-18.36 | 0.99-1.08 | 19.56-19.85 | 1.05-1.07 |

  zam alone, before and after alternated, smallest of five: water 4.77 and
  4.39 s; B3LYP water aug-cc-pVTZ (dft_water_augtz_psi4.sh's deck),
  smallest of eight: 4.09 and 3.86 s.
"""
import argparse
import csv
import io
import os
import re
import shutil
import sys
import tempfile

from pinned import psi4_output, run_pinned

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MOLECULES = {
    "water": [("O", 0.0, 0.0, -0.1294), ("H", 0.0, 1.4941, 1.0271), ("H", 0.0, -1.4941, 1.0271)],
    "HI": [("H", 0.0, 0.0, 0.0), ("I", 0.0, 0.0, 3.05)],
}
ROWS = [("RHF water cc-pVQZ", "water", "cc-pvqz"), ("RHF HI def2-QZVP", "HI", "def2-qzvp")]
CLASSES = ["gggg", "ffff", "ggdd"]


def timed(argv, cwd, env):
    """CPU seconds of a run with one thread on one processor (see pinned.py),
    its standard output and its exit status."""
    return run_pinned(argv, cwd, env, capture=True)


def zam_deck(molecule, basis, walk=False):
    # Full-direct, as the rows below were measured: the default keeps these
    # integrals in core (benchmarks/scf_rows.py has those rows).
    lines = (["mem=0 core=0"] if not walk else []) + ["geom=zam bohr"] + [f"{s.lower()} {x} {y} {z}" for s, x, y, z in MOLECULES[molecule]] + [""]
    lines.append(f"basi={basis}")
    if not walk:
        lines.append("scf thre=8 iter=60")
    lines.append("stop")
    return "\n".join(lines) + "\n"


def psi4_input(molecule, basis):
    atoms = "\n".join(f"{s} {x} {y} {z}" for s, x, y, z in MOLECULES[molecule])
    return (f"memory 2 gb\nmolecule {{\n0 1\nunits bohr\n{atoms}\nsymmetry c1\nno_reorient\nno_com\n}}\n"
            f"set {{\n  basis {basis}\n  puream true\n  scf_type direct\n  e_convergence 1e-8\n"
            f"  d_convergence 1e-8\n}}\nenergy('scf')\n")


def zam_row(build, scratch, molecule, basis):
    d = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write(zam_deck(molecule, basis))
    env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d, "TMPDIR": d}
    seconds, _, status = timed([os.path.join(build, "bin", "zam"), "w.inp"], d, env)
    text = open(os.path.join(d, "w.out"), errors="replace").read() if os.path.exists(os.path.join(d, "w.out")) else ""
    energy = re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)
    builds = len(re.findall(r"^\s*\d+\s+-\d+\.\d{6,}\s+-?\d", text, re.M))
    shutil.rmtree(d, ignore_errors=True)
    return (seconds if status == 0 else None), (float(energy[-1]) if energy else None), builds


def psi4_row(scratch, molecule, basis):
    seconds, text, status, files = psi4_output(scratch, psi4_input(molecule, basis), ["timer.dat"])
    energy = re.findall(r"Total Energy =\s+(-?[0-9.]+)", text)
    form_g = None
    times = files["timer.dat"]
    if times:

        def seconds_calls(label):
            m = re.search(re.escape(label) + r"\s*:\s*([0-9.]+)u\s+([0-9.]+)s\s+[0-9.]+w\s+(\d+) calls", times)
            return (float(m.group(1)) + float(m.group(2)), int(m.group(3))) if m else (0.0, 0)

        # psi4's direct SCF first converges with density fitting (its
        # DF_SCF_GUESS); those builds are counted under "HF: Form G" too,
        # and they are cheap. The exact builds are the rest.
        g, g_calls = seconds_calls("HF: Form G")
        df, df_calls = seconds_calls("DFH: compute_JK()")
        if g_calls > df_calls:
            form_g = ((g - df) / (g_calls - df_calls), g_calls - df_calls, df_calls)
    return (seconds if status == 0 else None), (float(energy[-1]) if energy else None), form_g


def walk_rows(build, scratch, molecule, basis):
    program = os.path.join(build, "bin", "zam_bench_walk_libint2")
    if not os.path.exists(program):
        return None
    d = tempfile.mkdtemp(dir=scratch)
    deck = os.path.join(d, molecule + ".inp")
    with open(deck, "w") as f:
        f.write(zam_deck(molecule, basis, walk=True))
    env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "TMPDIR": d}

    # One benchmark per run: the CSV header carries the counters of the
    # first benchmark of a run only.
    def counters(name):
        _, out, _ = timed([program, deck, f"--benchmark_filter={name}$", "--benchmark_format=csv"], d, env)
        rows = [r for r in csv.reader(io.StringIO(out[out.find("name,"):])) if r]
        if len(rows) < 2:
            return {}
        return {k: float(v) for k, v in zip(rows[0], rows[1]) if v and re.match(r"^-?[0-9.eE+-]+$", v)}

    ours, theirs = counters("BM_walk_calcint2"), counters("BM_walk_libint2/1")
    ours_c, theirs_c = counters("BM_walk_classes"), counters("BM_walk_libint2_classes/1")
    shutil.rmtree(d, ignore_errors=True)
    result = {"walk": (ours.get("cpu_time"), theirs.get("cpu_time"))}
    for c in CLASSES:
        result[c] = (ours_c.get("ms_" + c), theirs_c.get("ms_" + c))
    return result


def smallest(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return min(a, b)


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scratch", default=None)
    ap.add_argument("--walks-only", action="store_true", help="only the integral walks")
    args = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="zam_large_basis_", dir=args.scratch)
    have_psi4 = shutil.which("psi4") is not None
    lines = ["| row | zam s | psi4 direct s | ratio | zam builds | zam s/build | psi4 exact builds (+DF guess) "
             "| psi4 s/exact build | -E zam | -E psi4 |", "|---|---|---|---|---|---|---|---|---|---|"]
    walks = []
    try:
        for name, molecule, basis in ROWS:
            best_z = best_p = None
            ez = ep = None
            builds = 0
            form_g = None
            for _ in range(0 if args.walks_only else args.repeat):
                sz, ez, builds = zam_row(args.build, scratch, molecule, basis)
                best_z = smallest(best_z, sz)
                if have_psi4:
                    sp, ep, fg = psi4_row(scratch, molecule, basis)
                    best_p = smallest(best_p, sp)
                    if fg and (form_g is None or fg[0] < form_g[0]):
                        form_g = fg
            ratio = best_z / best_p if best_z and best_p else None
            per_z = best_z / builds if best_z and builds else None
            lines.append(f"| {name} | {fmt(best_z)} | {fmt(best_p)} | {fmt(ratio)} | {builds} | {fmt(per_z, 3)} | "
                         f"{f'{form_g[1]} (+{form_g[2]})' if form_g else '-'} | {fmt(form_g[0] if form_g else None, 3)} | "
                         f"{fmt(-ez if ez else None, 8)} | {fmt(-ep if ep else None, 8)} |")
            best = None
            for _ in range(args.repeat):
                w = walk_rows(args.build, scratch, molecule, basis)
                if w is None:
                    break
                best = w if best is None else {k: tuple(smallest(a, b) for a, b in zip(best[k], w[k])) for k in w}
            if best:
                for k, (ours, theirs) in best.items():
                    label = "whole walk" if k == "walk" else f"class ({k[:2]}|{k[2:]})"
                    r = ours / theirs if ours and theirs else None
                    walks.append(f"| {name.split(' ', 1)[1]} {label} | {fmt(ours, 1)} | {fmt(theirs, 1)} | {fmt(r)} |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if not args.walks_only:
        print("\n".join(lines))
        print("(CPU seconds of whole runs, one thread, smallest of %d)" % args.repeat)
    if walks:
        print("\n| integral walk | zam ms | libint2 ms | ratio |\n|---|---|---|---|")
        print("\n".join(walks))
        print("(CPU milliseconds per walk of the unique shell quartets; libint2 skips those below the Schwarz bound)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
