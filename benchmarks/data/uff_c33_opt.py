#!/usr/bin/python3
"""The molecule and the RDKit peer of the force-field optimisation row of zam_speed_table.

    /usr/bin/python3 uff_c33_opt.py write   # uff_c33.xyz (n-C33H68, 101 atoms)
    /usr/bin/python3 uff_c33_opt.py time    # RDKit UFFOptimizeMolecule from that geometry, one thread,
                                            # CPU seconds of the optimisation alone

The start is RDKit's seeded embedding without any relaxation, so that the
optimisation has work to do; coordinates in angstrom, one "Z x y z" line per
atom after the atom count.
"""
import os
import sys
import time

from rdkit import Chem
from rdkit.Chem import AllChem

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "uff_c33.xyz"


def molecule():
    return Chem.AddHs(Chem.MolFromSmiles("C" * 33))


def write():
    m = molecule()
    params = AllChem.ETKDGv3()
    params.randomSeed = 20261228
    assert AllChem.EmbedMolecule(m, params) == 0
    conf = m.GetConformer()
    with open(os.path.join(HERE, NAME), "w") as out:
        out.write(f"{m.GetNumAtoms()}\n")
        for a in m.GetAtoms():
            p = conf.GetAtomPosition(a.GetIdx())
            out.write(f"{a.GetAtomicNum()} {p.x:.6f} {p.y:.6f} {p.z:.6f}\n")


def time_peer():
    m = molecule()
    with open(os.path.join(HERE, NAME)) as f:
        n = int(f.readline())
        rows = [f.readline().split() for _ in range(n)]
    assert n == m.GetNumAtoms()
    conf = Chem.Conformer(n)
    for i, r in enumerate(rows):
        conf.SetAtomPosition(i, [float(v) for v in r[1:]])
    m.AddConformer(conf, assignId=True)
    # CPU time of this process: the machine may be shared.
    start = time.process_time()
    status = AllChem.UFFOptimizeMolecule(m, maxIters=10000)
    seconds = time.process_time() - start
    e = AllChem.UFFGetMoleculeForceField(m).CalcEnergy()
    print(f"cpu {seconds:.4f} s, converged {status == 0}, energy {e:.6f} kcal/mol")


if __name__ == "__main__":
    {"write": write, "time": time_peer}[sys.argv[1]]()
