#!/usr/bin/python3
"""The peer of bench_zamgrid_ep: psi4 (Debian 1.3.2) oeprop GRID_ESP of
benzene 6-31G* (Cartesian d; the geometry of zamgrid_benzene.inp, bohr), one
thread, on the 27,000 points of zamgrid's default box (5.7 bohr beyond the
atoms, 30 points per axis). The SCF comes first and is not timed; the wall
seconds of GRID_ESP alone and the number of points are written to
grid_esp_time.txt in the working directory.

  OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 zamgrid_benzene_esp_psi4.py
"""
import os
import time

import psi4

psi4.set_memory("2000 MB")
psi4.set_num_threads(1)
psi4.set_output_file(os.devnull, False)
molecule = psi4.geometry("""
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
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk"})
energy, wfn = psi4.energy("scf", return_wfn=True)
xyz = molecule.geometry().np
axes = []
for c in range(3):
    lo, hi = min(xyz[:, c]), max(xyz[:, c])
    start, length = lo - 5.7, (hi + 5.7) - (lo - 5.7)
    axes.append([start + i * (length / 29) for i in range(30)])
with open("grid.dat", "w") as grid:
    for x in axes[0]:
        for y in axes[1]:
            for z in axes[2]:
                grid.write("%.17g %.17g %.17g\n" % (x, y, z))
start = time.perf_counter()
psi4.oeprop(wfn, "GRID_ESP")
seconds = time.perf_counter() - start
points = len(open("grid_esp.dat").read().split())
with open("grid_esp_time.txt", "w") as out:
    out.write("%.6f %d\n" % (seconds, points))
