# Makes path_minima.psi4 of this folder with psi4 1.3.2: the RHF minima
# (scf_type pk, gau_verytight) that the paths from the transition states of
# the PathFromTransitionState tests come down to: gauche H2O2 in STO-3G,
# optimised from a torsion of 120 degrees (C2), and pyramidal NH3 in 6-31G*
# (C3v). One line per molecule: its name and the energy in hartree.
#
#   cd <scratch> && PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \
#       <this folder>/path_minima_psi4.py <this folder>
import sys
import psi4

out_dir = sys.argv[1]
psi4.set_memory("1 GB")
psi4.core.set_num_threads(1)
psi4.core.set_output_file("psi4_path_minima.out", False)
molecules = {
    "hooh_sto3g": ("sto-3g", """
O
O 1 1.40
H 1 0.99 2 100.0
H 2 0.99 1 100.0 3 120.0
"""),
    "nh3_631gs": ("6-31G*", """
N 0 0 0.1
H 0 0.94 -0.27
H 0.8141 -0.47 -0.27
H -0.8141 -0.47 -0.27
"""),
}
lines = []
for name, (basis, geometry) in molecules.items():
    psi4.core.clean()
    psi4.geometry(geometry)
    psi4.set_options({"basis": basis, "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                      "g_convergence": "gau_verytight", "geom_maxiter": 100})
    energy = psi4.optimize("scf")
    lines.append("%s %.10f" % (name, energy))
with open(out_dir + "/path_minima.psi4", "w") as out:
    out.write("# RHF minima from psi4 1.3.2 (path_minima_psi4.py): name, energy (hartree)\n")
    out.write("\n".join(lines) + "\n")
print("\n".join(lines))
