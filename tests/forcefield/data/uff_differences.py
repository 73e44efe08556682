#!/usr/bin/python3
"""The UFF terms in which this program and RDKit part, at one geometry each,
made once with Debian's RDKit 2022.09 (python3-rdkit):

    /usr/bin/python3 uff_differences.py > uff_differences.txt

Acetone and methylamine come from SMILES, embedded and MMFF-optimised by
RDKit (fixed seed), then moved by a seeded random displacement of up to 0.1
angstrom per coordinate, rounded to 1e-6 angstrom. For each the file
holds the atoms and two torsion and inversion energies (kcal/mol):
  - "rdkit": RDKit's own terms. Its torsion about an sp3-sp2 bond whose sp2
    atom carries another sp2 neighbour (the methyl-carbonyl bonds of
    acetone) is V = 2, n = 3, phi0 = 180 degrees, where the plain sp3-sp2
    torsion is V = 1, n = 6, phi0 = 0; it has no inversion at an sp3
    nitrogen. The script asserts that these terms with every other term of
    RDKit's field add up to RDKit's CalcEnergy;
  - "zam": the definitions this program keeps: every sp3-sp2 torsion is
    V = 1, n = 6, phi0 = 0, and an N_3 centre with three neighbours carries
    three inversion terms 2 (1 - cos omega).
Both share V / (number of torsions about the bond) per torsion. The other
RDKit terms come from the formulas of uff_reference.py beside this file.

The "zam" columns restate the program's rules in this script and give the
figures the README quotes; they are not what the program is checked
against. test_uff_energy.cpp holds the program's torsion and inversion to
values derived by hand from the README's rules at ideal geometries, and to
the "rdkit" columns where the two fields agree.
"""
import math
import random
import sys

from rdkit import Chem, rdBase
from rdkit.Chem import AllChem
from rdkit.Chem import ChemicalForceFields as CFF

MOLECULES = [("acetone", "CC(C)=O"), ("methylamine", "CN")]
SP2, SP3 = Chem.HybridizationType.SP2, Chem.HybridizationType.SP3


def sub(a, b):
    return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def norm(a):
    return math.sqrt(dot(a, a))


def clamp(c):
    return max(-1.0, min(1.0, c))


def coords(m):
    c = m.GetConformer()
    return [list(c.GetAtomPosition(i)) for i in range(m.GetNumAtoms())]


def build(smiles, rng):
    m = Chem.AddHs(Chem.MolFromSmiles(smiles))
    assert AllChem.EmbedMolecule(m, randomSeed=0xBEEF) == 0
    AllChem.MMFFOptimizeMolecule(m, maxIters=5000)
    c = m.GetConformer()
    for i, p in enumerate(coords(m)):
        c.SetAtomPosition(i, [round(v + rng.uniform(-0.1, 0.1), 6) for v in p])
    return m


def dihedral_cos(x, i, j, k, l):
    p = cross(sub(x[j], x[i]), sub(x[k], x[j]))
    q = cross(sub(x[k], x[j]), sub(x[l], x[k]))
    return clamp(dot(p, q) / (norm(p) * norm(q)))


def chains(m, j, k):
    return [(i.GetIdx(), l.GetIdx()) for i in m.GetAtomWithIdx(j).GetNeighbors()
            for l in m.GetAtomWithIdx(k).GetNeighbors()
            if i.GetIdx() != k and l.GetIdx() != j and i.GetIdx() != l.GetIdx()]


def torsions(m, x):
    """(RDKit's torsion energy, the program's) over all bonds."""
    rd = zam = 0.0
    for b in m.GetBonds():
        j, k = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        ch = chains(m, j, k)
        hj, hk = m.GetAtomWithIdx(j).GetHybridization(), m.GetAtomWithIdx(k).GetHybridization()
        for i, l in ch:
            v = CFF.GetUFFTorsionParams(m, i, j, k, l)
            if v is None:
                continue
            if hj == SP3 and hk == SP3:
                rd_form = zam_form = (3, -1.0, v)
            elif SP3 in (hj, hk):
                # RDKit: V = 2, n = 3, phi0 = 180 when the end atom beside
                # the sp2 centre is sp2 itself, else V = 1, n = 6, phi0 = 0
                rd_form = (3, -1.0, v) if v == 2.0 else (6, 1.0, v)
                zam_form = (6, 1.0, 1.0)
            else:
                rd_form = zam_form = (2, 1.0, v)
            phi = math.acos(dihedral_cos(x, i, j, k, l))
            for form, slot in ((rd_form, 0), (zam_form, 1)):
                n, cos_term, vv = form
                e = vv / (2.0 * len(ch)) * (1.0 - cos_term * math.cos(n * phi))
                if slot == 0:
                    rd += e
                else:
                    zam += e
    return rd, zam


