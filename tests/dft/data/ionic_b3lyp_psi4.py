#!/usr/bin/python3
"""psi4 (1.3.2) RKS b3lyp references of alkali and alkaline-earth fluorides
and an oxide in def2-SVP (the numbers of BASDIR/def2-svp.bas, strontium with
its ECP), for test_ionic_b3lyp_run.cpp. The output ionic_b3lyp_psi4.txt
beside this script holds one line per run:
    <case> <energy> <radial>x<spherical>

Geometries (Angstrom, all atoms on the z axis, the same in the test decks):
    CaF2  F -2.02, Ca 0, F 2.02
    CaO   Ca 0, O 1.82
    KF    K 0, F 2.17
    SrF2  F -2.13, Sr 0, F 2.13
    KCl   K 0, Cl 2.67
taken as given (no reorientation, no centring), run in C1; spherical
functions, scf_type pk, e_convergence 1e-10, d_convergence 1e-8,
ints_tolerance 1e-14, dft_basis_tolerance 1e-14, psi4's own b3lyp (VWN-RPA
correlation, the program's b3lyp form, so no correction is added).

Run once, psi4's scratch under a directory of your own:
    TMPDIR=<dir> PSI_SCRATCH=<dir> OMP_NUM_THREADS=1 \\
        PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \\
        tests/dft/data/ionic_b3lyp_psi4.py [<radial> <spherical>]
(default 150 974; 200 1202 checks the grid) and collect the printed lines.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
from ecp_psi4_reference import gbs_text, psi4_session  # noqa: E402

CASES = [
    ("CaF2", [("F", -2.02), ("Ca", 0.0), ("F", 2.02)]),
    ("CaO", [("Ca", 0.0), ("O", 1.82)]),
    ("KF", [("K", 0.0), ("F", 2.17)]),
    ("SrF2", [("F", -2.13), ("Sr", 0.0), ("F", 2.13)]),
    ("KCl", [("K", 0.0), ("Cl", 2.67)]),
]


def main():
    radial = int(sys.argv[1]) if len(sys.argv) > 1 else 150
    spherical = int(sys.argv[2]) if len(sys.argv) > 2 else 974
    only = sys.argv[3:]
    psi4, basdir = psi4_session()
    with open(os.path.join(basdir, "zam_def2_svp.gbs"), "w") as f:
        f.write(gbs_text("def2-svp", ["o", "f", "cl", "k", "ca", "sr"]))
    psi4.set_memory("2 GB")
    psi4.set_num_threads(1)
    for case, atoms in CASES:
        if only and case not in only:
            continue
        psi4.core.clean()
        psi4.core.clean_options()
        text = "0 1\n" + "\n".join(f"{s} 0.0 0.0 {z!r}" for s, z in atoms)
        mol = psi4.geometry(text + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n")
        psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk", "reference": "rks",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": radial,
                          "dft_spherical_points": spherical, "dft_basis_tolerance": 1e-14})
        e = psi4.energy("b3lyp", molecule=mol)
        print(f"{case} {e:.10f} {radial}x{spherical}", flush=True)


if __name__ == "__main__":
    main()
