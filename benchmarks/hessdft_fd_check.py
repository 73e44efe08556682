#!/usr/bin/env python3
"""Analytic DFT Hessians against central differences of zam's own analytic
gradients, for every Cartesian coordinate.

    benchmarks/hessdft_fd_check.py --zam build/bin/zam --work build/hessfd \
        [--case NAME ...] [--grid Q] [--step H] [--hess CARD] [--only-z] [--jobs N]

Each case runs once with the `hess` card (the analytic Hessian, with the
grid-weight derivatives) and, per Cartesian coordinate, four times with
`scf` + `forc wght` (the gradient with the weight derivatives, of the same
quadrature) at the geometry moved by +-H and +-H/2 bohr (`symm=0 noor
nocm`, so that every run keeps the frame of the deck; the analytic run
takes the point group). The two central
differences are extrapolated (Richardson), which removes their H^2 term
(5e-6 Eh/bohr^2 at H = 0.005 for the stretches). The table gives, per case,
the largest |analytic - difference| element out of the plane (the z block,
the molecules lie in z = 0) and in it, and the largest row sum of the
analytic Hessian (zero by translational invariance). The SCF is converged to
1e-10. Finished runs of the same deck are reused; --fresh reruns them.

Run on 2026-12-29, B3LYP, `grid=3`, H = 0.005, `hess
thre=8`; before the mend of the CPHF XC response cut in brackets:
    h2o+_aug  (UB3LYP aug-cc-pVDZ)  out-of-plane 1.7e-07 [7.4e-05]  plane 2.8e-06 [6.5e-06]  row sum 1.4e-08 [1.2e-04]
    h2o_aug   (B3LYP aug-cc-pVDZ)   out-of-plane 2.7e-07 [9.4e-07]  plane 2.0e-06 [2.2e-06]  row sum 1.5e-08 [9.9e-07]
    h2o+_631  (UB3LYP 6-31G*)       out-of-plane 1.3e-08 [6.9e-05]  plane 2.5e-06 [2.5e-06]  row sum 7.7e-09 [6.7e-05]
    h2o_631   (B3LYP 6-31G*)        out-of-plane 8.7e-08 [7.0e-07]  plane 9.7e-07 [1.4e-06]  row sum 1.8e-09 [7.0e-07]
With `--hess "hess thre=8 grid=8"` (the Hessian's quadratures on a finer grid
than the gradients'), h2o+_aug: out-of-plane 2.6e-07 [2.1e-04], plane
2.7e-06 [2.7e-05].
"""
import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys

BOHR = 0.52917721092
# H2O+ in the plane z = 0 (angstrom), the geometry of the report.
GEOMETRY = [("o", -1.551007, -0.114520, 0.0), ("h", -1.934259, 0.762503, 0.0), ("h", -0.599677, 0.040712, 0.0)]
CASES = {
    "h2o+_aug": ("char=1 mult=2", "aug-cc-pvdz"),
    "h2o_aug": ("", "aug-cc-pvdz"),
    "h2o+_631": ("char=1 mult=2", "6-31g*"),
    "h2o_631": ("", "6-31g*"),
}


def deck(words, basis, grid, xyz, card, frame="symm=0 noor nocm"):
    atoms = "".join(f"{name} {x:.12f} {y:.12f} {z:.12f}\n" for (name, _, _, _), (x, y, z) in zip(GEOMETRY, xyz))
    return (f"geom=zam bohr {frame} {words}\n{atoms}\nbasi={basis}\n"
            f"scf dft=b3lyp thre=10 grid={grid}\n{card}\nstop\n")


