#!/usr/bin/python3
"""Reference ECP matrices and SCF energies from psi4 1.3.2 on ZAM's own basis
numbers.

The basis and ECP numbers are read from the library files BASDIR/<name>.bas
of the repository (the rounded fields the basis card reads) and written as
Cartesian .gbs files into a scratch directory put on PSIPATH, so that both
programs integrate the same functions.

Writes
  ecp_psi4_matrices.txt   per case: the atoms (bohr), psi4's Cartesian basis
                          functions (atom, l, powers, exponents) and the
                          lower triangle of MintsHelper.ao_ecp() scaled by
                          1/sqrt(S_ii S_jj) with psi4's overlap S;
  ../../driver/data/ecp_psi4_energies.txt
                          RHF energies of the same molecules and bases (the
                          libraries' own spherical or Cartesian functions).

Run once from the repository root:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
      tests/integrals/data/ecp_psi4_reference.py
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
LETTERS = "spdfghi"
TYPE_L = {"s": 0, "p": 1, "d": 2, "d6": 2, "f": 3, "f10": 3, "g": 4, "g15": 4, "h": 5, "h21": 5}

# name, library, atoms (symbol, x, y, z in bohr)
CASES = [
    ("HI", "def2-svp", [("h", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 3.05)]),
    ("Xe", "def2-svp", [("xe", 0.0, 0.0, 0.0)]),
    ("AuH", "lanl2dz", [("au", 0.0, 0.0, 0.0), ("h", 0.3, -0.2, 2.88)]),
    ("CH2I2", "def2-tzvp", [("c", 0.0, 0.0, 0.0), ("h", 1.05, 1.62, 0.31), ("h", -1.71, 0.43, -1.22),
                            ("i", -0.52, -1.93, 3.71), ("i", 2.41, -2.62, -2.13)]),
    ("CH3I", "def2-tzvp", [("c", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 4.04), ("h", 1.94, 0.0, -0.67),
                           ("h", -0.97, 1.68, -0.67), ("h", -0.97, -1.68, -0.67)]),
]
# Energies only: CH2I2 with the smaller library as well.
ENERGY_ONLY = [("CH2I2", "def2-svp", CASES[3][2])]


def number(text):
    text = text.strip()
    return float(text) if text else None


def read_library(name):
    """{element: [(type, [(exp, c1, c2)])]}, {element: (core, local, [parts])}; a
    generally contracted shell of the file comes as its segments."""
    lines = open(os.path.join(ROOT, "BASDIR", name + ".bas")).read().splitlines()
    bases, ecps = {}, {}
    element = None
    i = 1
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("for "):
            element = line[10:14].strip()
            bases[element] = []
            continue
        if line.startswith("effective core potential"):
            break
        if element is None or not line.strip():
            continue
        kind = line[0:4].strip()
        prim = (number(line[10:20]),) + tuple(number(line[k:k + 10]) for k in range(20, max(len(line), 40), 10))
        if kind:
            bases[element].append((kind, [prim]))
        else:
            bases[element][-1][1].append(prim)
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words or not words[0].endswith("-ecp"):
            continue
        symbol = words[0][:-4]
        core, nparts = int(words[2]), int(words[3])
        parts = []
        for _ in range(nparts + 1):
            count = int(lines[i].split()[0])
            i += 1
            terms = []
            for _ in range(count):
                c, n, z = lines[i].split()
                i += 1
                terms.append((int(n), z, c))
            parts.append(terms)
        ecps[symbol] = (core, parts)
    return {el: segments(shells) for el, shells in bases.items()}, ecps


def segments(shells):
    """The shells with each general contraction (a shell of several
    coefficient columns) as a segment of its own over the primitives it
    does not give a zero; l shells keep (exp, s, p)."""
    out = []
    for kind, prims in shells:
        width = max(max((k for k in range(1, len(p)) if p[k] is not None), default=1) for p in prims)
        if kind == "l" or width <= 1:
            out.append((kind, [(p[0], p[1], p[2] if len(p) > 2 else None) for p in prims]))
            continue
        for k in range(1, width + 1):
            out.append((kind, [(p[0], p[k], None) for p in prims if len(p) > k and p[k] is not None and p[k] != 0.0]))
    return out


def gbs_number(x):
    """The shortest exact text of x that psi4 reads as written: its .gbs
    reader takes "-2e-05" for -2, so a mantissa gets its decimal point."""
    text = repr(x)
    mantissa, e, exponent = text.partition("e")
    return mantissa + ".0" + e + exponent if e and "." not in mantissa else text


def gbs_text(name, elements):
    bases, ecps = read_library(name)
    out = ["cartesian", "****"]
    for el in elements:
        out.append(f"{el.upper()}     0")
        for kind, prims in bases[el]:
            if kind == "l":
                out.append(f"SP   {len(prims)}   1.00")
                out += [f"  {gbs_number(e)}  {gbs_number(c1)}  {gbs_number(c2)}" for e, c1, c2 in prims]
            else:
                out.append(f"{LETTERS[TYPE_L[kind]].upper()}   {len(prims)}   1.00")
                out += [f"  {gbs_number(e)}  {gbs_number(c1)}" for e, c1, _ in prims]
        out.append("****")
    for el in elements:
        if el not in ecps:
            continue
        core, parts = ecps[el]
        lmax = len(parts) - 1
        out.append(f"{el.upper()}     0")
        out.append(f"{el.upper()}-ECP     {lmax}     {core}")
        for k, terms in enumerate(parts):
            label = LETTERS[lmax] if k == 0 else LETTERS[k - 1]
            out.append(f"{label}-ul potential")
            out.append(f"  {len(terms)}")
            out += [f"{n}  {z}  {c}" for n, z, c in terms]
    return "\n".join(out) + "\n"


def molecule(psi4, atoms):
    text = "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
    return psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")


def psi4_session():
    """psi4, quiet, working in a scratch directory whose basis folder (the
    second value) is on PSIPATH."""
    scratch = tempfile.mkdtemp()
    basdir = os.path.join(scratch, "basis")
    os.makedirs(basdir)
    os.environ["PSIPATH"] = basdir
    os.chdir(scratch)  # psi4 leaves its own files in the working directory
    import psi4
    psi4.core.be_quiet()
    psi4.core.IOManager.shared_object().set_default_path(scratch)
    return psi4, basdir


def main():
    psi4, basdir = psi4_session()
    psi4.core.set_global_option("BASIS", "STO-3G")

    matrices = ["# psi4 1.3.2 MintsHelper.ao_ecp(), Cartesian, scaled by 1/sqrt(S_ii S_jj);",
                "# made by tests/integrals/data/ecp_psi4_reference.py from the numbers of BASDIR/*.bas"]
    energies = ["# psi4 1.3.2 RHF (HI+: UHF) energies (e_convergence 1e-11, d_convergence 1e-9, no density fitting)",
                "# on the numbers of BASDIR/*.bas; made by tests/integrals/data/ecp_psi4_reference.py",
                "# case library energy"]
    for case, library, atoms in CASES + ENERGY_ONLY:
        elements = sorted({a[0] for a in atoms})
        tag = "zam_" + library.replace("-", "_")
        text = gbs_text(library, elements)
        with open(os.path.join(basdir, tag + ".gbs"), "w") as f:
            f.write(text)
        if (case, library, atoms) not in ENERGY_ONLY:
            psi4.core.clean()
            psi4.core.clean_options()
            mol = molecule(psi4, atoms)
            psi4.set_options({"basis": tag, "puream": False, "scf_type": "pk", "e_convergence": 1e-11,
                              "d_convergence": 1e-9})
            wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS"))
            basis = wfn.basisset()
            mints = psi4.core.MintsHelper(basis)
            ecp = mints.ao_ecp().to_array()
            overlap = mints.ao_overlap().to_array()
            matrices.append(f"case {case} {library}")
            for s, x, y, z in atoms:
                matrices.append(f"atom {s} {x!r} {y!r} {z!r}")
            for shell_index in range(basis.nshell()):
                shell = basis.shell(shell_index)
                l = shell.am
                exps = " ".join(repr(shell.exp(k)) for k in range(shell.nprimitive))
                for lx in range(l, -1, -1):
                    for ly in range(l - lx, -1, -1):
                        lz = l - lx - ly
                        matrices.append(f"bf {shell.ncenter + 1} {lx} {ly} {lz} {exps}")
            n = ecp.shape[0]
            for i in range(n):
                for j in range(i + 1):
                    v = ecp[i, j] / (overlap[i, i] * overlap[j, j]) ** 0.5
                    if abs(v) > 1e-14:
                        matrices.append(f"h {i + 1} {j + 1} {v:.15e}")
            matrices.append("end")

        psi4.core.clean()
        psi4.core.clean_options()
        mol = molecule(psi4, atoms)
        puream = library != "lanl2dz"
        psi4.set_options({"basis": tag, "puream": puream, "scf_type": "pk", "e_convergence": 1e-11,
                          "d_convergence": 1e-9, "guess": "core"})
        energy = psi4.energy("scf", molecule=mol)
        energies.append(f"{case} {library} {energy:.10f}")
        print(case, library, energy, file=sys.stderr)

    # The open-shell driver: HI+ doublet, UHF.
    psi4.core.clean()
    psi4.core.clean_options()
    atoms = CASES[0][2]
    text = "1 2\n" + "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
    mol = psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk", "reference": "uhf",
                      "e_convergence": 1e-11, "d_convergence": 1e-9})
    energies.append(f"HI+ def2-svp {psi4.energy('scf', molecule=mol):.10f}")

    with open(os.path.join(HERE, "ecp_psi4_matrices.txt"), "w") as f:
        f.write("\n".join(matrices) + "\n")
    with open(os.path.join(ROOT, "tests", "driver", "data", "ecp_psi4_energies.txt"), "w") as f:
        f.write("\n".join(energies) + "\n")


if __name__ == "__main__":
    main()
