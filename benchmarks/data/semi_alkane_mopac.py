#!/usr/bin/env python3
"""The peer of BM_semiemp (bench_semi.cpp): Debian's mopac (MOPAC v22.0.6)
on the same alkane chains C_nH_2n+2 (n = 20: 62 atoms, n = 33: 101 atoms),
keywords 'PM3 1SCF PRECISE THREADS=1', with and without GRADIENTS; prints
the best of five "COMPUTATION TIME" values of each. Run by hand:
    python3 benchmarks/data/semi_alkane_mopac.py
It works in a temporary directory."""
import math
import os
import re
import subprocess
import tempfile


def alkane(n):
    """The chain of bench_semi.cpp's alkane(n)."""
    half = 0.5 * 109.47 * math.pi / 180.0
    dx, dy = 1.54 * math.sin(half), 1.54 * math.cos(half)
    atoms = []
    for i in range(n):
        x, y = i * dx, (i % 2) * dy
        side = 1.0 if i % 2 else -1.0
        atoms.append(("C", x, y, 0.0))
        for s in (-1.0, 1.0):
            atoms.append(("H", x, y + side * 0.63, s * 0.89))
    atoms.append(("H", -0.9, -0.55, 0.0))
    atoms.append(("H", (n - 1) * dx + 0.9, ((n - 1) % 2) * dy + (0.55 if (n - 1) % 2 else -0.55), 0.0))
    return atoms


def best_time(work, tag, keywords, atoms, runs=5):
    path = os.path.join(work, tag + ".mop")
    with open(path, "w") as f:
        f.write(keywords + "\n" + tag + "\n\n")
        for s, x, y, z in atoms:
            f.write(f"{s} {x:.8f} 1 {y:.8f} 1 {z:.8f} 1\n")
    times = []
    for _ in range(runs):
        subprocess.run(["mopac", path], cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1"))
        out = open(os.path.join(work, tag + ".out")).read()
        times.append(float(re.search(r"COMPUTATION TIME\s*=\s*(\S+)", out).group(1)))
    return min(times)


def main():
    with tempfile.TemporaryDirectory() as work:
        for n in (20, 33):
            atoms = alkane(n)
            for grad in ("", " GRADIENTS"):
                t = best_time(work, f"c{n}", "PM3 1SCF PRECISE THREADS=1" + grad, atoms)
                print(f"C{n}H{2 * n + 2} ({len(atoms)} atoms){grad or ' energy'}: {t * 1000:.1f} ms")


if __name__ == "__main__":
    main()
