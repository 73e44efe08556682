#!/usr/bin/env python3
"""Near-symmetric geometries, the full grid: every atom of H2O, NH3, CH4,
C2H4, H2CO, pyridine and benzene (RHF/STO-3G, each in its symmetric frame)
moved by 1e-7, 1e-6, 1e-5, 5e-5, 1e-4 and 1e-3 angstrom along each axis.
Every deck must run (exit 0) and reach the energy of the same deck with
symm=0 within 1e-8 Eh, or 1e-6 Eh where the run reports that it moved a
centre by more than the threshold (1e-5 bohr) to make the symmetry exact.

    benchmarks/near_symmetry_grid.py <build dir> <work dir> [molecule ...]

Prints one line per deck that fails and a summary per molecule; exits 1
when any deck failed. Measured: all 810 decks reach the symm=0 energy; before
the centres were placed on exact images, 7 of the 54 water decks and 2 of
the 72 formaldehyde decks (hydrogens moved 1e-5 or 5e-5 angstrom out of the
plane) stopped with "no symmetry image found for shell". The CI test (tests/driver/test_near_symmetry_run.cpp)
runs one atom along one axis of each molecule.
"""
import math
import os
import pathlib
import re
import subprocess
import sys


def ring(names, radius, offset_names, offset_radius):
    atoms = []
    for k, name in enumerate(names):
        a = math.radians(60.0 * k)
        atoms.append((name, radius * math.cos(a), radius * math.sin(a), 0.0))
    for k, name in enumerate(offset_names):
        if name is None:
            continue
        a = math.radians(60.0 * k)
        atoms.append((name, offset_radius * math.cos(a), offset_radius * math.sin(a), 0.0))
    return atoms


def ammonia():
    r, z = 0.9377, -0.2711
    atoms = [("N", 0.0, 0.0, 0.1162)]
    for k in range(3):
        a = math.radians(90.0 + 120.0 * k)
        atoms.append(("H", r * math.cos(a), r * math.sin(a), z))
    return atoms


def methane():
    a = 1.087 / math.sqrt(3.0)
    return [("C", 0.0, 0.0, 0.0), ("H", a, a, a), ("H", a, -a, -a), ("H", -a, a, -a), ("H", -a, -a, a)]


MOLECULES = {
    "h2o": [("O", 0.0, 0.0, 0.1173), ("H", 0.0, 0.7572, -0.4692), ("H", 0.0, -0.7572, -0.4692)],
    "nh3": ammonia(),
    "ch4": methane(),
    "c2h4": [("C", 0.0, 0.0, 0.6695), ("C", 0.0, 0.0, -0.6695), ("H", 0.0, 0.9289, 1.2321),
             ("H", 0.0, -0.9289, 1.2321), ("H", 0.0, 0.9289, -1.2321), ("H", 0.0, -0.9289, -1.2321)],
    "h2co": [("O", 0.0, 0.0, 1.2050), ("C", 0.0, 0.0, 0.0), ("H", 0.0, 0.9429, -0.5876),
             ("H", 0.0, -0.9429, -0.5876)],
    "pyridine": [("N", 1.5921298, 0.0, 0.0), ("C", 0.9112981, 1.1691068, 0.0), ("C", 0.9112981, -1.1691068, 0.0),
                 ("C", -0.4837318, 1.2008108, 0.0), ("C", -0.4837318, -1.2008108, 0.0),
                 ("C", -1.1870666, 0.0, 0.0), ("H", 1.5242425, 2.0775273, 0.0), ("H", 1.5242425, -2.0775273, 0.0),
                 ("H", -1.0134258, 2.1583665, 0.0), ("H", -1.0134258, -2.1583665, 0.0),
                 ("H", -2.2818285, 0.0, 0.0)],
    "benzene": ring(["C"] * 6, 1.39, ["H"] * 6, 2.47),
}
MOVES = [1e-7, 1e-6, 1e-5, 5e-5, 1e-4, 1e-3]


def deck(atoms, symm0):
    lines = ["geom=zam" + (" symm=0" if symm0 else "")]
    lines += [f"{n} {x:.10f} {y:.10f} {z:.10f}" for n, x, y, z in atoms]
    return "\n".join(lines) + "\n\nbasi=sto-3g\nscf thre=8\nstop\n"


def run(binary, folder, name, text):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / (name + ".inp")).write_text(text)
    # Scratch files of its own, in the deck's folder.
    env = dict(os.environ, ZAM_SCRDIR=str(folder), OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([binary, name + ".inp"], cwd=folder, capture_output=True, text=True, env=env)
    report = (folder / (name + ".out")).read_text(errors="replace") if (folder / (name + ".out")).exists() else ""
    energy = None
    control = folder / (name + ".control")
    if control.exists():
        m = re.search(r"^\$energy\s+(\S+)", control.read_text(), re.M)
        if m:
            energy = float(m.group(1))
    return done.returncode, energy, report, done.stdout + done.stderr


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary = str(pathlib.Path(sys.argv[1]).resolve() / "bin" / "zam")
    work = pathlib.Path(sys.argv[2]).resolve()
    names = sys.argv[3:] or list(MOLECULES)
    failed = 0
    for mol in names:
        atoms = MOLECULES[mol]
        count = bad = 0
        for atom in range(len(atoms)):
            for axis in range(3):
                for move in MOVES:
                    moved = [list(a) for a in atoms]
                    moved[atom][1 + axis] += move
                    tag = f"{mol}_a{atom + 1}{'xyz'[axis]}_{move:g}"
                    folder = work / tag
                    rc, e, report, err = run(binary, folder, "s", deck(moved, False))
                    rc0, e0, _, _ = run(binary, folder, "n", deck(moved, True))
                    m = re.search(r"largest move\s*(\S+) Angstrom", report)
                    shift = float(m.group(1)) if m else 0.0
                    tol = 1e-6 if shift * 1.8897261 > 1e-5 else 1e-8
                    count += 1
                    if rc != 0 or rc0 != 0 or e is None or e0 is None or abs(e - e0) > tol:
                        bad += 1
                        diff = abs(e - e0) if e is not None and e0 is not None else float("nan")
                        print(f"FAIL {tag}: exit {rc}/{rc0} E {e} E0 {e0} diff {diff:.2e} move {shift:g} {err.strip()[:80]}")
        failed += bad
        print(f"{mol}: {count - bad} of {count} decks reach the symm=0 energy")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
