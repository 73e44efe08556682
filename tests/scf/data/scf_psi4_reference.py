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

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py dft [case or case/functional ...]
      Kohn-Sham energies of DFT_CASES (restricted) and UKS_CASES (reference
      uks), guess core (sad for SAD_GUESS and open shells), on psi4's
      150 x 974 grid (DFT_GRIDS gives another), scf_type pk, e_convergence
      1e-10, d_convergence 1e-8 (LOOSE: 1e-8, 1e-6), of the runs named or
      all; merges them into
      scf_psi4_dft.txt, one line "<case> <functional> <reference> <psi4>
      <correction> <grid>". The program's keywords map onto psi4's names as in
      DFT_NAMES (svwn is Slater + VWN with the RPA fits in both, b3lyp the
      VWN-RPA form; svwn5, bp86, bvp86 and op86 are built from libxc's kernels
      of the program's forms, see DFT_NAMES; EXTRA_DFT_RUNS adds them on
      water and the open shells). For pbe and b97-1 the reference adds the change of the
      exchange-correlation energy from libxc's constants to the program's
      over psi4's converged density (constant_correction). PSI4_THREADS sets
      psi4's threads (default 1), PSI4_OUTPUT its output file.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scf_psi4_reference.py grid RxS [case or case/functional ...]
      the same runs on psi4's grid of R radial and S spherical points;
      writes scf_psi4_dft_grid_RxS.txt with each energy's change from the
      stored one (250x1454: a finer grid; 75x302 on water and ammonia: the
      grid of benzene's b97-1 entry against 150 x 974).

  python3 scf_psi4_reference.py bas-tz
      writes cc-pvtz.bas (H O F, with the spherical f shells) the same way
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
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["water_sto3g", "water_321g", "water_631gs", "water_631gss", "water_ccpvdz",
         "ammonia_321g", "ammonia_631gs", "ammonia_631gss", "ammonia_ccpvdz",
         "methane_631gs", "benzene_631gs", "naphthalene_631gs"]
DFT_CASES = ["water_631gs", "ammonia_631gs", "benzene_631gs"]
DFT_FUNCTIONALS = ["svwn", "blyp", "pbe", "b3lyp", "b97-1"]
UKS_CASES = [("oh_631gs", 2), ("ch2_631gs", 3)]
UKS_FUNCTIONALS = ["svwn", "b3lyp", "pbe"]
# psi4's grid (radial, spherical) of a case or case/functional where not
# 150 x 974: benzene's b97-1 run on the finer grid did not finish on a
# shared machine.
DFT_GRIDS = {"benzene_631gs/b97-1": (75, 302)}
# Closed shells start from the core guess but where it takes many more
# cycles; benzene converges the density to 1e-6 (the energy to 1e-8), which
# changes the energy by under 1e-9 and saves cycles of its long grid work.
SAD_GUESS = {"benzene_631gs"}
LOOSE = {"benzene_631gs"}
DFT_NAMES = {"svwn": "svwn", "blyp": "blyp", "pbe": "pbe", "b3lyp": "b3lyp", "b97-1": "b97-1",
             # libxc's own names for the program's forms: VWN formula V, and
             # the P86 gradient term with 0.11 (9 pi)^(1/6) in its exponent
             # (the _FT kernels; psi4's "bp86" has libxc's GGA_C_P86 with the
             # rounded 0.11 * 1.745); P86VWN is VWN5 plus the same term.
             "svwn5": {"name": "SVWN5", "x_functionals": {"LDA_X": {}}, "c_functionals": {"LDA_C_VWN": {}}},
             "bp86": {"name": "BP86-FT", "x_functionals": {"GGA_X_B88": {}},
                      "c_functionals": {"GGA_C_P86_FT": {}}},
             "bvp86": {"name": "BVP86-FT", "x_functionals": {"GGA_X_B88": {}},
                       "c_functionals": {"GGA_C_P86VWN_FT": {}}},
             "op86": {"name": "OP86-FT", "x_functionals": {"GGA_X_OPTX": {}},
                      "c_functionals": {"GGA_C_P86_FT": {}}},
             # psi4's own BP86, for the size of the difference only
             "psi4-bp86": "bp86"}
# Runs beyond the case-by-functional tables: the P86 and VWN5 functionals
# on water, and on the open shells for their spin-polarised kernels.
EXTRA_DFT_RUNS = [("water_631gs", 1, "svwn5"), ("water_631gs", 1, "bp86"), ("water_631gs", 1, "bvp86"),
                  ("water_631gs", 1, "op86"), ("oh_631gs", 2, "svwn5"), ("oh_631gs", 2, "bp86"),
                  ("ch2_631gs", 3, "bvp86"), ("ch2_631gs", 3, "op86"), ("water_631gs", 1, "psi4-bp86")]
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


# ---- Kohn-Sham energies ---------------------------------------------------
#
# psi4's pbe and b97-1 take their constants from libxc, which differ from the
# program's in the last digits: PBE exchange mu (libxc beta pi^2/3, the
# program 0.804 * 0.2730304119662883) and correlation beta (libxc
# 0.06672455060314922, the program 0.066725) and, open shell only, the f''(0)
# of the modified PW92 under it (libxc to all digits, the program 1.709921);
# libxc's B97 family sits on the original PW92 (A = 0.031091, 0.015545,
# 0.016887), the program's on the modified one (A = 0.0310907, 0.01554535,
# 0.0168869). Debian's psi4 cannot set libxc's constants, so the script adds
# the first-order change sum_w (f_program - f_libxc) over psi4's converged
# density on psi4's grid. Both forms below are the published ones; with
# libxc's constants they reproduce libxc itself on that grid, and the largest
# difference is recorded in the output.

PW92_FITS = [  # alpha1, beta1..beta4 of the paramagnetic, ferromagnetic and stiffness fits
    (0.21370, 7.5957, 3.5876, 1.6382, 0.49294),
    (0.20548, 14.1189, 6.1977, 3.3662, 0.62517),
    (0.11125, 10.357, 3.6231, 0.88026, 0.49671)]
PW92_PROGRAM = ((0.0310907, 0.01554535, 0.0168869), 1.709921)
PW92_LIBXC_MOD = ((0.0310907, 0.01554535, 0.0168869), 1.709920934161365617563962776245)
PW92_LIBXC = ((0.031091, 0.015545, 0.016887), 1.709921)
PBE_PROGRAM = dict(kappa=0.804, mu=0.804 * 0.2730304119662883, beta=0.066725, pw=PW92_PROGRAM)
PBE_LIBXC = dict(kappa=0.804, mu=0.2195149727645171, beta=0.06672455060314922, pw=PW92_LIBXC_MOD)
B97_1 = ([0.789518, 0.573805, 0.660975], [0.0820011, 2.71681, -2.87103], [0.955689, 0.788552, -5.47869])
CORRECTED = {"pbe": ([101, 130], dict(program=PBE_PROGRAM, libxc=PBE_LIBXC)),
             "b97-1": ([408], dict(program=PW92_PROGRAM, libxc=PW92_LIBXC))}
TINY = 1e-14


def pw92_g(rs, a, fit):
    import numpy as np
    alpha1, b1, b2, b3, b4 = fit
    srs = np.sqrt(rs)
    q = 2 * a * (b1 * srs + b2 * rs + b3 * rs * srs + b4 * rs * rs)
    return -2 * a * (1 + alpha1 * rs) * np.log1p(1 / q)


def pw92(rho, zeta, params):
    (a_p, a_f, a_s), fz20 = params
    rs = (3 / (4 * math.pi * rho)) ** (1 / 3)
    fz = ((1 + zeta) ** (4 / 3) + (1 - zeta) ** (4 / 3) - 2) / (2 ** (4 / 3) - 2)
    ep = pw92_g(rs, a_p, PW92_FITS[0])
    ef = pw92_g(rs, a_f, PW92_FITS[1])
    ac = -pw92_g(rs, a_s, PW92_FITS[2])
    z4 = zeta ** 4
    return ep + ac * fz * (1 - z4) / fz20 + (ef - ep) * fz * z4


def pbe_density(ra, rb, saa, sab, sbb, c):
    """PBE exchange plus correlation per volume."""
    import numpy as np
    gamma = (1 - math.log(2)) / math.pi ** 2
    e = np.zeros_like(ra)
    for r, s in ((ra, saa), (rb, sbb)):
        ok = r > TINY
        r2, g2 = 2 * r[ok], 4 * s[ok]
        kf = (3 * math.pi ** 2 * r2) ** (1 / 3)
        s2 = g2 / (2 * kf * r2) ** 2
        f = 1 + c["kappa"] - c["kappa"] / (1 + c["mu"] * s2 / c["kappa"])
        e[ok] += 0.5 * (-0.75 * (3 / math.pi) ** (1 / 3) * r2 ** (4 / 3)) * f
    rho = ra + rb
    ok = rho > TINY
    r = rho[ok]
    zeta = np.clip((ra[ok] - rb[ok]) / r, -1, 1)
    eps = pw92(r, zeta, c["pw"])
    phi = ((1 + zeta) ** (2 / 3) + (1 - zeta) ** (2 / 3)) / 2
    ks = np.sqrt(4 * (3 * math.pi ** 2 * r) ** (1 / 3) / math.pi)
    t2 = (saa + 2 * sab + sbb)[ok] / (2 * phi * ks * r) ** 2
    bg = c["beta"] / gamma
    at2 = bg / np.expm1(-eps / (gamma * phi ** 3)) * t2
    e[ok] += r * (eps + gamma * phi ** 3 * np.log1p(bg * t2 * (1 + at2) / (1 + at2 + at2 * at2)))
    return e


def b97_density(ra, rb, saa, sab, sbb, pw, coefs=B97_1):
    """B97-type exchange-correlation per volume; the opposite-spin term on
    the mean of the two spins' x^2."""
    import numpy as np

    def g(coef, gam, x2):
        u = gam * x2 / (1 + gam * x2)
        return sum(ci * u ** i for i, ci in enumerate(coef))

    cx, css, cab = coefs
    e = np.zeros_like(ra)
    x2, ess = [], []
    for r, s in ((ra, saa), (rb, sbb)):
        ok = r > TINY
        rr = np.where(ok, r, 1.0)
        x = np.where(ok, s / rr ** (8 / 3), 0.0)
        ec = np.where(ok, rr * pw92(rr, np.ones_like(rr), pw), 0.0)
        ex = -1.5 * (3 / (4 * math.pi)) ** (1 / 3) * rr ** (4 / 3)
        e += np.where(ok, ex * g(cx, 0.004, x) + ec * g(css, 0.2, x), 0.0)
        x2.append(x)
        ess.append(ec)
    ok = (ra > TINY) & (rb > TINY)
    rr = np.where(ok, ra + rb, 1.0)
    zeta = np.where(ok, (ra - rb) / rr, 0.0)
    eab = rr * pw92(rr, zeta, pw) - ess[0] - ess[1]
    return e + np.where(ok, eab * g(cab, 0.006, 0.5 * (x2[0] + x2[1])), 0.0)


def form_density(functional, constants, point):
    if functional == "pbe":
        return pbe_density(*point, constants)
    return b97_density(*point, constants)


def libxc_density(ids, point):
    """libxc's own energy per volume, spin-polarised."""
    import ctypes
    import numpy as np
    lib = ctypes.CDLL("libxc.so.9")
    lib.xc_func_alloc.restype = ctypes.c_void_p
    ra, rb, saa, sab, sbb = point
    rho = np.ascontiguousarray(np.stack([ra, rb], axis=1).ravel())
    sigma = np.ascontiguousarray(np.stack([saa, sab, sbb], axis=1).ravel())
    total = np.zeros(ra.size)
    for fid in ids:
        f = ctypes.c_void_p(lib.xc_func_alloc())
        if lib.xc_func_init(f, fid, 2) != 0:
            raise SystemExit("libxc has no functional %d" % fid)
        zk = np.zeros(ra.size)
        lib.xc_gga_exc(f, ctypes.c_size_t(ra.size), rho.ctypes.data_as(ctypes.c_void_p),
                       sigma.ctypes.data_as(ctypes.c_void_p), zk.ctypes.data_as(ctypes.c_void_p))
        lib.xc_func_end(f)
        lib.xc_func_free(f)
        total += zk * (ra + rb)
    return total


def constant_correction(wfn, functional, open_shell):
    """(sum_w (f_program - f_libxc), largest |sum_w (f_form,libxc - f_libxc)|
    over psi4's blocks, electrons over the grid) on the converged density."""
    import numpy as np
    ids, constants = CORRECTED[functional]
    potential = wfn.V_potential()
    points = potential.properties()[0]
    if open_shell:
        points.set_pointers(wfn.Da(), wfn.Db())
    else:
        points.set_pointers(wfn.Da())
    correction, form_error, electrons = 0.0, 0.0, 0.0
    for b in range(potential.nblocks()):
        block = potential.get_block(b)
        points.compute_points(block)
        n = block.npoints()
        values = {k: np.array(v)[:n] for k, v in points.point_values().items()}
        w = np.array(block.w())[:n]
        if open_shell:
            point = (values["RHO_A"], values["RHO_B"], values["GAMMA_AA"], values["GAMMA_AB"], values["GAMMA_BB"])
        else:  # psi4's RKS points hold the total density and its gradient
            half, quarter = 0.5 * values["RHO_A"], 0.25 * values["GAMMA_AA"]
            point = (half, half, quarter, quarter, quarter)
        electrons += w @ (point[0] + point[1])
        reference = form_density(functional, constants["libxc"], point)
        correction += w @ (form_density(functional, constants["program"], point) - reference)
        form_error = max(form_error, abs(w @ (reference - libxc_density(ids, point))))
    return correction, form_error, electrons


DFT_HEADER = [
    "# psi4 1.3.2 Kohn-Sham energies, scf_type pk, e_convergence 1e-10, d_convergence 1e-8 (benzene 1e-8,",
    "# 1e-6), guess core (sad for open shells and benzene),",
    "# basis and geometry from the program's job files (scf_psi4_reference.py dft); one line per run:",
    "# <case> <functional> <reference> <psi4 energy> <constant correction> <psi4 grid>,",
    "# reference = psi4 + correction. The correction (pbe, b97-1) is sum_w (f_program - f_libxc) over psi4's",
    "# converged density and grid: the program's PBE beta, mu and PW92 f''(0), its B97 on the modified PW92.",
    "# A finer psi4 grid moves each energy by under 2e-6 Eh: 250 x 1454 moves those on 150 x 974 by at most",
    "# 3.7e-8 (scf_psi4_dft_grid_250x1454.txt). Benzene's b97-1 is on 75 x 302 only (its run on 150 x 974",
    "# did not finish on a shared machine): from 75 x 302 to 150 x 974 benzene's other four energies rose by",
    "# 5.2e-6 (pbe) to 1.26e-5 (blyp), where water and ammonia moved by under 6e-7 (scf_psi4_dft_grid_75x302.txt).",
    "# svwn5 is LDA_X + LDA_C_VWN; bp86, bvp86 and op86 take libxc's GGA_C_P86_FT (GGA_C_P86VWN_FT for bvp86),",
    "# whose exponent has 0.11 (9 pi)^(1/6) as the program's: psi4's own \"bp86\" (GGA_C_P86, 0.11 * 1.745)",
    "# lies 7.9e-5 Eh above on water (the line psi4-bp86, which no test reads). On 250 x 1454 svwn5 and bvp86",
    "# move by under 1.3e-8, bp86 and op86, whose PZ81 jumps at rs = 1, by up to 1.24e-7.",
]


def run_dft(case, mult, functional, radial, spherical_points):
    """psi4's Kohn-Sham energy and the constant correction; the check of the
    correction's forms against libxc, and the electrons over the grid."""
    import psi4
    mol, spherical = molecule_and_basis(case, mult)
    psi4.set_options({"scf_type": "pk", "reference": "uks" if mult > 1 else "rks",
                      "e_convergence": 1e-8 if case in LOOSE else 1e-10,
                      "d_convergence": 1e-6 if case in LOOSE else 1e-8, "puream": spherical,
                      "guess": "sad" if mult > 1 or case in SAD_GUESS else "core", "maxiter": 200,
                      "ints_tolerance": 1e-14, "dft_radial_points": radial,
                      "dft_spherical_points": spherical_points, "dft_basis_tolerance": 1e-14})
    name = DFT_NAMES[functional]
    if isinstance(name, dict):
        e, wfn = psi4.energy("scf", dft_functional=name, molecule=mol, return_wfn=True)
    else:
        e, wfn = psi4.energy(name, molecule=mol, return_wfn=True)
    correction, form_error, electrons = 0.0, 0.0, float("nan")
    if functional in CORRECTED:
        correction, form_error, electrons = constant_correction(wfn, functional, mult > 1)
    psi4.core.clean()
    return e, correction, form_error, electrons


def merge_lines(path, header, lines):
    """Lines keyed by their first two words replace those of the file (under
    a lock: several runs may share the file)."""
    import fcntl
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        kept = {}
        if os.path.exists(path):
            for line in open(path):
                if not line.startswith("#") and line.strip():
                    kept[tuple(line.split()[:2])] = line.rstrip("\n")
        for line in lines:
            kept[tuple(line.split()[:2])] = line
        with open(path, "w") as f:
            f.write("\n".join(header + list(kept.values())) + "\n")
    os.remove(path + ".lock")


def selected_runs(only):
    """The runs of the cases or case/functional pairs named, all when none."""
    runs = [(c, 1, f) for c in DFT_CASES for f in DFT_FUNCTIONALS]
    runs += [(c, m, f) for c, m in UKS_CASES for f in UKS_FUNCTIONALS]
    runs += EXTRA_DFT_RUNS
    return [r for r in runs if not only or r[0] in only or "%s/%s" % (r[0], r[2]) in only]


def start_psi4():
    import psi4
    psi4.set_memory("4000 MB")
    psi4.set_num_threads(int(os.environ.get("PSI4_THREADS", "1")))
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)


