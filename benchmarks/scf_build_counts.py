#!/usr/bin/python3
"""Fock builds (SCF iteration lines) and energies of the SCF rows whose
speed follows their build count, for one or two zam binaries side by side.
Build counts do not depend on the machine's load, so this is the check to
run on a shared machine; the CPU-time rows are in large_basis_rows.py.

  python3 benchmarks/scf_build_counts.py --zam build/bin/zam [--zam other/bin/zam] [--scratch DIR]

Rows: RHF water cc-pVQZ and HI def2-QZVP (scf thre=8, the geometries of
large_basis_rows.py), UHF NH2 aug-cc-pVTZ, RHF CO2 and I2 def2-TZVPP (scf,
the default threshold), each from the program's default start.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

ROWS = [
    ("RHF water cc-pVQZ", "geom=zam bohr\no 0.0 0.0 -0.1294\nh 0.0 1.4941 1.0271\nh 0.0 -1.4941 1.0271\n\n"
     "basi=cc-pvqz\nscf thre=8\nstop\n"),
    ("RHF HI def2-QZVP", "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\nbasi=def2-qzvp\nscf thre=8\nstop\n"),
    ("UHF NH2 aug-cc-pVTZ", "geom=zam mult=2\nn 0.0 0.0 0.1405\nh 0.0 0.8011 -0.4917\nh 0.0 -0.8011 -0.4917\n\n"
     "basi=aug-cc-pvtz\nscf thre=8\nstop\n"),
    ("RHF CO2 def2-TZVPP", "geom=zam\nc 0.0 0.0 0.0\no 0.0 0.0 1.16\no 0.0 0.0 -1.16\n\n"
     "basi=def2-tzvpp\nscf thre=8\nstop\n"),
    ("RHF I2 def2-TZVPP", "geom=zam\ni 0.0 0.0 0.0\ni 0.0 0.0 2.666\n\nbasi=def2-tzvpp\nscf thre=8\nstop\n"),
]

# (I3,F16.9,F13.6,E10.3,F9.5,E10.3,2F8.2,1X,A1): one line a Fock build.
ITERATION = re.compile(r"[ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9}[- 0-9]{5}[0-9]\.[0-9]{6}"
                       r"[- ]0\.[0-9]{3}E[-+][0-9]{2}[- 0-9]{2}[0-9]\.[0-9]{5}"
                       r"[- ]0\.[0-9]{3}E[-+][0-9]{2}([ 0-9]{4}[0-9]\.[0-9]{2}){2} [DP]$")
ENERGY = re.compile(r"Total Energy =\s*(-?[0-9.]+)")


def run(zam, deck, where):
    os.makedirs(where)
    with open(os.path.join(where, "w.inp"), "w") as f:
        f.write(deck)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", ZAM_SCRDIR=where + "/")
    subprocess.run([os.path.abspath(zam), "w.inp"], cwd=where, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(os.path.join(where, "w.out"), errors="replace") as f:
        out = f.read()
    builds = sum(1 for line in out.splitlines() if ITERATION.match(line))
    energies = ENERGY.findall(out)
    return builds, energies[-1] if energies else "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zam", action="append", required=True)
    p.add_argument("--scratch")
    a = p.parse_args()
    # The runs go into folders of their own: a relative scratch path would
    # name another folder from each of them.
    top = tempfile.mkdtemp(prefix="zam-builds-", dir=os.path.abspath(a.scratch) if a.scratch else None)
    try:
        print("| row | " + " | ".join(f"builds, energy ({z})" for z in a.zam) + " |")
        for k, (name, deck) in enumerate(ROWS):
            cells = []
            for j, zam in enumerate(a.zam):
                builds, energy = run(zam, deck, os.path.join(top, f"{k}-{j}"))
                cells.append(f"{builds}, {energy}")
            print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
