# Reference numbers of the relaxed bend scan of water in
# tests/driver/test_scan_kinds_run.cpp: RHF/6-31G* (Cartesian d functions)
# energies of water with the bend H-O-H held at 100, 105 and 110 degrees and
# the bonds relaxed, from psi4 1.3.2 single points alone (pk integrals,
# tight SCF): the constrained minimum of water has two equal bonds, so each
# point is the minimum over one bond length r, found here by golden-section
# search to 1e-7 angstrom. (optking's frozen and fixed bends do not hold a
# bend to better than 0.01 degrees over a long optimisation, which is worth
# 1e-6 hartree.)
# Run from a scratch directory, with PSI_SCRATCH set to a folder of one's own:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 water_bend_scan_psi4_reference.py
# which writes water_bend_scan_psi4_reference.txt there.
import math
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_water_bend_scan.out", False)
psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-11,
                  "d_convergence": 1e-10})


def energy(r, angle):
    h = math.radians(angle) / 2.0
    x, z = r * math.sin(h), r * math.cos(h)
    mol = psi4.geometry("O 0 0 0\nH %.12f 0 %.12f\nH %.12f 0 %.12f\n"
                        "symmetry c1\nno_reorient\nno_com\nunits angstrom\n" % (x, z, -x, z))
    psi4.core.clean()
    return psi4.energy("scf", molecule=mol)


def minimum(angle, a=0.90, b=1.00, tol=1e-7):
    g = (math.sqrt(5.0) - 1.0) / 2.0
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = energy(c, angle), energy(d, angle)
    while b - a > tol:
        if fc < fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = energy(c, angle)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = energy(d, angle)
    return min(fc, fd)


out = ["# RHF/6-31G* energies (hartree) of water with the bend held, the bonds relaxed, psi4 1.3.2,"
       " made by water_bend_scan_psi4_reference.py in this folder"]
for angle in (100, 105, 110):
    out.append("water_bend_%d %.10f" % (angle, minimum(angle)))
# psi4 writes its own notes to the standard output: the numbers go to the file.
with open("water_bend_scan_psi4_reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
