#!/usr/bin/python3
"""Reference numbers for the UFF tests, made once with Debian's RDKit 2022.09
(python3-rdkit) and Open Babel 3.1.1 (python3-openbabel):

    /usr/bin/python3 uff_reference.py > uff_reference.txt

Molecules come from SMILES, embedded and MMFF-optimised by RDKit (fixed
seed), coordinates rounded to 1e-6 angstrom; the energy set is then
distorted by a seeded random displacement of up to 0.1 angstrom per
coordinate. For every molecule the file holds the Open Babel UFF types and
RDKit's UFF parameters (GetUFFBondStretchParams, ...VdWParams,
...AngleBendParams, ...TorsionParams, ...InversionParams).

Energies evaluate the published UFF forms with vector geometry (atan2-free,
normals and dot products) and RDKit's parameters. Two totals are made:
  - "rdkit": RDKit's own choices (bend form by hybridization, law-of-cosines
    1-3 distance in the angle constant); the script asserts that it equals
    RDKit's CalcEnergy, which makes the per-term values trustworthy;
  - per-term "zam" values with the definitions the program states and keeps:
    the angle constant B3 uses the van der Waals distance of the two ends
    (derived from RDKit's constant: Z_A Z_C = ka r13^5 / (664.12 inner)),
    the bend form follows the type label's third character, theta0 of 109.47,
    104.51 and 90.23 widened from single precision (as the program's table
    holds them), van der Waals pairs cut at 10 angstrom.
Molecules of the energy set avoid the other stated differences (N_3
inversion centres, special torsions, conjugated single bonds).
"""
import math
import random
import struct
import sys

from openbabel import openbabel as ob
from rdkit import Chem, rdBase
from rdkit.Chem import AllChem
from rdkit.Chem import ChemicalForceFields as CFF

TYPING = [
    ("ethane", "CC"),
    ("ethylene", "C=C"),
    ("acetonitrile", "CC#N"),
    ("benzene", "c1ccccc1"),
    ("methanol", "CO"),
    ("formaldehyde", "C=O"),
    ("methylamine", "CN"),
    ("phosphine", "P"),
    ("hydrogen sulfide", "S"),
    ("chloromethane", "CCl"),
    ("silane", "[SiH4]"),
]
ENERGY = [
    ("ethane", "CC"),
    ("propane", "CCC"),
    ("cyclohexane", "C1CCCCC1"),
    ("benzene", "c1ccccc1"),
    ("methanol", "CO"),
    ("formaldehyde", "C=O"),
    ("acetonitrile", "CC#N"),
    ("trimethylphosphine", "CP(C)C"),
    ("pyridine", "c1ccncc1"),
    ("dimethyl sulfide", "CSC"),
]
WIDENED = (109.47, 104.51, 90.23)
OMEGA0 = {"P": 84.4339, "As": 86.9735, "Sb": 87.7047, "Bi": 90.0}
DEG = math.pi / 180.0
CUTOFF = 10.0


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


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


def build(smiles, seed):
    m = Chem.AddHs(Chem.MolFromSmiles(smiles))
    assert AllChem.EmbedMolecule(m, randomSeed=seed) == 0
    AllChem.MMFFOptimizeMolecule(m, maxIters=5000)
    set_coords(m, [[round(v, 6) for v in p] for p in coords(m)])
    return m


def coords(m):
    c = m.GetConformer()
    return [list(c.GetAtomPosition(i)) for i in range(m.GetNumAtoms())]


def set_coords(m, xyz):
    c = m.GetConformer()
    for i, p in enumerate(xyz):
        c.SetAtomPosition(i, p)


def ob_types(m):
    conv = ob.OBConversion()
    conv.SetInFormat("mol")
    om = ob.OBMol()
    conv.ReadString(om, Chem.MolToMolBlock(m))
    ff = ob.OBForceField.FindForceField("UFF")
    assert ff.Setup(om)
    ff.GetAtomTypes(om)
    return [om.GetAtom(i + 1).GetData("FFAtomType").GetValue() for i in range(om.NumAtoms())]


def form_of_label(label):
    third = label[2] if len(label) > 2 else " "
    return {"1": 1, "2": 3, "R": 3, "4": 4, "6": 4}.get(third, 0)


def form_of_hybridization(atom):
    h = atom.GetHybridization()
    if h == Chem.HybridizationType.SP:
        return 1
    if h == Chem.HybridizationType.SP2:
        return 3
    if h == Chem.HybridizationType.SP3D2:
        return 4
    return 0


def bend_energy(form, k, theta0, cos_t):
    if form == 0:
        c0t = math.cos(theta0)
        c2 = 1.0 / (4.0 * math.sin(theta0) ** 2)
        c1 = -4.0 * c2 * c0t
        c0 = c2 * (2.0 * c0t * c0t + 1.0)
        return k * (c0 + c1 * cos_t + c2 * (2.0 * cos_t * cos_t - 1.0))
    if form == 1:
        return k * (1.0 + cos_t)
    return k * (1.0 - math.cos(form * math.acos(cos_t))) / (form * form)