def dft_energies(only):
    """Kohn-Sham energies of the runs selected, each merged into the file as
    soon as it is done."""
    start_psi4()
    for case, mult, functional in selected_runs(only):
        radial, spherical = DFT_GRIDS.get("%s/%s" % (case, functional), DFT_GRIDS.get(case, (150, 974)))
        e, correction, form_error, electrons = run_dft(case, mult, functional, radial, spherical)
        line = "%s %s %.12f %.12f %+.3e %dx%d" % (case, functional, e + correction, e, correction, radial,
                                                 spherical)
        print(line, "(forms against libxc %.1e, electrons %.8f)" % (form_error, electrons), flush=True)
        merge_lines(os.path.join(HERE, "scf_psi4_dft.txt"), DFT_HEADER, [line])


def dft_grid(grid, only):
    """The runs selected on psi4's grid "<radial>x<spherical>" against the
    stored energies."""
    radial, spherical = (int(n) for n in grid.split("x"))
    start_psi4()
    stored = {}
    for line in open(os.path.join(HERE, "scf_psi4_dft.txt")):
        if not line.startswith("#"):
            w = line.split()
            stored[(w[0], w[1])] = float(w[3])
    for case, mult, functional in selected_runs(only):
        if (case, functional) not in stored:
            continue
        e = run_dft(case, mult, functional, radial, spherical)[0]
        line = "%s %s %.12f %+.2e" % (case, functional, e, e - stored[(case, functional)])
        print(line, flush=True)
        merge_lines(os.path.join(HERE, "scf_psi4_dft_grid_%s.txt" % grid),
                    ["# psi4 1.3.2 Kohn-Sham energies on the %d x %d grid, otherwise as scf_psi4_dft.txt"
                     % (radial, spherical),
                     "# (scf_psi4_reference.py grid %s); <case> <functional> <energy> <minus the stored psi4 "
                     "energy>" % grid], [line])