def inversions(m, x):
    """(RDKit's inversion energy, the program's): the program adds N_3 centres."""
    rd = zam = 0.0
    for atom in m.GetAtoms():
        nb = sorted(a.GetIdx() for a in atom.GetNeighbors())
        if len(nb) != 3:
            continue
        k = CFF.GetUFFInversionParams(m, nb[0], atom.GetIdx(), nb[1], nb[2])
        sp3_nitrogen = atom.GetAtomicNum() == 7 and atom.GetHybridization() == SP3
        if k is None and not sp3_nitrogen:
            continue
        e = 0.0
        for a, b, l in ((nb[0], nb[1], nb[2]), (nb[1], nb[2], nb[0]), (nb[2], nb[0], nb[1])):
            c = atom.GetIdx()
            n = cross(sub(x[a], x[c]), sub(x[b], x[c]))
            v = sub(x[l], x[c])
            s = clamp(dot(n, v) / (norm(n) * norm(v)))
            e += (2.0 if k is None else k) * (1.0 - math.sqrt(1.0 - s * s))
        if k is not None:
            rd += e
        zam += e
    return rd, zam


def rest_of_rdkit(m, x):
    """RDKit's stretch, bend and van der Waals energies by the formulas of
    uff_reference.py beside this file (its torsions and inversions left out)."""
    import types
    sys.modules.setdefault("openbabel", types.SimpleNamespace(openbabel=None))
    import uff_reference as ref
    real = ref.CFF.GetUFFTorsionParams
    ref.CFF.GetUFFTorsionParams = lambda *a: None  # the torsions are ours
    try:
        bonds, pairs, bends, _, _ = ref.parameters(m)
    finally:
        ref.CFF.GetUFFTorsionParams = real
    e = 0.0
    for (i, j), (r0, k) in bonds.items():
        e += 0.5 * k * (norm(sub(x[i], x[j])) - r0) ** 2
    for (i, j), (xv, d) in pairs.items():
        u6 = (xv / norm(sub(x[i], x[j]))) ** 6
        e += d * (u6 * u6 - 2.0 * u6)
    for i, j, k, ka, theta0, _, _ in bends:
        e += ref.bend_energy(ref.form_of_hybridization(m.GetAtomWithIdx(j)), ka, theta0 * ref.DEG,
                             ref.angle_cos(x, i, j, k))
    return e


def main():
    print(f"# UFF terms where the program and RDKit part: RDKit {rdBase.rdkitVersion}; made by uff_differences.py")
    print("# atom Z x y z; terms torsion_rdkit torsion_zam inversion_rdkit inversion_zam (kcal/mol)")
    print("# the zam columns restate the program's rules for the README's figures; the program itself is held")
    print("# to hand-derived values at ideal geometries and to the rdkit columns (test_uff_energy.cpp)")
    rng = random.Random(20261228)
    for name, smiles in MOLECULES:
        m = build(smiles, rng)
        x = coords(m)
        t_rd, t_zam = torsions(m, x)
        i_rd, i_zam = inversions(m, x)
        calc = AllChem.UFFGetMoleculeForceField(m, vdwThresh=100.0, ignoreInterfragInteractions=False).CalcEnergy()
        mine = rest_of_rdkit(m, x) + t_rd + i_rd
        assert abs(mine - calc) <= 1e-12 * max(1.0, abs(calc)), (name, mine, calc)
        print(f"molecule {name}")
        for a, p in zip(m.GetAtoms(), x):
            print(f"atom {a.GetAtomicNum()} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
        print(f"terms {t_rd!r} {t_zam!r} {i_rd!r} {i_zam!r}")


if __name__ == "__main__":
    sys.exit(main())
