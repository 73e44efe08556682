#!/usr/bin/env python3
"""RHF of the Kr and Zn atoms in cc-pVDZ, one thread each side: zam on the
library as it is (the contractions that share primitives written as one
generally contracted shell by tools/ecp_library.py), with --published also
zam on the library as psi4-data gives the contractions (ecp_library.py
--as-published, a segment per contraction), and psi4 (psi4 -n 1, scf_type pk
and direct, its own cc-pvdz.gbs, spherical functions, psi4's default
convergence).

  benchmarks/general_contractions.py <zam> <work folder> [--published] [kr|zn ...]

Writes one row per atom and program: seconds elapsed, seconds of user CPU,
SCF iterations, energy; and, for zam, the gaussians/shells line of the
basis card. Runs sequentially (back to back, nothing else should run);
OPENBLAS_NUM_THREADS=1 for zam. Needs psi4 and psi4-data installed. When a
zam run does not converge (Zn: its SCF start is another matter), the row
gives the time per iteration instead of the total (as-published Zn takes
about a minute an iteration)."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ATOMS = {"kr": "Kr", "zn": "Zn"}
ITERATIONS = {"kr": 100, "zn": 100}


# Both programs on one processor (BENCH_CPU, 1 by default): psi4, asked
# for one thread, still spins a thread pool on a many-core machine.
PIN = ["taskset", "-c", os.environ.get("BENCH_CPU", "1")] if shutil.which("taskset") else []


def timed(args, cwd, env):
    start = time.monotonic()
    before = os.times()
    proc = subprocess.run(PIN + list(args), cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    after = os.times()
    return time.monotonic() - start, after.children_user - before.children_user, proc


def zam_row(zam, work, atom, library, label):
    run = work / f"zam_{label}_{atom}"
    shutil.rmtree(run, ignore_errors=True)
    (run / "scr").mkdir(parents=True)
    (run / "a.inp").write_text(f"geom=zam\n{atom} 0 0 0\n\nbasi=cc-pvdz\nscf iter={ITERATIONS[atom]}\nstop\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZAM_", "OPENBLAS_"))}
    env.update({"OPENBLAS_NUM_THREADS": "1", "ZAM_SCRDIR": str(run / "scr"), "ZAM_BASDIR": str(library) + "/"})
    elapsed, user, proc = timed([zam, "a.inp"], run, env)
    report = (run / "a.out").read_text(errors="replace") if (run / "a.out").exists() else ""
    control = (run / "a.control").read_text(errors="replace") if (run / "a.control").exists() else ""
    size = re.search(r"^ *\d+ gaussians \d+ shells \d+ contr\. gaussians \d+ contr\. shells", report, re.M)
    energy = re.search(r"^\$energy\s+(\S+)", control, re.M)
    converged = re.search(r"^\$scfconv\s+1", control, re.M) is not None
    iterations = len(re.findall(r"^ *\d+ +-\d+\.\d+ +-?\d+\.\d+ .* [DS]$", report, re.M))
    row = f"{ATOMS[atom]:3} zam {label:13} {elapsed:7.1f} s {user:7.1f} s user  exit {proc.returncode}"
    if converged:
        row += f"  energy {energy.group(1)}"
    else:
        cycles = max(iterations, 1)
        row += f"  not converged: {user / cycles:.1f} s user per iteration ({iterations} iterations)"
    return row + ("  [" + size.group(0).strip() + "]" if size else "")


def psi4_row(work, atom, scf_type):
    run = work / f"psi4_{scf_type}_{atom}"
    shutil.rmtree(run, ignore_errors=True)
    run.mkdir(parents=True)
    (run / "a.in").write_text(
        f"molecule {{\n0 1\n{ATOMS[atom]} 0 0 0\nsymmetry c1\n}}\n"
        f"set {{\n basis cc-pvdz\n puream true\n scf_type {scf_type}\n reference rhf\n guess sad\n maxiter 200\n}}\n"
        "energy('scf')\n")
    env = dict(os.environ, PSI_SCRATCH=str(run), TMPDIR=str(run), OMP_NUM_THREADS="1")
    elapsed, user, proc = timed(["psi4", "-n", "1", "a.in", "a.out"], run, env)
    out = (run / "a.out").read_text(errors="replace") if (run / "a.out").exists() else ""
    energy = re.search(r"Total Energy =\s+(\S+)", out)
    return (f"{ATOMS[atom]:3} psi4 {scf_type:12} {elapsed:7.1f} s {user:7.1f} s user  exit {proc.returncode}"
            f"  energy {energy.group(1) if energy else '?'}")


def main():
    zam, work = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2]).resolve()
    with_published = "--published" in sys.argv[3:]
    atoms = [a for a in sys.argv[3:] if a != "--published"] or list(ATOMS)
    work.mkdir(parents=True, exist_ok=True)
    published = work / "published"
    if with_published:
        shutil.rmtree(published, ignore_errors=True)
        subprocess.run([sys.executable, str(ROOT / "tools" / "ecp_library.py"), "--as-published", str(published),
                        ",".join(atoms), "cc-pvdz"], check=True)
    rows = []
    for atom in atoms:
        rows.append(zam_row(zam, work, atom, ROOT / "BASDIR", "library"))
        print(rows[-1], flush=True)
        if with_published:
            rows.append(zam_row(zam, work, atom, published, "as-published"))
            print(rows[-1], flush=True)
        for scf_type in ("pk", "direct"):
            rows.append(psi4_row(work, atom, scf_type))
            print(rows[-1], flush=True)
    (work / "general_contractions.txt").write_text("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
