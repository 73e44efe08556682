#!/usr/bin/python3
"""Local against canonical MP2 where the local domains shrink: all-anti
n-alkanes 6-31G* (zambench::alkane_nosym geometry, Cartesian d, frozen core,
C1, mem=400, scf thre=9 loca=boys), n-C12H26 and n-C16H34 by default. For
every chain three decks, the SCF alone, scf + mp2 and scf + lmp2, run in
rounds (the three decks of a chain after each other, then the next round),
each whole run pinned to the processor BENCH_CPU names with one thread, and
CPU seconds (user + system) counted. Printed per chain: the median whole
runs, lmp2 / mp2 of the whole runs and of the steps (the program's own
"Program step" lines), the energies (canonical "Total MP2 energy", local
"Total MP2 Energy"), the average local domain in % of the virtual space,
the peak memory of each run (ru_maxrss) and the load average before and
after each round.

  python3 benchmarks/lmp2_alkanes.py --zam build/bin/zam [--zam old/bin/zam]
                                     [--carbons 12,16] [--repeat 3] [--scratch DIR]

With two --zam binaries the rounds alternate between them, so both see the
same load.
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import tempfile

from octane_mp2 import alkane
from pinned import ONE_THREAD, PIN

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def head(carbons):
    return "mem=400\ngeom=zam symm=0\n" + alkane(carbons) + "\n\nbasi=6-31g*\nscf thre=9 loca=boys\n"


def decks(carbons):
    h = head(carbons)
    return [("scf", h + "stop\n"), ("mp2", h + "mp2\nstop\n"), ("lmp2", h + "lmp2\nstop\n")]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def run(zam, scratch, deck):
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "w.inp"), "w") as f:
            f.write(deck)
        env = dict(os.environ)
        env.update(ONE_THREAD)
        env.update({"ZAM_BASDIR": os.path.join(ROOT, "BASDIR") + "/", "ZAM_SCRDIR": d + "/", "TMPDIR": d})
        proc = subprocess.Popen(PIN + [os.path.abspath(zam), "w.inp"], cwd=d, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        path = os.path.join(d, "w.out")
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        ok = os.waitstatus_to_exitcode(status) == 0
        return {"s": usage.ru_utime + usage.ru_stime if ok else None, "sys": usage.ru_stime,
                "rss": usage.ru_maxrss / 1024.0, "text": text}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def steps(text):
    return {k: 60.0 * float(v) for k, v in re.findall(r"Program step = (\w+)\s+Master CPU time =\s+([0-9.]+)", text)}


def last(pattern, text):
    found = re.findall(pattern, text)
    return float(found[-1]) if found else None


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, form):
    return format(x, form) if x is not None else "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zam", action="append", required=True)
    p.add_argument("--carbons", default="12,16")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--scratch", default=None)
    a = p.parse_args()
    scratch = tempfile.mkdtemp(dir=a.scratch)
    try:
        for carbons in [int(c) for c in a.carbons.split(",")]:
            runs = {(z, name): [] for z in a.zam for name, _ in decks(carbons)}
            loads = []
            for r in range(a.repeat):
                for z in a.zam:
                    before = load()
                    for name, deck in decks(carbons):
                        runs[(z, name)].append(run(z, scratch, deck))
                    loads.append(f"{before}/{load()}")
                    print(f"C{carbons} round {r + 1} {z}: " + " ".join(
                        f"{name} {fmt(runs[(z, name)][-1]['s'], '.1f')}" for name, _ in decks(carbons))
                        + f" (load {loads[-1]})", flush=True)
            print(f"\n| n-C{carbons}H{2 * carbons + 2} 6-31G* | zam | scf s | scf+mp2 s | scf+lmp2 s | lmp2/mp2 run "
                  "| mp2 step s | lmp2 step s | lmp2/mp2 step | lmp2 sys s | -E mp2 | -E lmp2 | domains % "
                  "| MB mp2 | MB lmp2 |")
            for z in a.zam:
                m = {name: median([x["s"] for x in runs[(z, name)]]) for name, _ in decks(carbons)}
                st = {name: median([steps(x["text"]).get(name) for x in runs[(z, name)]]) for name in ("mp2", "lmp2")}
                text_mp2, text_lmp2 = runs[(z, "mp2")][-1]["text"], runs[(z, "lmp2")][-1]["text"]
                e_mp2 = last(r"Total MP2 energy\s*=\s*(-?[0-9.]+)", text_mp2)
                e_lmp2 = last(r"Total MP2 Energy\s*=\s*(-?[0-9.]+)", text_lmp2)
                share = re.search(r"Average dimension of local domains:\s*\S+\s+(\S+)\s+% of full", text_lmp2)
                run_ratio = m["lmp2"] / m["mp2"] if m["lmp2"] and m["mp2"] else None
                step_ratio = st["lmp2"] / st["mp2"] if st["lmp2"] and st["mp2"] else None
                print(f"| C{carbons} | {z} | {fmt(m['scf'], '.1f')} | {fmt(m['mp2'], '.1f')} | {fmt(m['lmp2'], '.1f')} "
                      f"| {fmt(run_ratio, '.2f')} | {fmt(st['mp2'], '.1f')} | {fmt(st['lmp2'], '.1f')} "
                      f"| {fmt(step_ratio, '.2f')} | {fmt(median([x['sys'] for x in runs[(z, 'lmp2')]]), '.1f')} "
                      f"| {fmt(e_mp2 and -e_mp2, '.8f')} | {fmt(e_lmp2 and -e_lmp2, '.8f')} "
                      f"| {float(share.group(1)) if share else float('nan'):.1f} "
                      f"| {fmt(max(x['rss'] for x in runs[(z, 'mp2')]), '.0f')} "
                      f"| {fmt(max(x['rss'] for x in runs[(z, 'lmp2')]), '.0f')} |")
            print("loads (1-min average before/after each round): " + ", ".join(loads) + "\n", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
