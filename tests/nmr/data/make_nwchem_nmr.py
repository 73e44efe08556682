#!/usr/bin/env python3
"""Reference GIAO shieldings (Hartree-Fock) from NWChem 7.0.2 for the nmr card tests.

Run from the build directory: python3 ../tests/nmr/data/make_nwchem_nmr.py [names]
For every molecule it runs zam once (the deck's geometry, basis and SCF) to
take ZAM's own coordinates (bohr, .coord) and basis (.basis), feeds them to
NWChem (geometry noautosym nocenter noautoz, `basis cartesian` for ZAM's
Cartesian d and f, `basis spherical` otherwise, the ECPs of iodine and
xenon from psi4's def2-svp.gbs as an explicit block, scf thresh 1e-10,
set cphf:thresh 1.0d-8, property shielding, task scf property), checks
that the SCF energies agree to 1e-8 Eh and writes nwchem_nmr.txt beside
this script: per atom "molecule atom isotropic anisotropy p1 p2 p3" (ppm,
principal values ascending). Scratch lives under ./nwchem_nmr_scratch (the
build directory), never /tmp.
"""
import os, re, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
ZAM = os.path.abspath("bin/zam")
SCR = os.path.abspath("nwchem_nmr_scratch")
GC_LIBRARY = os.path.normpath(os.path.join(HERE, "..", "..", "driver", "data", "gc_basis"))
PSI4_DEF2 = "/usr/share/psi4/basis/def2-svp.gbs"

# name: (zam basis, basis library or None, geometry lines of the deck, Angstrom)
MOLS = {
    "water": ("6-31g*", None, ["o 0.0 0.0 0.117790", "h 0.0 0.755453 -0.471161", "h 0.0 -0.755453 -0.471161"]),
    "ammonia": ("6-31g*", None, ["n 0.0 0.0 0.117300", "h 0.0 0.937700 -0.273700",
                                 "h 0.812070 -0.468850 -0.273700", "h -0.812070 -0.468850 -0.273700"]),
    "methane": ("6-31g*", None, ["c 0.0 0.0 0.0", "h 0.629118 0.629118 0.629118", "h -0.629118 -0.629118 0.629118",
                                 "h -0.629118 0.629118 -0.629118", "h 0.629118 -0.629118 -0.629118"]),
    "fh": ("6-31g*", None, ["f 0.0 0.0 0.0", "h 0.0 0.0 0.916800"]),
    "co": ("6-31g*", None, ["c 0.0 0.0 0.0", "o 0.0 0.0 1.128300"]),
    "h2co": ("6-31g*", None, ["c 0.0 0.0 0.0", "o 0.0 0.0 1.203000", "h 0.0 0.934500 -0.587600",
                              "h 0.0 -0.934500 -0.587600"]),
    "acetonitrile": ("6-31g*", None, ["c 0.0 0.0 0.0", "c 0.0 0.0 1.458000", "n 0.0 0.0 2.615000",
                                      "h 1.023400 0.0 -0.366400", "h -0.511700 0.886290 -0.366400",
                                      "h -0.511700 -0.886290 -0.366400"]),
    "benzene": ("6-31g*", None, ["c 0.0 1.391500 0.0", "c 1.205074 0.695750 0.0", "c 1.205074 -0.695750 0.0",
                                 "c 0.0 -1.391500 0.0", "c -1.205074 -0.695750 0.0", "c -1.205074 0.695750 0.0",
                                 "h 0.0 2.471500 0.0", "h 2.140382 1.235750 0.0", "h 2.140382 -1.235750 0.0",
                                 "h 0.0 -2.471500 0.0", "h -2.140382 -1.235750 0.0", "h -2.140382 1.235750 0.0"]),
    "water_ccpvdz": ("cc-pvdz", GC_LIBRARY,
                     ["o 0.0 0.0 0.117790", "h 0.0 0.755453 -0.471161", "h 0.0 -0.755453 -0.471161"]),
    "water_def2svp": ("def2-svp", None,
                      ["o 0.0 0.0 0.117790", "h 0.0 0.755453 -0.471161", "h 0.0 -0.755453 -0.471161"]),
    "hi": ("def2-svp", None, ["i 0.0 0.0 0.0", "h 0.0 0.0 1.609000"]),
    # HI moved by (1, 2, 3) Angstrom, off its axis (the deck keeps the
    # position): NWChem's shieldings move with it, ZAM's do not.
    "hi_moved": ("def2-svp", None, ["i 1.0 2.0 3.0", "h 1.0 2.0 4.609000"]),
    # A bent molecule with a core potential, in place and moved by (1, 2, 3)
    # Angstrom.
    "hoi": ("def2-svp", None, ["o 0.0 0.0 0.0", "i 0.0 0.0 1.990000", "h 0.941200 0.0 -0.234700"]),
    "hoi_moved": ("def2-svp", None, ["o 1.0 2.0 3.0", "i 1.0 2.0 4.990000", "h 1.941200 2.0 2.765300"]),
    # One atom with a core potential: no function pair on two atoms, so the
    # core potential's GIAO term of the first-order Fock matrices is zero.
    "xe": ("def2-svp", None, ["xe 0.0 0.0 0.0"]),
    # Molecules whose shieldings at the default CPHF convergence lie
    # visibly off the converged ones (multiply bonded N and O).
    "hno": ("6-31g*", None, ["h 0.0 0.0 0.0", "n 1.063000 0.0 0.0", "o 1.439500 1.153800 0.0"]),
    "nitromethane": ("6-31g*", None, ["c 0.0 0.0 0.0", "n 1.499000 0.0 0.0", "o 2.071800 1.081400 0.0",
                                      "o 2.071800 -1.081400 0.0", "h -0.355500 1.028700 0.0",
                                      "h -0.355500 -0.514400 0.890800", "h -0.355500 -0.514400 -0.890800"]),
}