def job_files(program, deck, stem, library=None):
    """Runs the program once on the deck in a scratch folder and copies its
    <job>.coord and <job>.basis to <stem>.coord and <stem>.basis."""
    import shutil
    import subprocess
    import tempfile
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, "g.inp"), "w") as f:
            f.write(deck)
        env = dict(os.environ, ZAM_SCRDIR=work + "/")
        if library:
            env["ZAM_BASDIR"] = os.path.abspath(library) + "/"
        subprocess.run([os.path.abspath(program), "g.inp"], cwd=work, env=env, check=True)
        for ext in ("coord", "basis"):
            shutil.copy(os.path.join(work, "g." + ext), stem + "." + ext)
    finally:
        shutil.rmtree(work)


def zam_files(program):
    for case, geometry, basis, mult, library in GRADIENT_CASES:
        job_files(program, geometry + basis + "\nscf thre=10\nforc\nstop\n", os.path.join(HERE, "forc_" + case),
                  library)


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
        write_bas("cc-pvtz", ("H", "O", "F"))
        sys.exit(0)
    if sys.argv[1:2] == ["dft"]:
        dft_energies(sys.argv[2:])
        sys.exit(0)
    if sys.argv[1:2] == ["grid"]:
        dft_grid(sys.argv[2], sys.argv[3:])
        sys.exit(0)
    if sys.argv[1:] == ["bas"]:
        write_bas()
    else:
        energies(uhf=sys.argv[1:] == ["uhf"])
