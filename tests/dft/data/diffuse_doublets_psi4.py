"""psi4 (1.3.2) UKS references of the doublet anions whose extra electron sits
in the diffuse functions of aug-cc-pVDZ; the output diffuse_doublets_psi4.txt
beside this script holds one line per run:
    <case> <functional> <energy> <S**2> <radial>x<spherical>

Run once per case and grid, each in a scratch directory of its own:
    PSI_SCRATCH=<dir> PYTHONPATH=/usr/lib/x86_64-linux-gnu \
        /usr/bin/python3 diffuse_doublets_psi4.py <case> <radial> <spherical>
and collect the printed lines. Geometries are those of the test decks (the
ammonia of the closed-shell DFT references in Angstrom, the water in bohr),
taken as given (no reorientation, no symmetry); spherical functions,
scf_type pk, e_convergence 1e-10, d_convergence 1e-8, psi4's own b3lyp
(VWN-RPA correlation, the program's b3lyp form, so no correction is added,
as in tests/scf/data/scf_psi4_dft.txt).
"""
import sys

import psi4

GEOMETRIES = {
    "nh3_anion": """
-1 2
N   0.000000   0.000000   0.116489
H   0.000000   0.939731  -0.271808
H   0.813831  -0.469865  -0.271808
H  -0.813831  -0.469865  -0.271808
units angstrom
""",
    "h2o_anion": """
-1 2
O  0.0  -0.143225816552  0.0
H  1.638036840407  1.136548822547  0.0
H -1.638036840407  1.136548822547  0.0
units bohr
""",
}


def main():
    case, radial, spherical = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    psi4.set_memory("2 GB")
    psi4.set_num_threads(1)
    psi4.core.set_output_file(f"{case}_{radial}x{spherical}.out", False)
    psi4.geometry(GEOMETRIES[case] + "symmetry c1\nno_reorient\nno_com\n")
    psi4.set_options({"basis": "aug-cc-pvdz", "puream": True, "reference": "uks", "scf_type": "pk",
                      "e_convergence": 1e-10, "d_convergence": 1e-8, "dft_radial_points": radial,
                      "dft_spherical_points": spherical})
    energy = psi4.energy("b3lyp")
    psi4.core.close_outfile()
    # psi4 1.3.2 reports <S**2> in its output file only.
    s2 = float("nan")
    with open(f"{case}_{radial}x{spherical}.out") as out:
        for line in out:
            if "@S^2 Observed:" in line:
                s2 = float(line.split()[-1])
    print(f"{case} b3lyp {energy:.12f} {s2:.7f} {radial}x{spherical}", flush=True)


if __name__ == "__main__":
    main()