# Geometry options of the deck other than the default orientation.
GEOM_OPTIONS = {"hi_moved": " noor nocm symm=0", "hoi": " noor nocm symm=0", "hoi_moved": " noor nocm symm=0"}

# Elements whose def2-SVP basis comes with a core potential.
ECP_ELEMENTS = ("i", "xe")


# Density functionals: name: (molecule, zam functional, NWChem xc line).
DFT = {
    "water_b3lyp": ("water", "b3lyp", "xc b3lyp"),
    "ammonia_b3lyp": ("ammonia", "b3lyp", "xc b3lyp"),
    "co_b3lyp": ("co", "b3lyp", "xc b3lyp"),
    "water_pbe": ("water", "pbe", "xc xpbe96 cpbe96"),
    "ammonia_pbe": ("ammonia", "pbe", "xc xpbe96 cpbe96"),
    "co_pbe": ("co", "pbe", "xc xpbe96 cpbe96"),
}


def run_zam(name, basis, library, geom, functional=None):
    d = os.path.join(SCR, name)
    os.makedirs(d, exist_ok=True)
    scf = f"scf dft={functional} lrad=150 lang=7 thre=10" if functional else "scf thre=10"
    deck = "geom=zam" + GEOM_OPTIONS.get(name, "") + "\n" + "\n".join(geom) + f"\n\nbasi={basis}\n{scf}\nstop\n"
    with open(os.path.join(d, name + ".inp"), "w") as f:
        f.write(deck)
    env = dict(os.environ, ZAM_SCRDIR=d)
    if library:
        env["ZAM_BASDIR"] = library + "/"
    subprocess.run([ZAM, name + ".inp"], cwd=d, check=True, env=env)
    return d


def read_zam(d, name):
    atoms = []
    with open(os.path.join(d, name + ".coord")) as f:
        for line in f:
            if line.startswith("$"):
                continue
            p = line.split()
            atoms.append((p[0], float(p[1]), float(p[2]), float(p[3])))
    shells = []
    with open(os.path.join(d, name + ".basis")) as f:
        lines = f.read().split("$basis")[1].split("$end")[0].splitlines()
    el = None
    for line in lines:
        p = line.split()
        if not p:
            continue
        if p[0] == "for":
            el = p[1]
            continue
        if p[0][0].isalpha():
            shells.append([el, p[0], [p[1:]]])
        else:
            shells[-1][2].append(p)
    energy = None
    with open(os.path.join(d, name + ".control")) as f:
        for line in f:
            if line.startswith("$energy"):
                energy = float(line.split()[1])
    return atoms, shells, energy


def psi4_ecp(element):
    """The ECP block of an element from psi4's def2-svp.gbs in NWChem's form."""
    text = open(PSI4_DEF2).read()
    m = re.search(r"^%s-ECP\s+(\d+)\s+(\d+)\s*$" % element.upper(), text, re.M | re.I)
    lines = text[m.end():].strip().splitlines()
    out = [f"  {element} nelec {m.group(2)}"]
    k = 0
    for _ in range(int(m.group(1)) + 1):
        head = lines[k].split()[0].lower()
        n = int(lines[k + 1])
        kind = "ul" if "ul" in head and head.startswith(tuple("fghi")) else head.split("-")[0]
        out.append(f"  {element} {kind}")
        for row in lines[k + 2:k + 2 + n]:
            out.append("    " + " ".join(row.split()))
        k += 2 + n
    return out


