#!/usr/bin/python3
"""Reference RHF Hessians and dipole derivatives of the hess card tests,
made once with the Debian package psi4 (1.3.2); the output file
hess_psi4_reference.txt beside this script is committed.

Two steps:

  python3 hess_psi4_reference.py zamfiles <path of zam>
      runs the program once on each deck of CASES (its geometry, basis card,
      "scf thre=10", "stop"; library files as the SCF tests take them) and
      copies its <job>.coord and <job>.basis here as hess_<case>.coord and
      hess_<case>.basis: the geometry and basis the program works with, in
      its own orientation.

  OMP_NUM_THREADS=1 PSI_SCRATCH=<build dir>/psi4scr \\
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 hess_psi4_reference.py hessians [case ...]
      psi4.hessian('scf') on each (scf_type pk, no symmetry, reorientation or
      shift, d_convergence 1e-10, e_convergence 1e-12, ints_tolerance 1e-14,
      solver_convergence 1e-10, the program's basis with every contraction
      column a shell of its own, one thread) and its "SCF DIPOLE GRADIENT";
      merges into hess_psi4_reference.txt the lines
        <case> hessian <row> <3N values of that row>      (Eh/bohr^2)
        <case> dipder <coordinate> <dmu_x> <dmu_y> <dmu_z>  (au, d mu / d X)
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

GC_LIBRARY = os.path.join(HERE, "..", "..", "driver", "data", "gc_basis")
WATER = scfref.WATER
BENT = ("geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.80 0.62\nH 0.12 -0.71 0.55\n\n")
FORMALDEHYDE = "geom=zam\nC 0.0 0.0 -0.53\nO 0.0 0.0 0.68\nH 0.0 0.94 -1.12\nH 0.0 -0.94 -1.12\n\n"
HYDRONIUM = ("geom=zam char=1\nO 0.0 0.0 0.08\nH 0.0 0.94 -0.25\nH 0.81406 -0.47 -0.25\n"
             "H -0.81406 -0.47 -0.25\n\n")
# case, geometry, basis card, charge, library folder (None: the program's)
CASES = [
    ("water_321g", WATER, "basi=3-21g", 0, None),
    ("water_631gs", WATER, "basi=6-31g*", 0, None),
    ("water_ccpvdz", WATER, "basi=cc-pvdz", 0, GC_LIBRARY),
    ("water_ccpvtz", WATER, "basi=cc-pvtz", 0, SCF_DATA),
    ("bent_631gs", BENT, "basi=6-31g*", 0, None),
    ("ammonia_631gs", scfref.AMMONIA, "basi=6-31g*", 0, None),
    ("methane_631gs", scfref.METHANE, "basi=6-31g*", 0, None),
    ("formaldehyde_631gs", FORMALDEHYDE, "basi=6-31g*", 0, None),
    ("hooh_631gs", scfref.HOOH, "basi=6-31g*", 0, None),
    ("hydronium_631gs", HYDRONIUM, "basi=6-31g*", 1, None),
    ("benzene_631gs", scfref.BENZENE, "basi=6-31g*", 0, None),
]
OUTPUT = os.path.join(HERE, "hess_psi4_reference.txt")
HEADER = ["# psi4 1.3.2 RHF Hessians (Eh/bohr^2) and SCF dipole gradients (au), scf_type pk, d_convergence "
          "1e-10, ints_tolerance 1e-14, solver_convergence 1e-10, geometry and basis from the program's "
          "hess_<case>.coord/.basis (hess_psi4_reference.py hessians)"]


def zam_files(program):
    for case, geometry, basis, _, library in CASES:
        work = tempfile.mkdtemp()
        try:
            with open(os.path.join(work, "g.inp"), "w") as f:
                f.write(geometry + basis + "\nscf thre=10\nstop\n")
            env = dict(os.environ, ZAM_SCRDIR=work + "/")
            if library:
                env["ZAM_BASDIR"] = os.path.abspath(library) + "/"
            subprocess.run([os.path.abspath(program), "g.inp"], cwd=work, env=env, check=True)
            for ext in ("coord", "basis"):
                shutil.copy(os.path.join(work, "g." + ext), os.path.join(HERE, "hess_%s.%s" % (case, ext)))
        finally:
            shutil.rmtree(work)


def molecule_and_basis(case, charge):
    """As the SCF tests' helper of that name, with a charge."""
    import psi4
    atoms = scfref.read_coord(os.path.join(HERE, "hess_%s.coord" % case))
    shells = scfref.read_basis(os.path.join(HERE, "hess_%s.basis" % case))
    symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n%d 1\n" % charge +
                        "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
    block, spherical = scfref.gbs_block(shells, symbols)
    if spherical:
        block = block.replace("cartesian", "spherical", 1)
    psi4.basis_helper(block, name="zam_" + case, set_option=True)
    return mol, spherical


def hessians(only):
    import numpy as np
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    for case, _, _, charge, _ in CASES:
        if only and case not in only:
            continue
        mol, spherical = molecule_and_basis(case, charge)
        psi4.set_options({"scf_type": "pk", "reference": "rhf", "e_convergence": 1e-12, "d_convergence": 1e-10,
                          "puream": spherical, "guess": "core", "maxiter": 200, "ints_tolerance": 1e-14,
                          "solver_convergence": 1e-10})
        hess, wfn = psi4.hessian("scf", molecule=mol, return_wfn=True)
        hess = np.asarray(hess)
        dip = np.asarray(wfn.variable("SCF DIPOLE GRADIENT"))
        lines = []
        for row, values in enumerate(hess, 1):
            lines.append("%s hessian %d %s" % (case, row, " ".join("%.12e" % x for x in values)))
        for row, values in enumerate(dip, 1):
            lines.append("%s dipder %d %s" % (case, row, " ".join("%.12e" % x for x in values)))
        print(case, wfn.energy(), flush=True)
        merge(case, lines)
        psi4.core.clean()


def merge(case, lines):
    kept = []
    if os.path.exists(OUTPUT):
        kept = [l.rstrip("\n") for l in open(OUTPUT) if not l.startswith("#") and l.split()[0] != case]
    with open(OUTPUT, "w") as f:
        f.write("\n".join(HEADER + kept + lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["zamfiles"]:
        zam_files(sys.argv[2])
    elif sys.argv[1:2] == ["hessians"]:
        hessians(sys.argv[2:])
    else:
        raise SystemExit(__doc__)
