# Reference geometries of the opti tests (tests/driver/test_opti_run.cpp):
# RHF/6-31G* (Cartesian d functions) minima from psi4 1.3.2 optking, run from
# the same start geometries as the tests' decks.
#   water, ammonia: opt_coordinates cartesian, g_convergence gau_verytight
#   h2o2: dihedral H-O-O-H frozen at its start value of 120 degrees
#         (frozen_dihedral, optking's default coordinates), gau_verytight
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 opt_psi4_reference.py > opt_psi4_geometries.txt
# Output: per case the start (angstrom, as the decks give it), the final
# Cartesian coordinates (bohr), the final energy and optking's step count.
import math
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_opt.out", False)


def h2o2_start():
    # O-O 1.45, O-H 0.97 angstrom, angles O-O-H 100 degrees, dihedral 120.
    roo, roh, ang, tor = 1.45, 0.97, math.radians(100.0), math.radians(120.0)
    o1 = (0.0, roo / 2, 0.0)
    o2 = (0.0, -roo / 2, 0.0)
    # H1 on O1, in the xy-plane rotated by +tor/2 about the O-O axis; H2 by -tor/2.
    def h(o, sign_y, phi):
        y = o[1] - sign_y * roh * math.cos(ang)
        s = roh * math.sin(ang)
        return (s * math.cos(phi), y, s * math.sin(phi))
    h1 = h(o1, 1.0, tor / 2)
    h2 = h(o2, -1.0, -tor / 2)
    return [("H", h1), ("O", o1), ("O", o2), ("H", h2)]


cases = {
    "water": [("O", (0.0, 0.0, 0.0)), ("H", (0.0, 0.8, 0.6)), ("H", (0.0, -0.8, 0.6))],
    "ammonia": [("N", (0.0, 0.0, 0.0)), ("H", (1.0, 0.0, 0.3)), ("H", (-0.5, 0.9, 0.3)),
                ("H", (-0.5, -0.8, 0.35))],
    "h2o2": h2o2_start(),
}

bohr = 1.0 / psi4.constants.bohr2angstroms
for name, atoms in cases.items():
    text = "\n".join("%s %.10f %.10f %.10f" % (s, *r) for s, r in atoms)
    mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    psi4.core.clean()
    psi4.core.clean_options()
    opts = {"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-10,
            "d_convergence": 1e-10, "g_convergence": "gau_verytight", "geom_maxiter": 200}
    if name == "h2o2":
        opts["frozen_dihedral"] = "1 2 3 4"
    else:
        opts["opt_coordinates"] = "cartesian"
    psi4.set_options(opts)
    e, hist = psi4.optimize("scf", molecule=mol, return_history=True)
    g = mol.geometry().np
    print("case %s steps %d energy %.10f" % (name, len(hist["energy"]), e))
    for s, r in atoms:
        print("start %s %.10f %.10f %.10f" % (s, *r))
    for i in range(mol.natom()):
        print("final %s %.10f %.10f %.10f" % (mol.symbol(i), g[i][0], g[i][1], g[i][2]))
