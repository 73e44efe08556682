#!/usr/bin/python3
"""The MP2 gradient row of n-hexane (all-trans, tail_hess_rows.py's
geometry) in cc-pVDZ, all electrons, C1, against psi4's conventional MP2
gradient, each program on one processor with one thread (pinned.py), CPU
seconds of the whole runs:

  zam   `scf thre=8 loca=pipe`, `mp2 nofr`, `forc` (the default work array)
  psi4  gradient('mp2'), scf_type pk, mp2_type conv, puream, e/d_convergence
        1e-8, freeze_core false, C1 (its own SCF inside)

  python3 benchmarks/mp2grad_hexane.py --zam build/bin/zam [--zam other/bin/zam]
                                       [--cpus 3,4] [--no-psi4] [--psi4-seconds S]
                                       [--scratch DIR]

With --cpus the runs go at once, each pinned to the next processor of the
list; without it they follow each other on $BENCH_CPU. Prints each run's
CPU seconds, the load average before and after it, the MP2 energies and
zam/psi4; --psi4-seconds takes the peer's time from an earlier run. psi4
runs as /usr/bin/python3 with PYTHONPATH=/usr/lib/x86_64-linux-gnu.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import tempfile

from pinned import run_pinned
from tail_hess_rows import hexane, load

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def zam_deck():
    lines = ["geom=zam symm=0"] + [f"{s.lower()} {x:.6f} {y:.6f} {z:.6f}" for s, x, y, z in hexane()]
    return "\n".join(lines + ["", "basi=cc-pvdz", "scf thre=8 loca=pipe", "mp2 nofr", "forc", "stop"]) + "\n"


PSI4_SCRIPT = """import psi4
psi4.set_num_threads(1)
psi4.set_memory("4000 MB")
psi4.set_output_file("out.dat", False)
mol = psi4.geometry('''0 1
units angstrom
%s
symmetry c1
no_reorient
no_com
''')
psi4.set_options({"basis": "cc-pvdz", "puream": True, "scf_type": "pk", "mp2_type": "conv",
                  "e_convergence": 1e-8, "d_convergence": 1e-8, "freeze_core": False})
g = psi4.gradient("mp2", molecule=mol)
print("E %%.10f" %% psi4.variable("MP2 TOTAL ENERGY"))
print("G " + " ".join("%%.8f" %% x for x in g.np.flatten()))
"""


def zam_run(zam, scratch, cpu=None):
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "w.inp"), "w") as f:
            f.write(zam_deck())
        env = {"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d + "/", "TMPDIR": d}
        before = load()
        seconds, _, status = run_pinned([os.path.abspath(zam), "w.inp"], d, env, cpu=cpu)
        path = os.path.join(d, "w.out")
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        energy = ([float(x) for x in re.findall(r"Total MP2 energy\s*=\s*(-?[0-9.]+)", text)] or [None])[-1]
        steps = re.findall(r"Program step = (\w+)\s+Master CPU time =\s+([0-9.]+)", text)
        return {"s": seconds if status == 0 else None, "E": energy, "load": f"{before}/{load()}", "steps": steps}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def psi4_run(scratch, cpu=None):
    d = tempfile.mkdtemp(dir=scratch)
    try:
        geometry = "\n".join(f"{s} {x:.6f} {y:.6f} {z:.6f}" for s, x, y, z in hexane())
        with open(os.path.join(d, "run.py"), "w") as f:
            f.write(PSI4_SCRIPT % geometry)
        os.makedirs(os.path.join(d, "scr"))
        env = {"PSI_SCRATCH": os.path.join(d, "scr"), "TMPDIR": os.path.join(d, "scr"),
               "PYTHONPATH": "/usr/lib/x86_64-linux-gnu"}
        before = load()
        seconds, text, status = run_pinned(["/usr/bin/python3", "run.py"], d, env, capture=True, cpu=cpu)
        energy = ([float(x) for x in re.findall(r"^E (\S+)", text or "", re.M)] or [None])[-1]
        return {"s": seconds if status == 0 else None, "E": energy, "load": f"{before}/{load()}"}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--zam", action="append", required=True)
    p.add_argument("--cpus", default=None)
    p.add_argument("--no-psi4", action="store_true")
    p.add_argument("--psi4-seconds", type=float, default=None)
    p.add_argument("--scratch", default=None)
    a = p.parse_args()
    top = tempfile.mkdtemp(dir=a.scratch)
    try:
        jobs = [(z, lambda c, z=z: zam_run(z, top, c)) for z in a.zam]
        if not a.no_psi4 and a.psi4_seconds is None:
            jobs.append(("psi4", lambda c: psi4_run(top, c)))
        if a.cpus:
            cpus = a.cpus.split(",")
            with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
                futures = [pool.submit(f, cpus[i % len(cpus)]) for i, (_, f) in enumerate(jobs)]
                results = {name: fut.result() for (name, _), fut in zip(jobs, futures)}
        else:
            results = {name: f(None) for name, f in jobs}
    finally:
        shutil.rmtree(top, ignore_errors=True)
    peer = results["psi4"]["s"] if "psi4" in results else a.psi4_seconds
    print("| MP2 gradient n-hexane cc-pVDZ, all electrons, C1 | CPU s | load before/after | E(MP2) | / psi4 |")
    for name, r in results.items():
        ratio = r["s"] / peer if r["s"] and peer else float("nan")
        e = f"{r['E']:.10f}" if r["E"] is not None else "-"
        print(f"| {name} | {r['s'] if r['s'] is not None else 'failed'} | {r['load']} | {e} | {ratio:.2f} |")
        if "steps" in r:
            print("    steps (CPU min): " + ", ".join(f"{s} {m}" for s, m in r["steps"]))


if __name__ == "__main__":
    main()
