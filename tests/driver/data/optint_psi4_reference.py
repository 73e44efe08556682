# Reference numbers of the internal-coordinate and Z-matrix opti tests and of
# the scan tests (tests/driver/test_optint_run.cpp): RHF/6-31G* (Cartesian d
# functions) from psi4 1.3.2 optking with its default internal coordinates,
# g_convergence gau_verytight, run from the same start geometries as the decks.
#   water, ammonia, ethane (staggered): free minima
#   water_r12: O1-H2 frozen at its start value of 1.0 angstrom (frozen_distance)
#   scan_0.9, scan_1.0, scan_1.1: O1-H2 frozen at 0.9, 1.0, 1.1 angstrom, the
#     other coordinates optimised (the points of a relaxed scan)
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 optint_psi4_reference.py > optint_psi4_geometries.txt
# Output: per case the start (angstrom), the final Cartesians (bohr), the
# final energy and optking's step count.
import math
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_optint.out", False)


def ethane_start():
    # Staggered, distorted: C-C 1.60, C-H 1.12 angstrom, H-C-C 112 degrees.
    rcc, rch, ang = 1.60, 1.12, math.radians(112.0)
    atoms = [("C", (0.0, 0.0, rcc / 2)), ("C", (0.0, 0.0, -rcc / 2))]
    for sign, phase in ((1.0, 0.0), (-1.0, 60.0)):
        for k in range(3):
            phi = math.radians(phase + 120.0 * k)
            s = rch * math.sin(ang)
            z = sign * (rcc / 2 - rch * math.cos(ang))
            atoms.append(("H", (s * math.cos(phi), s * math.sin(phi), z)))
    return atoms


def water_with_r12(r):
    # The water start with H2 moved along O1-H2 to distance r.
    u = (0.0, 0.8, 0.6)
    return [("O", (0.0, 0.0, 0.0)), ("H", tuple(r * c for c in u)), ("H", (0.0, -0.8, 0.6))]


water = [("O", (0.0, 0.0, 0.0)), ("H", (0.0, 0.8, 0.6)), ("H", (0.0, -0.8, 0.6))]
cases = [
    ("water", water, None),
    ("ammonia", [("N", (0.0, 0.0, 0.0)), ("H", (1.0, 0.0, 0.3)), ("H", (-0.5, 0.9, 0.3)),
                 ("H", (-0.5, -0.8, 0.35))], None),
    ("ethane", ethane_start(), None),
    ("water_r12", water, "1 2"),
]
for r in (0.9, 1.0, 1.1):
    cases.append(("scan_%.1f" % r, water_with_r12(r), "1 2"))

for name, atoms, frozen in cases:
    text = "\n".join("%s %.10f %.10f %.10f" % (s, *r) for s, r in atoms)
    mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    psi4.core.clean()
    psi4.core.clean_options()
    opts = {"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-10,
            "d_convergence": 1e-10, "g_convergence": "gau_verytight", "geom_maxiter": 200}
    if frozen:
        opts["frozen_distance"] = frozen
    psi4.set_options(opts)
    e, hist = psi4.optimize("scf", molecule=mol, return_history=True)
    g = mol.geometry().np
    print("case %s steps %d energy %.10f" % (name, len(hist["energy"]), e))
    for s, r in atoms:
        print("start %s %.10f %.10f %.10f" % (s, *r))
    for i in range(mol.natom()):
        print("final %s %.10f %.10f %.10f" % (mol.symbol(i), g[i][0], g[i][1], g[i][2]))