def angle_cos(x, i, j, k):
    a, b = sub(x[i], x[j]), sub(x[k], x[j])
    return clamp(dot(a, b) / (norm(a) * norm(b)))


def dihedral_cos(x, i, j, k, l):
    p = cross(sub(x[j], x[i]), sub(x[k], x[j]))
    q = cross(sub(x[k], x[j]), sub(x[l], x[k]))
    return clamp(dot(p, q) / (norm(p) * norm(q)))


def inversion_sin_omega(x, centre, j, k, l):
    n = cross(sub(x[j], x[centre]), sub(x[k], x[centre]))
    v = sub(x[l], x[centre])
    return clamp(dot(n, v) / (norm(n) * norm(v)))


def inversion_coefficients(symbol):
    if symbol in OMEGA0:
        w = OMEGA0[symbol] * DEG
        c2 = 1.0
        c1 = -4.0 * math.cos(w)
        c0 = -(c1 * math.cos(w) + c2 * math.cos(2.0 * w))
        return c0, c1, c2
    return 1.0, -1.0, 0.0


def parameters(m):
    """RDKit's parameters of every term, with the derived ZAM bend constant."""
    n = m.GetNumAtoms()
    topo = Chem.GetDistanceMatrix(m)
    bonds, pairs, bends, torsions, inversions = {}, {}, [], [], []
    for b in m.GetBonds():
        i, j = sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))
        k, r0 = CFF.GetUFFBondStretchParams(m, i, j)
        bonds[(i, j)] = (r0, k)
    for i in range(n):
        for j in range(i):
            if topo[i][j] >= 3:
                x, d = CFF.GetUFFVdWParams(m, j, i)
                pairs[(j, i)] = (x, d)
    for atom in m.GetAtoms():
        j = atom.GetIdx()
        nb = sorted(a.GetIdx() for a in atom.GetNeighbors())
        for p in range(len(nb)):
            for q in range(p + 1, len(nb)):
                i, k = nb[p], nb[q]
                ka, theta0 = CFF.GetUFFAngleBendParams(m, i, j, k)
                r12 = bonds[tuple(sorted((i, j)))][0]
                r23 = bonds[tuple(sorted((j, k)))][0]
                ct = math.cos(theta0 * DEG)
                r13 = math.sqrt(r12 * r12 + r23 * r23 - 2.0 * r12 * r23 * ct)
                zz = ka * r13 ** 5 / (664.12 * (3.0 * r12 * r23 * (1.0 - ct * ct) - r13 * r13 * ct))
                ends = tuple(sorted((i, k)))
                rac = bonds[ends][0] if ends in bonds else math.sqrt(
                    CFF.GetUFFVdWParams(m, ends[0], ends[1])[0] ** 2)
                if ends not in bonds:
                    rac = CFF.GetUFFVdWParams(m, ends[0], ends[1])[0]
                theta_w = single(theta0) if any(abs(theta0 - w) < 1e-9 for w in WIDENED) else theta0
                cw = math.cos(theta_w * DEG)
                b3 = 664.12 * zz / rac ** 5 * (3.0 * r12 * r23 * (1.0 - cw * cw) - rac * rac * cw)
                bends.append((i, j, k, ka, theta0, theta_w, b3))
    for b in m.GetBonds():
        j, k = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        chains = [(i.GetIdx(), l.GetIdx()) for i in m.GetAtomWithIdx(j).GetNeighbors()
                  for l in m.GetAtomWithIdx(k).GetNeighbors()
                  if i.GetIdx() != k and l.GetIdx() != j and i.GetIdx() != l.GetIdx()]
        if not chains:
            continue
        values = {CFF.GetUFFTorsionParams(m, i, j, k, l) for i, l in chains}
        assert len(values) == 1, "a special torsion case"
        v = values.pop()
        if v is not None:
            torsions.append((j, k, v, chains))
    for atom in m.GetAtoms():
        nb = sorted(a.GetIdx() for a in atom.GetNeighbors())
        if len(nb) == 3:
            k = CFF.GetUFFInversionParams(m, nb[0], atom.GetIdx(), nb[1], nb[2])
            if k is not None:
                inversions.append((atom.GetIdx(), nb, k))
    return bonds, pairs, bends, torsions, inversions


