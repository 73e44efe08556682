#!/usr/bin/python3
# Makes testosterone_b3lyp_svp.inp, the 49-atom deck of the default-array
# benchmark (B3LYP/def2-SVP energy and forces): a geometry from the SMILES
# by RDKit's ETKDG embedding (fixed seed) and an MMFF94 minimisation, in the
# deck's own geometry style (angstrom).
#   /usr/bin/python3 benchmarks/data/testosterone_geometry.py > testosterone_b3lyp_svp.inp
from rdkit import Chem
from rdkit.Chem import AllChem

smiles = "C[C@]12CC[C@H]3[C@H]([C@@H]1CC[C@@H]2O)CCC4=CC(=O)CC[C@]34C"
mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
params = AllChem.ETKDGv3()
params.randomSeed = 20261229
assert AllChem.EmbedMolecule(mol, params) == 0
assert AllChem.MMFFOptimizeMolecule(mol, maxIters=5000) == 0
conf = mol.GetConformer()
print("geom=zam symm=0")
for atom in mol.GetAtoms():
    p = conf.GetAtomPosition(atom.GetIdx())
    print(f"{atom.GetSymbol():2s} {p.x:12.6f} {p.y:12.6f} {p.z:12.6f}")
print()
print("basi=def2-svp")
print("scf dft=b3lyp")
print("forc")
