#!/usr/bin/python3
"""The peer of bench_zamgrid_density: psi4 (Debian 1.3.2) cubeprop DENSITY
of benzene 6-31G* (Cartesian d; the geometry of zamgrid_benzene.inp, bohr),
one thread, on a box 5.7 bohr beyond the atoms (zamgrid's default box) with
a spacing of 0.17 bohr (992,496 points as psi4 rounds the box). The SCF comes
first and is not timed; the wall seconds of cubeprop alone and the number
of points are written to cubeprop_time.txt in the working directory.

  OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 zamgrid_benzene_psi4.py
"""
import os
import time

import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
psi4.geometry("""
units bohr
nocom
noreorient
0 1
C 0.00000000000000 2.62955333565310 0.00000000000000
C 2.27725998928169 1.31477666782655 0.00000000000000
C 2.27725998928169 -1.31477666782655 0.00000000000000
C 0.00000000000000 -2.62955333565310 0.00000000000000
C -2.27725998928169 -1.31477666782655 0.00000000000000
C -2.27725998928169 1.31477666782655 0.00000000000000
H 0.00000000000000 4.67045802145017 0.00000000000000
H 4.04473529388465 2.33522901072508 0.00000000000000
H 4.04473529388465 -2.33522901072508 0.00000000000000
H 0.00000000000000 -4.67045802145017 0.00000000000000
H -4.04473529388465 -2.33522901072508 0.00000000000000
H -4.04473529388465 2.33522901072508 0.00000000000000
""")
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "cubeprop_tasks": ["density"],
                  "cubic_grid_spacing": [0.17, 0.17, 0.17], "cubic_grid_overage": [5.7, 5.7, 5.7]})
energy, wfn = psi4.energy("scf", return_wfn=True)
start = time.perf_counter()
psi4.cubeprop(wfn)
seconds = time.perf_counter() - start
with open("Dt.cube") as cube:
    for _ in range(3):
        cube.readline()
    points = 1
    for _ in range(3):
        points *= int(cube.readline().split()[0])
with open("cubeprop_time.txt", "w") as out:
    out.write("%.6f %d\n" % (seconds, points))
