#!/usr/bin/python3
"""Molecules and the RDKit peer of the UFF benchmark (bench_uff.cpp).

    /usr/bin/python3 uff_peer.py write   # uff_alkane.xyz (C332H666), uff_peptide.xyz
    /usr/bin/python3 uff_peer.py time    # RDKit 2022.09: set-up + CalcEnergy + CalcGrad, one thread,
                                         # best of five, CPU milliseconds

Coordinates are RDKit's (seeded embedding, a short UFF relaxation), in
angstrom, one "Z x y z" line per atom after the atom count.
"""
import os
import sys
import time

from rdkit import Chem
from rdkit.Chem import AllChem

HERE = os.path.dirname(os.path.abspath(__file__))
MOLECULES = {
    "uff_alkane.xyz": lambda: Chem.MolFromSmiles("C" * 332),
    # Glycine-alanine-serine repeat, 300 atoms with hydrogens.
    "uff_peptide.xyz": lambda: Chem.MolFromSequence("GASGASGASGASGASGASGASGASGASGASGASGASGA"),
}


def write():
    for name, make in MOLECULES.items():
        m = Chem.AddHs(make())
        params = AllChem.ETKDGv3()
        params.randomSeed = 20261218
        params.useRandomCoords = True
        assert AllChem.EmbedMolecule(m, params) == 0
        AllChem.UFFOptimizeMolecule(m, maxIters=200)
        conf = m.GetConformer()
        with open(os.path.join(HERE, name), "w") as out:
            out.write(f"{m.GetNumAtoms()}\n")
            for a in m.GetAtoms():
                p = conf.GetAtomPosition(a.GetIdx())
                out.write(f"{a.GetAtomicNum()} {p.x:.6f} {p.y:.6f} {p.z:.6f}\n")


def read(name):
    with open(os.path.join(HERE, name)) as f:
        n = int(f.readline())
        rows = [f.readline().split() for _ in range(n)]
    return rows


def time_peer():
    for name, make in MOLECULES.items():
        m = Chem.AddHs(make())
        rows = read(name)
        assert len(rows) == m.GetNumAtoms()
        conf = Chem.Conformer(m.GetNumAtoms())
        for i, r in enumerate(rows):
            conf.SetAtomPosition(i, [float(v) for v in r[1:]])
        m.AddConformer(conf, assignId=True)
        best = float("inf")
        for _ in range(5):
            # CPU time of this process: the machine may be shared.
            start = time.process_time()
            ff = AllChem.UFFGetMoleculeForceField(m)
            e = ff.CalcEnergy()
            g = ff.CalcGrad()
            best = min(best, time.process_time() - start)
        print(f"{name}: {m.GetNumAtoms()} atoms, RDKit set-up + energy + gradient {best * 1e3:.2f} ms (E {e:.4f})")


if __name__ == "__main__":
    {"write": write, "time": time_peer}[sys.argv[1]]()
