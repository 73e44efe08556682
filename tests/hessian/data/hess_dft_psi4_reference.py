#!/usr/bin/python3
"""Reference Kohn-Sham Hessians and harmonic frequencies for the DFT Hessian
tests, made once with the Debian package psi4 (1.3.2); the output file
hess_dft_psi4_reference.txt beside this script is committed.

psi4 1.3.2 has no analytic DFT Hessian, so every entry comes from
frequency(<functional>, dertype=1): central differences of its analytic
gradients. A Hessian off a stationary point keeps rotational modes, so each
run first optimises the geometry with the same functional, grid and basis
and takes the frequencies there.

  OMP_NUM_THREADS=1 PSI_SCRATCH=<build dir>/psi4scr \\
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 hess_dft_psi4_reference.py run [case/functional ...]

      runs the named entries of RUNS (all when none is named): the program's
      geometry and basis from the .coord/.basis files listed in CASES (basis
      with every contraction column a shell of its own, Cartesian d for
      "d6"), the program's masses (the last column of the .coord file, as
      "<symbol>@<mass>"), no symmetry, no reorientation or shift, scf_type
      pk, reference rks (uks for the open shells, guess sad), the 150 x 974
      grid (psi4 1.3.2 does not prune it), e_convergence 1e-10, d_convergence 1e-10,
      optimisation to gau_verytight, one thread. The program's keywords map
      onto psi4's names one to one (svwn is Slater + VWN with the RPA fits
      in both, b3lyp the VWN-RPA form); psi4's pbe and b97-1 take libxc's
      constants, which move energies by micro-hartrees and frequencies far
      below the tests' tolerances. Merges into hess_dft_psi4_reference.txt:
        <case> <functional> energy <E at the optimised geometry>
        <case> <functional> atom <k> <x> <y> <z>          (bohr, optimised)
        <case> <functional> hessian <row> <3N values>     (Eh/bohr^2)
        <case> <functional> freq <harmonic frequencies, cm^-1, ascending>
"""
import fcntl
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCF_DATA = os.path.join(HERE, "..", "..", "scf", "data")
sys.path.insert(0, SCF_DATA)
import scf_psi4_reference as scfref  # noqa: E402

# case: (coord and basis files without extension, multiplicity)
CASES = {
    "water": (os.path.join(HERE, "hess_water_631gs"), 1),
    "ammonia": (os.path.join(HERE, "hess_ammonia_631gs"), 1),
    "formaldehyde": (os.path.join(HERE, "hess_formaldehyde_631gs"), 1),
    "nh2": (os.path.join(SCF_DATA, "scf_nh2_631gs"), 2),
    "ch2": (os.path.join(SCF_DATA, "scf_ch2_631gs"), 3),
}
CLOSED_FUNCTIONALS = ["svwn", "blyp", "b3lyp", "pbe", "b97-1"]
OPEN_FUNCTIONALS = ["blyp", "b3lyp"]
RUNS = ([(c, f) for c in ("water", "ammonia", "formaldehyde") for f in CLOSED_FUNCTIONALS] +
        [(c, f) for c in ("nh2", "ch2") for f in OPEN_FUNCTIONALS])
OUTPUT = os.path.join(HERE, "hess_dft_psi4_reference.txt")
HEADER = ["# psi4 1.3.2 Kohn-Sham frequency(<functional>, dertype=1) at psi4-optimised geometries: 150 x 974 "
          "grid, scf_type pk, the program's 6-31G* (Cartesian d) and masses, no symmetry, reorientation or "
          "shift (hess_dft_psi4_reference.py run)"]


def molecule(case):
    import psi4
    stem, mult = CASES[case]
    atoms = scfref.read_coord(stem + ".coord")
    masses = [float(line.split()[5]) for line in open(stem + ".coord")
              if len(line.split()) == 6 and not line.startswith("$")]
    shells = scfref.read_basis(stem + ".basis")
    symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
    lines = ["%s@%.8f %.14f %.14f %.14f" % (a[0].capitalize(), m, a[1], a[2], a[3]) for a, m in zip(atoms, masses)]
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 %d\n" % mult + "\n".join(lines),
                        name="zam_" + case)
    block, spherical = scfref.gbs_block(shells, symbols)
    if spherical:
        block = block.replace("cartesian", "spherical", 1)
    psi4.basis_helper(block, name="zam_" + case, set_option=True)
    return mol, spherical, mult


def run(case, functional):
    import numpy as np
    import psi4
    psi4.core.clean_options()
    mol, spherical, mult = molecule(case)
    psi4.set_options({"scf_type": "pk", "reference": "rks" if mult == 1 else "uks",
                      "guess": "core" if mult == 1 else "sad", "puream": spherical,
                      "dft_radial_points": 150, "dft_spherical_points": 974,
                      "e_convergence": 1e-10, "d_convergence": 1e-10, "maxiter": 200,
                      "g_convergence": "gau_verytight", "geom_maxiter": 100})
    psi4.optimize(functional, molecule=mol)
    energy, wfn = psi4.frequency(functional, molecule=mol, dertype=1, return_wfn=True)
    hess = np.asarray(wfn.hessian())
    freqs = sorted(np.asarray(wfn.frequencies()))
    geom = np.asarray(mol.geometry())
    tag = "%s %s" % (case, functional)
    lines = ["%s energy %.12f" % (tag, energy)]
    lines += ["%s atom %d %.12f %.12f %.12f" % ((tag, k + 1) + tuple(x)) for k, x in enumerate(geom)]
    lines += ["%s hessian %d %s" % (tag, r + 1, " ".join("%.12e" % x for x in row)) for r, row in enumerate(hess)]
    lines.append("%s freq %s" % (tag, " ".join("%.4f" % f for f in freqs)))
    merge(tag, lines)
    psi4.core.clean()


def merge(tag, lines):
    """Several runs may finish at once: the folder's lock orders them."""
    folder = os.open(HERE, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        kept = []
        if os.path.exists(OUTPUT):
            kept = [l.rstrip("\n") for l in open(OUTPUT)
                    if not l.startswith("#") and " ".join(l.split()[:2]) != tag]
        with open(OUTPUT, "w") as f:
            f.write("\n".join(HEADER + kept + lines) + "\n")
    finally:
        os.close(folder)


if __name__ == "__main__":
    if sys.argv[1:2] != ["run"]:
        raise SystemExit(__doc__)
    import psi4
    psi4.set_memory("1500 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    wanted = sys.argv[2:]
    for case, functional in RUNS:
        if wanted and "%s/%s" % (case, functional) not in wanted:
            continue
        run(case, functional)
        print(case, functional, flush=True)
