# Reference numbers of the relaxed scans of one coordinate of each kind in
# tests/driver/test_scan_kinds_run.cpp: RHF/6-31G* (Cartesian d functions)
# energies from psi4 1.3.2 optking with the scanned torsion held
# (frozen_dihedral) at each scan value, all else relaxed;
# g_convergence gau_verytight (gau_tight for ethanol, where optking's steps
# circle within 1e-8 hartree of the end without reaching the tighter forces),
# pk integrals, no symmetry.
#   methanol: torsion H3-O2-C1-H4 at 0, 30, 60 degrees
#   ethanol: torsion C2-C1-O3-H4 at 180, 150, 120 degrees
#   formamide: the planar minimum, where the out-of-plane bend of the formyl
#   H4 about C1 (plane O2 C1 N3) is 0 (optking has no frozen out-of-plane
#   bend: the other points of that scan have no reference of this kind)
# Start of each optimisation: the deck's geometry with the held coordinate
# turned to its value (built from the internal coordinates below).
# Run from a scratch directory, with PSI_SCRATCH set to a folder of one's own:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 scan_kinds_psi4_reference.py
# which writes scan_kinds_psi4_reference.txt there.
import math
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_scan_kinds.out", False)


def sub(a, b):
    return tuple(a[i] - b[i] for i in range(3))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    length = math.sqrt(sum(x * x for x in a))
    return tuple(x / length for x in a)


# Cartesians (angstrom) of a Z-matrix: rows (symbol), (symbol, a, r),
# (symbol, a, r, b, angle), (symbol, a, r, b, angle, c, dihedral).
def build(z):
    xyz = []
    for row in z:
        if not xyz:
            p = (0.0, 0.0, 0.0)
        elif len(xyz) == 1:
            p = (row[2], 0.0, 0.0)
        elif len(xyz) == 2:
            a, b = xyz[row[1] - 1][1], xyz[row[3] - 1][1]
            u, t = unit(sub(b, a)), math.radians(row[4])
            v = (-u[1], u[0], 0.0)
            p = tuple(a[i] + row[2] * (math.cos(t) * u[i] + math.sin(t) * v[i]) for i in range(3))
        else:
            a, b, c = xyz[row[1] - 1][1], xyz[row[3] - 1][1], xyz[row[5] - 1][1]
            bc = unit(sub(a, b))
            n = unit(cross(sub(b, c), bc))
            m = cross(n, bc)
            t, f = math.radians(row[4]), math.radians(row[6])
            d = (-row[2] * math.cos(t), row[2] * math.sin(t) * math.cos(f), row[2] * math.sin(t) * math.sin(f))
            p = tuple(a[i] + d[0] * bc[i] + d[1] * m[i] + d[2] * n[i] for i in range(3))
        xyz.append((row[0], p))
    return xyz


def methanol(t):
    # The deck's methanol with the hydroxyl H turned about the C-O axis (z).
    c, s = math.cos(math.radians(t)), math.sin(math.radians(t))
    return [("C", (0.0, 0.0, 0.0)), ("O", (0.0, 0.0, 1.43)), ("H", (0.94 * c, 0.94 * s, 1.75)),
            ("H", (1.03, 0.0, -0.36)), ("H", (-0.51, 0.89, -0.36)), ("H", (-0.51, -0.89, -0.36))]


def ethanol(t):
    return build([("C",), ("C", 1, 1.52), ("O", 1, 1.43, 2, 108.0), ("H", 3, 0.96, 1, 109.0, 2, t),
                  ("H", 1, 1.09, 2, 110.0, 3, 120.0), ("H", 1, 1.09, 2, 110.0, 3, -120.0),
                  ("H", 2, 1.09, 1, 110.0, 3, 180.0), ("H", 2, 1.09, 1, 110.0, 3, 60.0),
                  ("H", 2, 1.09, 1, 110.0, 3, -60.0)])


def formamide():
    return build([("C",), ("O", 1, 1.20), ("N", 1, 1.36, 2, 124.0), ("H", 1, 1.09, 2, 122.0, 3, 180.0),
                  ("H", 3, 1.0, 1, 120.0, 2, 0.0), ("H", 3, 1.0, 1, 120.0, 2, 180.0)])


def optimise(atoms, frozen, convergence="gau_verytight"):
    text = "\n".join("%s %.10f %.10f %.10f" % (s, *r) for s, r in atoms)
    mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    psi4.core.clean()
    psi4.core.clean_options()
    options = {"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-11,
               "d_convergence": 1e-10, "g_convergence": convergence, "geom_maxiter": 200}
    options.update(frozen)
    psi4.set_options(options)
    return psi4.optimize("scf", molecule=mol)


out = ["# RHF/6-31G* energies (hartree) of relaxed scan points, psi4 1.3.2 optking,"
       " made by scan_kinds_psi4_reference.py in this folder"]
for t in (0, 30, 60):
    out.append("methanol_tors_%d %.10f" % (t, optimise(methanol(t), {"frozen_dihedral": "3 2 1 4"})))
for t in (180, 150, 120):
    out.append("ethanol_tors_%d %.10f" % (t, optimise(ethanol(t), {"frozen_dihedral": "2 1 3 4"}, "gau_tight")))
out.append("formamide_outp_0 %.10f" % optimise(formamide(), {}))
# psi4 writes its own notes to the standard output: the numbers go to the file.
with open("scan_kinds_psi4_reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