def run(zam, folder, text):
    out = folder / "w.out"
    if (folder / "w.inp").exists() and (folder / "w.inp").read_text() == text and out.exists() \
            and "JOB FINISHED" in out.read_text():
        return  # a finished run of the same deck (each binary has its own folders)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "scr").mkdir(exist_ok=True)
    (folder / "w.inp").write_text(text)
    env = dict(os.environ, ZAM_SCRDIR=str(folder / "scr") + "/")
    done = subprocess.run([zam, "w.inp"], cwd=folder, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{folder}: exit {done.returncode}\n{done.stdout}\n{done.stderr}")


def numbers_after(path, head):
    words = path.read_text().split()
    out = []
    for w in words[words.index(head) + 1:]:
        try:
            out.append(float(w))
        except ValueError:
            if out:
                break
    return out


def read_hess(path):
    words = path.read_text().split()
    n = int(words[2])
    values = [float(w) for w in words[3:3 + n * (n + 1) // 2]]
    H = [[0.0] * n for _ in range(n)]
    k = 0
    for i in range(n):
        for j in range(i + 1):
            H[i][j] = H[j][i] = values[k]
            k += 1
    return H


def check(zam, work, name, grid, step, jobs, hess, only_z):
    words, basis = CASES[name]
    xyz = [[x / BOHR, y / BOHR, z / BOHR] for _, x, y, z in GEOMETRY]
    base = work / name / os.path.basename(zam)
    n = 3 * len(xyz)
    # The analytic run takes the point group (Cs, C2v), `noor` keeps the frame.
    label = "analytic" + hess.replace(" ", "_").replace("=", "").replace(",", "_")
    tasks = [(base / label, deck(words, basis, grid, xyz, hess, "noor"))]
    steps = {"": step, "h": 0.5 * step}
    moved_coordinates = [i for i in range(n) if not only_z or i % 3 == 2]
    for i in moved_coordinates:
        for key, h in steps.items():
            for sign, tag in ((1.0, "p"), (-1.0, "m")):
                moved = [row[:] for row in xyz]
                moved[i // 3][i % 3] += sign * h
                tasks.append((base / f"{tag}{key}{i}", deck(words, basis, grid, moved, "forc wght")))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda t: run(zam, *t), tasks))
    A = read_hess(tasks[0][0] / "w.hess")
    worst = {"z": 0.0, "plane": 0.0}
    # <job>.grad holds the forces, minus the gradient. The central
    # differences at H and H/2 extrapolated (Richardson): their H^2 terms,
    # 5e-6 Eh/bohr^2 at H = 0.005 for the stretches, cancel.
    def central(key, i):
        gp = numbers_after(base / f"p{key}{i}" / "w.grad", "$gradient")
        gm = numbers_after(base / f"m{key}{i}" / "w.grad", "$gradient")
        return [-(a - b) / (2.0 * steps[key]) for a, b in zip(gp, gm)]

    for i in moved_coordinates:
        wide, narrow = central("", i), central("h", i)
        for j in range(n):
            d = abs(A[i][j] - (4.0 * narrow[j] - wide[j]) / 3.0)
            key = "z" if i % 3 == 2 and j % 3 == 2 else "plane"
            worst[key] = max(worst[key], d)
    tag = os.path.basename(zam)
    rows = max(abs(sum(A[i][3 * b + c] for b in range(n // 3))) for i in range(n) for c in range(3))
    print(f"{tag:8s} {name:10s} grid {grid}  out-of-plane {worst['z']:.1e}  plane {worst['plane']:.1e}  row sum {rows:.1e}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--zam", required=True)
    p.add_argument("--work", required=True, help="folder for the runs (kept)")
    p.add_argument("--case", nargs="*", default=list(CASES))
    p.add_argument("--grid", default="3")
    p.add_argument("--step", type=float, default=0.005)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--hess", default="hess thre=8", help="the Hessian card")
    p.add_argument("--only-z", action="store_true", help="move the out-of-plane coordinates only")
    p.add_argument("--fresh", action="store_true", help="rerun decks whose runs finished before")
    a = p.parse_args()
    if a.fresh:
        for f in pathlib.Path(a.work).glob("grid*/*/*/*/w.out"):
            f.unlink()
    zam = str(pathlib.Path(a.zam).resolve())
    for name in a.case:
        check(zam, pathlib.Path(a.work).resolve() / f"grid{a.grid}", name, a.grid, a.step, a.jobs, a.hess, a.only_z)


if __name__ == "__main__":
    main()