def energies(m, labels, x):
    bonds, pairs, bends, torsions, inversions = parameters(m)
    e = {"stretch": 0.0, "vdw": 0.0, "bend": 0.0, "torsion": 0.0, "inversion": 0.0}
    rd = dict(e)
    for (i, j), (r0, k) in bonds.items():
        r = norm(sub(x[i], x[j]))
        e["stretch"] += 0.5 * k * (r - r0) ** 2
    rd["stretch"] = e["stretch"]
    for (i, j), (xv, d) in pairs.items():
        r = norm(sub(x[i], x[j]))
        u6 = (xv / r) ** 6
        term = d * (u6 * u6 - 2.0 * u6)
        rd["vdw"] += term
        if r <= CUTOFF:
            e["vdw"] += term
    for i, j, k, ka, theta0, theta_w, b3 in bends:
        c = angle_cos(x, i, j, k)
        form = form_of_label(labels[j])
        e["bend"] += bend_energy(form, b3, theta_w * DEG, c)
        rd["bend"] += bend_energy(form_of_hybridization(m.GetAtomWithIdx(j)), ka, theta0 * DEG, c)
    for j, k, v, chains in torsions:
        hj, hk = m.GetAtomWithIdx(j).GetHybridization(), m.GetAtomWithIdx(k).GetHybridization()
        sp3 = Chem.HybridizationType.SP3
        if hj == sp3 and hk == sp3:
            n, cos_term = 3, -1.0
        elif hj == sp3 or hk == sp3:
            n, cos_term = 6, 1.0
        else:
            n, cos_term = 2, 1.0
        for i, l in chains:
            cphi = dihedral_cos(x, i, j, k, l)
            term = v / (2.0 * len(chains)) * (1.0 - cos_term * math.cos(n * math.acos(cphi)))
            e["torsion"] += term
            rd["torsion"] += term
    for centre, nb, k in inversions:
        c0, c1, c2 = inversion_coefficients(m.GetAtomWithIdx(centre).GetSymbol())
        for a, b, l in ((nb[0], nb[1], nb[2]), (nb[1], nb[2], nb[0]), (nb[2], nb[0], nb[1])):
            c = inversion_sin_omega(x, centre, a, b, l)
            term = k * (c0 + c1 * math.sqrt(1.0 - c * c) + c2 * (1.0 - 2.0 * c * c))
            e["inversion"] += term
            rd["inversion"] += term
    return e, sum(rd.values())


def write_molecule(kind, name, m, labels, distorted):
    bonds, pairs, bends, torsions, inversions = parameters(m)
    print(f"molecule {kind} {name.replace(' ', '_')}")
    for a, p, lab in zip(m.GetAtoms(), coords(m), labels):
        print(f"atom {a.GetAtomicNum()} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f} {lab}")
    for (i, j), (r0, k) in sorted(bonds.items()):
        print(f"bond {i + 1} {j + 1} {r0!r} {k!r}")
    for (i, j), (xv, d) in sorted(pairs.items()):
        print(f"pair {i + 1} {j + 1} {xv!r} {d!r}")
    for i, j, k, ka, theta0, theta_w, b3 in bends:
        print(f"bend {i + 1} {j + 1} {k + 1} {theta_w!r} {b3!r}")
    for j, k, v, chains in torsions:
        print(f"torsionbond {j + 1} {k + 1} {v!r}")
    for centre, nb, k in inversions:
        print(f"inversion {centre + 1} {k!r}")
    if distorted is not None:
        for p in distorted:
            print(f"distorted {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
        e, rdkit_total = energies(m, labels, distorted)
        set_coords(m, distorted)
        calc = AllChem.UFFGetMoleculeForceField(m, vdwThresh=100.0, ignoreInterfragInteractions=False).CalcEnergy()
        assert abs(rdkit_total - calc) <= 1e-13 * max(1.0, abs(calc)), (name, rdkit_total, calc)
        print("energy " + " ".join(f"{e[t]!r}" for t in ("stretch", "vdw", "bend", "torsion", "inversion")))
        return abs(rdkit_total - calc)
    return 0.0


def main():
    print(f"# UFF reference: RDKit {rdBase.rdkitVersion}, Open Babel {ob.OBReleaseVersion()}; made by uff_reference.py")
    print("# atom Z x y z openbabel_type; bond i j r0 k; pair i j x D (neither bonded nor 1-3);")
    print("# bend i apex k theta0(widened) B3(van der Waals R_AC); torsionbond j k V; inversion centre K;")
    print("# distorted x y z per atom; energy stretch vdw bend torsion inversion (kcal/mol) at the distorted geometry")
    worst = 0.0
    for name, smiles in TYPING:
        m = build(smiles, 0xF00D)
        write_molecule("typing", name, m, ob_types(m), None)
    rng = random.Random(20261218)
    for name, smiles in ENERGY:
        m = build(smiles, 0xBEEF)
        labels = ob_types(m)
        distorted = [[round(v + rng.uniform(-0.1, 0.1), 6) for v in p] for p in coords(m)]
        worst = max(worst, write_molecule("energy", name, m, labels, distorted))
    print(f"# largest |script total - RDKit CalcEnergy| on the energy set: {worst:.3e} kcal/mol")


if __name__ == "__main__":
    sys.exit(main())
