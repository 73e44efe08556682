#!/usr/bin/python3
"""Reference UHF Hessians and dipole derivatives of the open-shell hess card
tests, made once with the Debian package nwchem (7.0.2); the output file
hess_nwchem_reference.txt beside this script is committed.

Two steps:

  python3 hess_nwchem_reference.py zamfiles <path of zam> <scratch folder>
      runs the program once on each deck of CASES (its geometry, basis card,
      "scf thre=10", "stop") and copies its <job>.coord and <job>.basis here
      as hess_<case>.coord and hess_<case>.basis: the geometry and basis the
      program works with, in its own orientation.

  python3 hess_nwchem_reference.py hessians <scratch folder> [case ...]
      "task scf hessian" on each (UHF, Cartesian functions, no symmetry,
      centring or reorientation, thresh 1e-10, tol2e 1e-14, CPHF to 1e-10,
      the program's basis with every contraction column a shell of its own);
      its scratch and permanent files go to the given folder (a build
      folder, never /tmp). Merges into hess_nwchem_reference.txt the lines
        <case> hessian <row> <3N values of that row>      (Eh/bohr^2, from
                                                          its <job>.hess)
        <case> dipder <coordinate> <dmu_x> <dmu_y> <dmu_z>  (au, d mu / d X,
                                                          its <job>.fd_ddipole)
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCF_DATA = os.path.join(HERE, "..", "..", "scf", "data")
sys.path.insert(0, SCF_DATA)
import scf_psi4_reference as scfref  # noqa: E402

HYDROXYL = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n"
AMIDOGEN = "geom=zam mult=2\nN 0.0 0.0 0.14\nH 0.0 0.80 -0.50\nH 0.0 -0.80 -0.50\n\n"
METHYLENE = "geom=zam mult=3\nC 0.0 0.0 0.1\nH 0.0 0.99 -0.5\nH 0.0 -0.99 -0.5\n\n"
# case, geometry, basis card, multiplicity
CASES = [
    ("oh_631gs", HYDROXYL, "basi=6-31g*", 2),
    ("nh2_631gs", AMIDOGEN, "basi=6-31g*", 2),
    ("ch2_631gs", METHYLENE, "basi=6-31g*", 3),
]
OUTPUT = os.path.join(HERE, "hess_nwchem_reference.txt")
HEADER = ["# nwchem 7.0.2 UHF Hessians (Eh/bohr^2, its <job>.hess) and dipole derivatives (au, its <job>.fd_ddipole), "
          "task scf hessian, Cartesian functions, thresh 1e-10, tol2e 1e-14, cphf thresh 1e-10, geometry and "
          "basis from the program's hess_<case>.coord/.basis (hess_nwchem_reference.py hessians)"]
MULTIPLICITY = {2: "doublet", 3: "triplet"}


def zam_files(program, folder):
    os.makedirs(folder, exist_ok=True)
    for case, geometry, basis, _ in CASES:
        work = tempfile.mkdtemp(dir=folder)
        try:
            with open(os.path.join(work, "g.inp"), "w") as f:
                f.write(geometry + basis + "\nscf thre=10\nstop\n")
            env = dict(os.environ, ZAM_SCRDIR=work + "/")
            subprocess.run([os.path.abspath(program), "g.inp"], cwd=work, env=env, check=True)
            for ext in ("coord", "basis"):
                shutil.copy(os.path.join(work, "g." + ext), os.path.join(HERE, "hess_%s.%s" % (case, ext)))
        finally:
            shutil.rmtree(work)


def basis_block(shells, symbols):
    text = "basis cartesian\n"
    for sym in symbols:
        for kind, prims in shells[sym]:
            letter = {"s": "S", "p": "P", "l": "SP", "d": "D", "d6": "D", "f": "F", "f10": "F"}[kind]
            if kind == "l" or len(prims[0][1]) == 1:
                text += " %s %s\n" % (sym, letter)
                for e, cs in prims:
                    text += "  " + " ".join("%.16E" % x for x in [e] + cs) + "\n"
                continue
            for column in range(len(prims[0][1])):
                text += " %s %s\n" % (sym, letter)
                for e, cs in prims:
                    if cs[column] != 0.0:
                        text += "  %.16E %.16E\n" % (e, cs[column])
    return text + "end\n"


def deck(case, mult, folder):
    atoms = scfref.read_coord(os.path.join(HERE, "hess_%s.coord" % case))
    shells = scfref.read_basis(os.path.join(HERE, "hess_%s.basis" % case))
    symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
    text = "start %s\nscratch_dir %s\npermanent_dir %s\n" % (case, folder, folder)
    text += "geometry units au noautoz nocenter noautosym\n symmetry c1\n"
    text += "".join(" %s %.14f %.14f %.14f\n" % (a[0].capitalize(), a[1], a[2], a[3]) for a in atoms)
    text += "end\n" + basis_block(shells, symbols)
    text += "scf\n uhf\n %s\n thresh 1e-10\n tol2e 1e-14\n maxiter 200\nend\n" % MULTIPLICITY[mult]
    text += "hessian\n thresh 1e-10\nend\nset cphf:thresh 1e-10\nset cphf:maxiter 200\ntask scf hessian\n"
    return text, len(atoms)


def read_lower_triangle(path, n):
    values = [float(x.replace("D", "E")) for x in open(path).read().split()]
    if len(values) != n * (n + 1) // 2:
        raise SystemExit("%s: %d values, not a triangle of %d" % (path, len(values), n))
    hess = [[0.0] * n for _ in range(n)]
    k = 0
    for i in range(n):
        for j in range(i + 1):
            hess[i][j] = hess[j][i] = values[k]
            k += 1
    return hess


def read_dipole_derivatives(path, natoms):
    """Its <job>.fd_ddipole: per atom and coordinate the three components."""
    values = [float(x.replace("D", "E")) for x in open(path).read().split()]
    if len(values) != 9 * natoms:
        raise SystemExit("%s: %d values, not 9 per atom" % (path, len(values)))
    return [values[3 * k:3 * k + 3] for k in range(3 * natoms)]


def hessians(folder, only):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    for case, _, _, mult in CASES:
        if only and case not in only:
            continue
        text, natoms = deck(case, mult, folder)
        nw = os.path.join(folder, case + ".nw")
        with open(nw, "w") as f:
            f.write(text)
        run = subprocess.run(["nwchem", nw], cwd=folder, capture_output=True, text=True,
                             env=dict(os.environ, OMP_NUM_THREADS="1"))
        with open(os.path.join(folder, case + ".nwout"), "w") as f:
            f.write(run.stdout + run.stderr)
        if run.returncode != 0:
            raise SystemExit("nwchem failed on " + case)
        n = 3 * natoms
        hess = read_lower_triangle(os.path.join(folder, case + ".hess"), n)
        dip = read_dipole_derivatives(os.path.join(folder, case + ".fd_ddipole"), natoms)
        lines = []
        for row, values in enumerate(hess, 1):
            lines.append("%s hessian %d %s" % (case, row, " ".join("%.12e" % x for x in values)))
        for row, values in enumerate(dip, 1):
            lines.append("%s dipder %d %s" % (case, row, " ".join("%.12e" % x for x in values)))
        print(case, flush=True)
        merge(case, lines)


def merge(case, lines):
    kept = []
    if os.path.exists(OUTPUT):
        kept = [l.rstrip("\n") for l in open(OUTPUT) if not l.startswith("#") and l.split()[0] != case]
    with open(OUTPUT, "w") as f:
        f.write("\n".join(HEADER + kept + lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["zamfiles"]:
        zam_files(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["hessians"]:
        hessians(sys.argv[2], sys.argv[3:])
    else:
        raise SystemExit(__doc__)