def nwchem(d, name, atoms, shells, energy, xc=None):
    kinds = {"s": "s", "l": "sp", "p": "p", "d6": "d", "f10": "f", "d": "d", "f": "f", "g": "g"}
    cartesian = not any(s[1] in ("d", "f", "g") for s in shells)
    inp = [f"start {name}", f"scratch_dir {d}", f"permanent_dir {d}", "geometry units bohr noautosym nocenter noautoz"]
    for a in atoms:
        inp.append(f"  {a[0]} {a[1]:.14f} {a[2]:.14f} {a[3]:.14f}")
    inp += ["end", "basis " + ("cartesian" if cartesian else "spherical")]
    for el, kind, rows in shells:
        inp.append(f"  {el} {kinds[kind].upper()}")
        for r in rows:
            inp.append("    " + " ".join(r))
    inp.append("end")
    elements = sorted({a[0].lower() for a in atoms if a[0].lower() in ECP_ELEMENTS})
    if elements:
        inp += ["ecp"] + sum((psi4_ecp(el) for el in elements), []) + ["end"]
    if xc:
        inp += ["dft", "  " + xc, "  grid xfine", "  convergence energy 1d-10 density 1d-9", "  iterations 200",
                "end", "set cphf:thresh 1.0d-8", "property", "  shielding", "end", "task dft property"]
    else:
        inp += ["scf", "  thresh 1e-10", "  maxiter 200", "end", "set cphf:thresh 1.0d-8",
                "property", "  shielding", "end", "task scf property"]
    with open(os.path.join(d, name + ".nw"), "w") as f:
        f.write("\n".join(inp) + "\n")
    out = subprocess.run(["nwchem", name + ".nw"], cwd=d, capture_output=True, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS="1")).stdout
    with open(os.path.join(d, name + ".nwout"), "w") as f:
        f.write(out)
    e = float(re.findall(r"Total (?:SCF|DFT) energy =\s+(\S+)", out)[-1])
    # The quadratures of the two programs differ: a functional agrees to
    # 1e-5 Eh, Hartree-Fock to 1e-8 Eh.
    if abs(e - energy) > (1e-5 if xc else 1e-8):
        sys.exit(f"{name}: SCF energies differ: zam {energy} nwchem {e}")
    return out


def parse(name, out, natoms):
    rows = []
    blocks = out.split("Atom:")[1:]
    for b in blocks[:natoms]:
        atom = b.split()[0]
        iso = re.search(r"isotropic\s*=\s*(\S+)", b).group(1)
        aniso = re.search(r"anisotropy\s*=\s*(\S+)", b).group(1)
        pc = re.search(r"Principal Components and Axis System\s*\n.*\n\s+(\S+)\s+(\S+)\s+(\S+)", b)
        p = sorted(float(x) for x in pc.groups())
        rows.append([name, atom, iso, aniso] + [f"{x:.4f}" for x in p])
    return rows


if __name__ == "__main__":
    os.makedirs(SCR, exist_ok=True)
    only = sys.argv[1:]
    target = os.path.join(HERE, "nwchem_nmr.txt")
    kept = []
    if only and os.path.exists(target):
        kept = [l for l in open(target) if not l.startswith("#") and l.split()[0] not in only]
    rows = []
    for name, (basis, library, geom) in MOLS.items():
        if only and name not in only:
            continue
        d = run_zam(name, basis, library, geom)
        atoms, shells, energy = read_zam(d, name)
        out = nwchem(d, name, atoms, shells, energy)
        rows.extend(parse(name, out, len(atoms)))
    for name, (mol, functional, xc) in DFT.items():
        if only and name not in only:
            continue
        basis, library, geom = MOLS[mol]
        d = run_zam(name, basis, library, geom, functional)
        atoms, shells, energy = read_zam(d, name)
        out = nwchem(d, name, atoms, shells, energy, xc)
        rows.extend(parse(name, out, len(atoms)))
    with open(target, "w") as f:
        f.write("# NWChem 7.0.2 GIAO shieldings (HF, ppm): molecule atom isotropic anisotropy and the principal"
                " values ascending; ZAM geometry and basis; made by make_nwchem_nmr.py\n")
        f.writelines(kept)
        for r in rows:
            f.write(" ".join(r) + "\n")
