#!/usr/bin/python3
"""Writes atom_psi4_reference.txt: free-atom energies of psi4 (1.3.2, scf_type
pk, spherical functions) for the atoms whose average-of-configuration energy
is a plain Hartree-Fock energy: closed shells (RHF) and one open s electron
(ROHF doublet), in cc-pVDZ and def2-SVP; with each atom's shells as
psi4-data's .gbs file gives them (l, exponents, coefficients over normalised
primitives), so that the test needs neither psi4 nor its data.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 atom_psi4_reference.py > atom_psi4_reference.txt"""
import psi4

GBS = "/usr/share/psi4/basis/"
ATOMS = {"H": (1, 2), "He": (2, 1), "Li": (3, 2), "Be": (4, 1), "Ne": (10, 1), "Na": (11, 2), "Mg": (12, 1),
         "Ar": (18, 1), "K": (19, 2), "Ca": (20, 1), "Zn": (30, 1), "Kr": (36, 1)}
L = {"S": 0, "P": 1, "D": 2, "F": 3}


def shells(basis, symbol):
    lines = open(GBS + basis + ".gbs").read().splitlines()
    k = 0
    while k < len(lines):
        words = lines[k].split()
        k += 1
        if len(words) == 2 and words[0] == symbol and words[1] == "0":
            out = []
            while lines[k].strip() != "****":
                kind, count = lines[k].split()[0], int(lines[k].split()[1])
                prims = [lines[k + 1 + i].replace("D", "E").split() for i in range(count)]
                out.append((L[kind], [p[0] for p in prims], [p[1] for p in prims]))
                k += 1 + count
            return out
    return None


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    print("# psi4 %s, scf_type pk, puream; RHF closed shells, ROHF doublets" % psi4.__version__)
    print("# atom basis Z energy; then per shell: shell l nprim exponents coefficients")
    for basis in ("cc-pvdz", "def2-svp"):
        for symbol, (z, mult) in ATOMS.items():
            data = shells(basis, symbol)
            if data is None:
                continue
            psi4.core.clean()
            psi4.geometry("0 %d\n%s 0 0 0\nsymmetry c1\n" % (mult, symbol))
            psi4.set_options({"basis": basis, "scf_type": "pk", "puream": True, "e_convergence": 1e-11,
                              "d_convergence": 1e-9, "reference": "rhf" if mult == 1 else "rohf",
                              "guess": "core" if z > 18 else "sad"})
            energy = psi4.energy("scf")
            print("atom %s %s %d %.10f" % (symbol, basis, z, energy))
            for l, exps, coefs in data:
                print("shell %d %d %s %s" % (l, len(exps), " ".join(exps), " ".join(coefs)))


if __name__ == "__main__":
    main()
