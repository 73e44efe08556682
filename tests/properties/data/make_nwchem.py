#!/usr/bin/env python3
"""Reference densities and electric field gradients at the nuclei from NWChem 7.0.2.

Run from the build directory: python3 ../tests/properties/data/make_nwchem.py
It runs zam once per molecule (geometry, basis, SCF) to take ZAM's own
coordinates (bohr, .coord) and basis (.basis, Cartesian d), feeds them to
NWChem (`property electrondensity efieldgrad`, scf thresh 1e-10), checks that
the SCF energies agree to 1e-8 Eh, and writes nwchem_props.txt beside this
script: one line per atom, "molecule atom rho spin efg1 efg2 efg3" (spin 0 for
closed shells; EFG eigenvalues ascending, atomic units).
Scratch lives under ./nwchem_scratch (the build directory), never /tmp.
"""
import os, re, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
ZAM = os.path.abspath("bin/zam")
SCR = os.path.abspath("nwchem_scratch")

MOLS = {
    # name: (geometry lines in Angstrom, charge, multiplicity)
    "water": (["o 0.0 0.0 0.117790", "h 0.0 0.755453 -0.471161", "h 0.0 -0.755453 -0.471161"], 0, 1),
    "oh": (["o 0.0 0.0 0.0", "h 0.0 0.0 1.8324"], 0, 2),
    "ammonia": (["n 0.0 0.0 0.116489", "h 0.0 0.939731 -0.271808", "h 0.813831 -0.469865 -0.271808",
                 "h -0.813831 -0.469865 -0.271808"], 0, 1),
    "hcl": (["cl 0.0 0.0 0.0", "h 0.0 0.0 1.2746"], 0, 1),
    "ch3": (["c 0 0 0", "h 1.01343107629892 -1.75531411411894 0", "h 1.01343107629892 1.75531411411894 0",
             "h -2.02686215259784 0 0"], 0, 2),
    "nh2": (["n 0.0 0.0 0.141", "h 0.0 0.802 -0.564", "h 0.0 -0.802 -0.564"], 0, 2),
}
BOHR = ("oh", "ch3")


def run_zam(name, geom, charge, mult):
    d = os.path.join(SCR, name)
    os.makedirs(d, exist_ok=True)
    extra = ""
    if charge:
        extra += f" charge={charge}"
    if mult != 1:
        extra += f" mult={mult}"
    if name in BOHR:
        extra += " bohr"
    deck = f"geom=zam noor nocm symm=0{extra}\n" + "\n".join(geom) + "\n\nbasi=6-31g*\ngues=core\nscf\nstop\n"
    with open(os.path.join(d, name + ".inp"), "w") as f:
        f.write(deck)
    subprocess.run([ZAM, name + ".inp"], cwd=d, check=True)
    return d


def read_zam(d, name):
    atoms = []
    with open(os.path.join(d, name + ".coord")) as f:
        for line in f:
            if line.startswith("$"):
                continue
            p = line.split()
            atoms.append((p[0], float(p[1]), float(p[2]), float(p[3])))
    basis = []
    with open(os.path.join(d, name + ".basis")) as f:
        lines = f.read().split("$basis")[1].split("$end")[0].splitlines()
    el, shells = None, []
    for line in lines:
        p = line.split()
        if not p:
            continue
        if p[0] == "for":
            el = p[1]
            continue
        if p[0].isalpha() or p[0] in ("d6", "f10"):
            shells.append([el, p[0], [p[1:]]])
        else:
            shells[-1][2].append(p)
    energy = None
    with open(os.path.join(d, name + ".control")) as f:
        for line in f:
            if line.startswith("$energy"):
                energy = float(line.split()[1])
    return atoms, shells, energy


def nwchem(d, name, atoms, shells, charge, mult, energy):
    kinds = {"s": "s", "l": "sp", "p": "p", "d6": "d", "f10": "f"}
    inp = [f"start {name}", f'scratch_dir {d}', f'permanent_dir {d}', "geometry units bohr noautosym nocenter noautoz"]
    for a in atoms:
        inp.append(f"  {a[0]} {a[1]:.14f} {a[2]:.14f} {a[3]:.14f}")
    inp += ["end", "basis cartesian"]
    for el, kind, rows in shells:
        inp.append(f"  {el} {kinds[kind].upper()}")
        for r in rows:
            inp.append("    " + " ".join(r))
    inp += ["end", f"charge {charge}", "scf", "  thresh 1e-10", "  maxiter 200"]
    if mult == 2:
        inp += ["  uhf", "  doublet"]
    inp += ["end", "property", "  electrondensity", "  efieldgrad", "end", "task scf property"]
    with open(os.path.join(d, name + ".nw"), "w") as f:
        f.write("\n".join(inp) + "\n")
    out = subprocess.run(["nwchem", name + ".nw"], cwd=d, capture_output=True, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS="1")).stdout
    with open(os.path.join(d, name + ".nwout"), "w") as f:
        f.write(out)
    e = float(re.findall(r"Total SCF energy =\s+(\S+)", out)[-1])
    if abs(e - energy) > 1e-8:
        sys.exit(f"{name}: SCF energies differ: zam {energy} nwchem {e}")
    return out


def parse(name, out, natoms):
    rho = [0.0] * natoms
    spin = [0.0] * natoms
    block = out.split("Total electron density")[1].splitlines()[3:3 + natoms]
    for i, line in enumerate(block):
        rho[i] = line.split()[-1]
    if "Total spin density" in out:
        block = out.split("Total spin density")[1].splitlines()[3:3 + natoms]
        for i, line in enumerate(block):
            spin[i] = line.split()[-1]
    efg = re.findall(r"Principal components \(a\.u\.\).*\n.*\n.*\n\s+(\S+)\s+(\S+)\s+(\S+)", out)
    rows = []
    for i in range(natoms):
        e = sorted(float(x) for x in efg[i])
        rows.append([name, str(i + 1), str(rho[i]), str(spin[i])] + [f"{x:.6f}" for x in e])
    return rows


if __name__ == "__main__":
    os.makedirs(SCR, exist_ok=True)
    rows = []
    only = sys.argv[1:]
    for name, (geom, charge, mult) in MOLS.items():
        if only and name not in only:
            continue
        d = run_zam(name, geom, charge, mult)
        atoms, shells, energy = read_zam(d, name)
        out = nwchem(d, name, atoms, shells, charge, mult, energy)
        rows.extend(parse(name, out, len(atoms)))
    if only:
        # Keep the rows of the molecules not run this time.
        with open(os.path.join(HERE, "nwchem_props.txt")) as f:
            kept = [l.split() for l in f if not l.startswith("#") and l.split()[0] not in only]
        rows = kept + rows
    with open(os.path.join(HERE, "nwchem_props.txt"), "w") as f:
        f.write("# NWChem 7.0.2, property electrondensity efieldgrad, ZAM geometry and 6-31G* basis;"
                " made by make_nwchem.py\n")
        for r in rows:
            f.write(" ".join(r) + "\n")
