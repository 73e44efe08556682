#!/usr/bin/python3
"""Geometries (angstrom) for the ffld optimisation test, made once by
RDKit 2022.09 (seeded embedding, MMFF relaxation):
    /usr/bin/python3 ffld_molecules.py > ffld_molecules.txt
One block per molecule: "molecule <name> <atoms>", then "<symbol> x y z" lines."""
from rdkit import Chem
from rdkit.Chem import AllChem

for name, smiles in (("ethane", "CC"), ("benzene", "c1ccccc1"), ("cyclohexane", "C1CCCCC1"), ("decane", "CCCCCCCCCC")):
    m = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.EmbedMolecule(m, randomSeed=7)
    AllChem.MMFFOptimizeMolecule(m)
    c = m.GetConformer()
    print(f"molecule {name} {m.GetNumAtoms()}")
    for a in m.GetAtoms():
        p = c.GetAtomPosition(a.GetIdx())
        print(f"{a.GetSymbol()} {p.x:.6f} {p.y:.6f} {p.z:.6f}")
