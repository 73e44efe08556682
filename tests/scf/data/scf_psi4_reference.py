#!/usr/bin/python3
"""Reference RHF energies of the SCF tests, made once with the Debian package
psi4 (1.3.2); the output file scf_psi4_energies.txt beside this script is
committed.

Two steps:

  python3 scf_psi4_reference.py bas
      writes cc-pvdz.bas, a basis library file in the fixed-column form of
      the program, from psi4's /usr/share/psi4/basis/cc-pvdz.gbs (H C N O;
      every number of the file fits the 10-column fields unchanged).

  (the program is then run once per case with the deck lines "geom ...",
   "basi=<set> segm", "stop", and its <job>.coord and <job>.basis are copied
   here as scf_<case>.coord and scf_<case>.basis: the exact geometry and
   basis numbers the program uses, in its own standard orientation)

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py energies
      reads those files and runs psi4 RHF on each: scf_type pk, no density
      fitting, e_convergence 1e-12, d_convergence 1e-10, no symmetry, the
      program's basis as a custom gbs block with puream false for Cartesian
      d (type "d6") and true for spherical d (type "d"); writes
      scf_psi4_energies.txt, one line "<case> <energy>".

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py uhf
      the same for the open-shell cases of UHF_CASES (reference uhf, the
      multiplicity given there, guess sad, which reaches the lowest state
      where the core guess stops at an excited one for O2); writes
      scf_psi4_uhf.txt, one line "<case> <energy> <S**2>".

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py dft
      Kohn-Sham energies of DFT_CASES (restricted) and UKS_CASES (reference
      uks) on psi4's 150 x 974 grid, scf_type pk, the same convergence as
      above; writes scf_psi4_dft.txt, one line "<case> <functional> <energy>".
      The program's keywords map onto psi4's names as in DFT_NAMES (svwn is
      Slater + VWN with the RPA fits in both). psi4's pbe and b97-1 use
      libxc's constants, which differ from the program's by a few 1e-6 Eh
      (water: -3.5e-6 pbe, +2e-6 b97-1); the tests' tolerance holds them.

  python3 scf_psi4_reference.py bas-tz
      writes cc-pvtz.bas (H O, with the spherical f shells) the same way
      from psi4's cc-pvtz.gbs.

  python3 scf_psi4_reference.py zamfiles <path of zam>
      runs the program once on each deck of GRADIENT_CASES (its geometry,
      basis card, "scf thre=10", "forc", "stop"; library files from this
      folder, cc-pvdz in the generally contracted form of
      tests/driver/data/gc_basis) and copies its <job>.coord and
      <job>.basis here as forc_<case>.coord and forc_<case>.basis.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py gradient
      psi4.gradient('scf') on each of those (scf_type pk, e_convergence
      1e-12, d_convergence 1e-10, no symmetry or reorientation, the
      program's basis with every contraction column as a shell of its
      own); writes scf_psi4_gradients.txt, one line per atom
      "<case> <atom> <dE/dx> <dE/dy> <dE/dz>" (the gradient, not the force).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["water_sto3g", "water_321g", "water_631gs", "water_631gss", "water_ccpvdz",
         "ammonia_321g", "ammonia_631gs", "ammonia_631gss", "ammonia_ccpvdz",
         "methane_631gs", "benzene_631gs", "naphthalene_631gs"]
DFT_CASES = ["water_631gs", "ammonia_631gs", "benzene_631gs"]
DFT_FUNCTIONALS = ["svwn", "blyp", "pbe", "b3lyp", "b97-1"]
UKS_CASES = [("oh_631gs", 2)]
UKS_FUNCTIONALS = ["svwn", "b3lyp", "pbe"]
DFT_NAMES = {"svwn": "svwn", "blyp": "blyp", "pbe": "pbe", "b3lyp": "b3lyp", "b97-1": "b97-1"}
UHF_CASES = [("h_sto3g", 2), ("o2_sto3g", 3), ("oh_631gs", 2), ("nh2_631gs", 2)]

# The decks of the force tests (tests/driver/test_forc_run.cpp holds the
# same): geometry, basis card, multiplicity, library folder.
WATER = ("geom=zam bohr\nO  0.0  -0.143225816552  0.0\nH  1.638036840407  1.136548822547  0.0\n"
         "H -1.638036840407  1.136548822547  0.0\n\n")
AMMONIA = ("geom=zam\nN   0.000000   0.000000   0.116489\nH   0.000000   0.939731  -0.271808\n"
           "H   0.813831  -0.469865  -0.271808\nH  -0.813831  -0.469865  -0.271808\n\n")
METHANE = ("geom=zam\nC   0.000000   0.000000   0.000000\nH   0.629118   0.629118   0.629118\n"
           "H  -0.629118  -0.629118   0.629118\nH  -0.629118   0.629118  -0.629118\n"
           "H   0.629118  -0.629118  -0.629118\n\n")
HOOH = ("geom=zam\no    0.000000    0.734000   -0.053000\no    0.000000   -0.734000   -0.053000\n"
        "h    0.839000    0.880000    0.422000\nh   -0.839000   -0.880000    0.422000\n\n")
BENZENE = ("geom=zam\nC   0.000000   1.391500   0.000000\nC   1.205074   0.695750   0.000000\n"
           "C   1.205074  -0.695750   0.000000\nC   0.000000  -1.391500   0.000000\n"
           "C  -1.205074  -0.695750   0.000000\nC  -1.205074   0.695750   0.000000\n"
           "H   0.000000   2.471500   0.000000\nH   2.140382   1.235750   0.000000\n"
           "H   2.140382  -1.235750   0.000000\nH   0.000000  -2.471500   0.000000\n"
           "H  -2.140382  -1.235750   0.000000\nH  -2.140382   1.235750   0.000000\n\n")
HYDROXYL = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n"
OXYGEN = "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\n"
METHYLENE = "geom=zam mult=3\nC 0.0 0.0 0.1\nH 0.0 0.99 -0.5\nH 0.0 -0.99 -0.5\n\n"
GC_LIBRARY = os.path.join(HERE, "..", "..", "driver", "data", "gc_basis")
GRADIENT_CASES = [
    ("water_321g", WATER, "basi=3-21g", 1, None),
    ("water_631g", WATER, "basi=6-31g", 1, None),
    ("water_631gs", WATER, "basi=6-31g* segm", 1, None),
    ("water_ccpvdz", WATER, "basi=cc-pvdz", 1, GC_LIBRARY),
    ("water_ccpvtz", WATER, "basi=cc-pvtz", 1, HERE),
    ("ammonia_631gs", AMMONIA, "basi=6-31g*", 1, None),
    ("methane_631gs", METHANE, "basi=6-31g* segm", 1, None),
    ("hooh_631gs", HOOH, "basi=6-31g*", 1, None),
    ("benzene_631gs", BENZENE, "basi=6-31g* segm", 1, None),
    ("oh_631gs", HYDROXYL, "basi=6-31g* segm", 2, None),
    ("o2_631gs", OXYGEN, "basi=6-31g*", 3, None),
    ("ch2_ccpvdz", METHYLENE, "basi=cc-pvdz", 3, HERE),
]


def field(text):
    """A number as at most 10 characters, unchanged."""
    t = text.replace("D", "E")
    v = float(t)
    s = ("%.10f" % v).rstrip("0")
    if s.startswith("0."):
        s = s[1:]
    elif s.startswith("-0."):
        s = "-" + s[2:]
    if len(s) > 10 or float(s) != v:
        raise SystemExit("does not fit a 10-column field: " + text)
    return s.rjust(10)


def write_bas(name="cc-pvdz", wanted=("H", "C", "N", "O")):
    lines = open("/usr/share/psi4/basis/%s.gbs" % name).read().splitlines()
    out = []
    i = 0
    while i < len(lines):
        w = lines[i].split()
        if len(w) == 2 and w[1] == "0" and w[0].upper() in wanted:
            out.append("for       " + w[0].lower())
            i += 1
            while not lines[i].startswith("****"):
                kind, n = lines[i].split()[0].lower(), int(lines[i].split()[1])
                word = {"s": "s", "p": "p", "d": "d", "f": "f"}[kind]
                for k in range(n):
                    e, c = lines[i + 1 + k].split()[:2]
                    head = word.ljust(10) if k == 0 else " " * 10
                    out.append(head + field(e) + field(c))
                i += n + 1
        i += 1
    open(os.path.join(HERE, name + ".bas"), "w").write("\n".join(out) + "\n")


def read_coord(path):
    atoms = []
    inside = False
    for line in open(path):
        if line.startswith("$coordinates"):
            inside = True
            continue
        if inside:
            if line.startswith("$"):
                break
            name = line[:8].strip()
            x, y, z, charge = (float(line[10 + 20 * k:30 + 20 * k]) for k in range(4))
            atoms.append((name, x, y, z, charge))
    return atoms


def read_basis(path):
    """element -> list of (type, [(exp, [coefs])]) from a <job>.basis file."""
    shells = {}
    current = None
    for line in open(path):
        if line.startswith("$"):
            continue
        if line.startswith("for"):
            current = shells.setdefault(line[10:14].strip().capitalize(), [])
            continue
        words = line.split()
        if not words:
            continue
        if line[0] != " ":
            current.append((words[0], []))
            words = words[1:]
        current[-1][1].append((float(words[0]), [float(x) for x in words[1:]]))
    return shells


def gbs_block(shells, symbols):
    text = "cartesian\n****\n"
    kinds = set()
    for sym in symbols:
        text += "%s 0\n" % sym
        for kind, prims in shells[sym]:
            kinds.add(kind)
            letter = {"s": "S", "p": "P", "l": "SP", "d": "D", "d6": "D", "f": "F", "f10": "F"}[kind]
            if kind == "l" or len(prims[0][1]) == 1:
                text += "%s %d 1.00\n" % (letter, len(prims))
                for e, cs in prims:
                    text += " ".join("%.16E" % x for x in [e] + cs) + "\n"
                continue
            # A general contraction: each column a shell of its own.
            for column in range(len(prims[0][1])):
                used = [(e, cs[column]) for e, cs in prims if cs[column] != 0.0]
                text += "%s %d 1.00\n" % (letter, len(used))
                for e, c in used:
                    text += "%.16E %.16E\n" % (e, c)
        text += "****\n"
    return text, ("d" in kinds or "f" in kinds)


def s_squared(wfn):
    """<S**2> = Sz(Sz+1) + nb - sum |<a_i|b_j>|^2 over the occupied orbitals."""
    import numpy as np
    na, nb = wfn.nalpha(), wfn.nbeta()
    ca = np.asarray(wfn.Ca())[:, :na]
    cb = np.asarray(wfn.Cb())[:, :nb]
    overlap = ca.T @ np.asarray(wfn.S()) @ cb
    sz = 0.5 * (na - nb)
    return sz * (sz + 1) + nb - float((overlap ** 2).sum())


def molecule_and_basis(case, mult, coord=None, basis=None):
    """The psi4 molecule of scf_<case>.coord (or the coord file named) and
    the basis of scf_<case>.basis (or the basis file named), set as psi4's
    basis; and whether its d shells are spherical."""
    import psi4
    atoms = read_coord(os.path.join(HERE, coord or "scf_%s.coord" % case))
    shells = read_basis(os.path.join(HERE, basis or "scf_%s.basis" % case))
    symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 %d\n" % mult +
                        "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
    block, spherical = gbs_block(shells, symbols)
    if spherical:
        block = block.replace("cartesian", "spherical", 1)
    psi4.basis_helper(block, name="zam_" + case, set_option=True)
    return mol, spherical


def energies(uhf=False):
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_output_file("/tmp/scf_psi4_reference.out", False)
    results = []
    for case, mult in (UHF_CASES if uhf else [(c, 1) for c in CASES]):
        mol, spherical = molecule_and_basis(case, mult)
        psi4.set_options({"scf_type": "pk", "reference": "uhf" if uhf else "rhf",
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "puream": spherical,
                          "guess": "sad" if uhf else "core", "maxiter": 200,
                          "ints_tolerance": 1e-14})
        e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        if uhf:
            results.append("%s %.12f %.10f" % (case, e, s_squared(wfn)))
        else:
            results.append("%s %.12f" % (case, e))
        psi4.core.clean()
    if uhf:
        with open(os.path.join(HERE, "scf_psi4_uhf.txt"), "w") as f:
            f.write("# psi4 1.3.2 UHF, scf_type pk, guess sad, e_convergence 1e-12, d_convergence 1e-10, "
                    "basis and geometry from the program's job files (scf_psi4_reference.py uhf); "
                    "energy and S**2\n")
            f.write("\n".join(results) + "\n")
        return
    with open(os.path.join(HERE, "scf_psi4_energies.txt"), "w") as f:
        f.write("# psi4 1.3.2 RHF, scf_type pk, e_convergence 1e-12, d_convergence 1e-10, "
                "basis and geometry from the program's job files (scf_psi4_reference.py)\n")
        f.write("\n".join(results) + "\n")


def dft_energies(radial=150, spherical_points=974, out="scf_psi4_dft.txt"):
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    runs = [(c, 1, f) for c in DFT_CASES for f in DFT_FUNCTIONALS]
    runs += [(c, m, f) for c, m in UKS_CASES for f in UKS_FUNCTIONALS]
    results = []
    for case, mult, functional in runs:
        atoms = read_coord(os.path.join(HERE, "scf_%s.coord" % case))
        shells = read_basis(os.path.join(HERE, "scf_%s.basis" % case))
        symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
        mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 %d\n" % mult +
                            "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
        block, spherical = gbs_block(shells, symbols)
        if spherical:
            block = block.replace("cartesian", "spherical", 1)
        psi4.basis_helper(block, name="zam_" + case, set_option=True)
        psi4.set_options({"scf_type": "pk", "reference": "uks" if mult > 1 else "rks",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "puream": spherical,
                          "guess": "sad" if mult > 1 else "core", "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": radial,
                          "dft_spherical_points": spherical_points, "dft_basis_tolerance": 1e-14})
        e = psi4.energy(DFT_NAMES[functional], molecule=mol)
        results.append("%s %s %.12f" % (case, functional, e))
        print(results[-1], flush=True)
        psi4.core.clean()
    with open(os.path.join(HERE, out), "w") as f:
        f.write("# psi4 1.3.2 Kohn-Sham energies, %d x %d grid, scf_type pk, e_convergence 1e-10, "
                "d_convergence 1e-8, basis and geometry from the program's job files "
                "(scf_psi4_reference.py dft)\n" % (radial, spherical_points))
        f.write("\n".join(results) + "\n")


def zam_files(program):
    import shutil
    import subprocess
    import tempfile
    for case, geometry, basis, mult, library in GRADIENT_CASES:
        work = tempfile.mkdtemp()
        try:
            with open(os.path.join(work, "g.inp"), "w") as f:
                f.write(geometry + basis + "\nscf thre=10\nforc\nstop\n")
            env = dict(os.environ, ZAM_SCRDIR=work + "/")
            if library:
                env["ZAM_BASDIR"] = os.path.abspath(library) + "/"
            subprocess.run([os.path.abspath(program), "g.inp"], cwd=work, env=env, check=True)
            for ext in ("coord", "basis"):
                shutil.copy(os.path.join(work, "g." + ext), os.path.join(HERE, "forc_%s.%s" % (case, ext)))
        finally:
            shutil.rmtree(work)


def gradients():
    import numpy as np
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    results = []
    for case, _, _, mult, _ in GRADIENT_CASES:
        mol, spherical = molecule_and_basis(case, mult, "forc_%s.coord" % case, "forc_%s.basis" % case)
        psi4.set_options({"scf_type": "pk", "reference": "uhf" if mult > 1 else "rhf",
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "puream": spherical,
                          "guess": "sad" if mult > 1 else "core", "maxiter": 200,
                          "ints_tolerance": 1e-14})
        g = np.asarray(psi4.gradient("scf", molecule=mol))
        for atom, row in enumerate(g, 1):
            results.append("%s %d %.12f %.12f %.12f" % (case, atom, row[0], row[1], row[2]))
        print(case, psi4.variable("SCF TOTAL ENERGY"), flush=True)
        psi4.core.clean()
    with open(os.path.join(HERE, "scf_psi4_gradients.txt"), "w") as f:
        f.write("# psi4 1.3.2 SCF gradients (dE/dR, hartree/bohr), scf_type pk, e_convergence 1e-12, "
                "d_convergence 1e-10, basis and geometry from the program's job files "
                "(scf_psi4_reference.py gradient)\n")
        f.write("\n".join(results) + "\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["zamfiles"]:
        zam_files(sys.argv[2])
        sys.exit(0)
    if sys.argv[1:] == ["gradient"]:
        gradients()
        sys.exit(0)
    if sys.argv[1:] == ["bas-tz"]:
        write_bas("cc-pvtz", ("H", "O"))
        sys.exit(0)
    if sys.argv[1:] == ["dft"]:
        dft_energies()
        sys.exit(0)
    if sys.argv[1:] == ["bas"]:
        write_bas()
    else:
        energies(uhf=sys.argv[1:] == ["uhf"])
