#!/usr/bin/python3
"""Frozen-core MP2 of CO2 def2-TZVPP against psi4's conventional MP2
(`scf_type pk`, `mp2_type conv`, `freeze_core true`: the three 1s orbitals,
as zam's default core below -3 hartree), one thread each, both programs
pinned to the processor BENCH_CPU names (default 1). CPU seconds (user +
system of the child) of each whole run, the median of --repeat runs
(default 3), and the MP2 energies.

  python3 benchmarks/mp2_co2_row.py --zam build/bin/zam [--repeat 3] [--scratch DIR]

Measured 2026-12-29 on a shared 15-core guest at load 11-13, BENCH_CPU=12,
median of 3, with the SCF's integrals kept in core by default:

  | row | zam s | psi4 conv s | zam / conv |
  |---|---|---|---|
  | MP2 fc CO2 def2-TZVPP | 1.83 | 3.90 | 0.47 |

  Energies: zam -188.3144943753, psi4 -188.3144943793 (4.0e-9 apart; part
  of it is the angstrom, see contracted_rows.py).
"""
import argparse
import os
import re
import shutil
import statistics
import tempfile

from pinned import psi4_output, timed

ATOMS = [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.16), ("O", 0.0, 0.0, -1.16)]  # Angstrom


def zam_run(zam, scratch):
    d = tempfile.mkdtemp(dir=scratch)
    atoms = "\n".join(f"{s.lower()} {x} {y} {z}" for s, x, y, z in ATOMS)
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write(f"geom=zam\n{atoms}\n\nbasi=def2-tzvpp\nscf loca=pipe thre=8\nmp2\nstop\n")
    seconds, status = timed([os.path.abspath(zam), "w.inp"], d, {"ZAM_SCRDIR": d + "/", "TMPDIR": d})
    control = os.path.join(d, "w.control")
    energy = None
    if os.path.exists(control):
        m = re.search(r"\$energy\s+(-?[0-9.]+)", open(control).read())
        energy = m.group(1) if m else None
    shutil.rmtree(d, ignore_errors=True)
    return (seconds if status == 0 else None), energy


def psi4_run(scratch):
    atoms = "\n".join(f"{s} {x} {y} {z}" for s, x, y, z in ATOMS)
    seconds, text, status, _ = psi4_output(
        scratch, f"memory 2 gb\nmolecule {{\n0 1\n{atoms}\n}}\nset {{\n  basis def2-tzvpp\n  puream true\n"
        "  scf_type pk\n  mp2_type conv\n  freeze_core true\n  e_convergence 1e-8\n  d_convergence 1e-8\n}\n"
        "energy('mp2')\n")
    energy = re.findall(r"^\s*MP2 Total Energy \(a\.u\.\)\s*:\s*(-?[0-9.]+)", text, re.M)
    return (seconds if status == 0 else None), (energy[-1] if energy else None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zam", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scratch", default=None)
    args = ap.parse_args()
    scratch = os.path.abspath(tempfile.mkdtemp(prefix="zam_mp2co2_", dir=args.scratch))
    try:
        z, p = [], []
        ze = pe = None
        for _ in range(args.repeat):
            s, ze = zam_run(args.zam, scratch)
            z.append(s)
            s, pe = psi4_run(scratch)
            p.append(s)
        zm = statistics.median([v for v in z if v is not None]) if any(v is not None for v in z) else None
        pm = statistics.median([v for v in p if v is not None]) if any(v is not None for v in p) else None
        print("| row | zam s | psi4 conv s | zam / conv | energies |")
        print("|---|---|---|---|---|")
        ratio = f"{zm / pm:.2f}" if zm and pm else "-"
        shown = [f"{v:.2f}" if v is not None else "-" for v in (zm, pm)]
        print(f"| MP2 fc CO2 def2-TZVPP | {shown[0]} | {shown[1]} | {ratio} | zam {ze}; psi4 {pe} |")
        print(f"load average {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
