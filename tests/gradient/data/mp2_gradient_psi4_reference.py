"""psi4's conventional MP2 gradients for the MP2 gradient's tests.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_gradient_psi4_reference.py
  (then the same with the argument opt: the optimisation line)

Runs psi4 1.3.2 (RHF scf_type pk, mp2_type conv, e/d_convergence 1e-10,
all electrons: psi4 1.3.2 has no frozen-core analytic MP2 gradient here, no
symmetry, no reorientation) on the program's own geometry and basis, the
<job>.coord and <job>.basis of a run, kept here as mp2grad_<case>.coord and
mp2grad_<case>.basis: water at O (0, 0, 0.2216667), H (0, +-1.4309058,
-0.8866667) bohr, ammonia (C3v) and methanol in 6-31G* (sp shells,
Cartesian d), HOOH in cc-pVDZ (spherical d), water in cc-pVTZ (f shells),
H2S in cc-pVTZ off every symmetry (S at (0, 0.1, 0), H at (0.1, 1.85,
1.75) and (0, -1.95, 1.65) bohr: a second-row atom with f shells).
Writes mp2_gradient_psi4.txt: per case a line "<case> <natoms>", then one
line per atom with the forces -dE/dx, -dE/dy, -dE/dz (hartree/bohr), the
sign of <job>.grad. Run it from a scratch directory: psi4 writes files
into its working directory.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scf", "data"))
import scf_psi4_reference as ref  # noqa: E402

CASES = ["water", "ammonia", "methanol", "hooh", "water_tz", "h2s_tz"]


def main():
    import psi4
    psi4.set_memory("3000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    lines = []
    for case in CASES:
        atoms = ref.read_coord(os.path.join(HERE, "mp2grad_%s.coord" % case))
        shells = ref.read_basis(os.path.join(HERE, "mp2grad_%s.basis" % case))
        symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
        mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" +
                            "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
        block, spherical = ref.gbs_block(shells, symbols)
        if spherical:
            block = block.replace("cartesian", "spherical", 1)
        psi4.basis_helper(block, name="zam_mp2g_" + case, set_option=True)
        psi4.set_options({"scf_type": "pk", "mp2_type": "conv", "reference": "rhf", "e_convergence": 1e-10,
                          "d_convergence": 1e-10, "puream": spherical, "guess": "core", "maxiter": 200,
                          "ints_tolerance": 1e-14, "freeze_core": False})
        g = psi4.gradient("mp2", molecule=mol)
        lines.append("%s %d" % (case, g.rows(0)))
        for a in range(g.rows(0)):
            lines.append(" ".join("%.12f" % -g.get(a, c) for c in range(3)))
        print("\n".join(lines[-1 - g.rows(0):]), flush=True)
        psi4.core.clean()
        psi4.core.clean_options()
    with open(os.path.join(HERE, "mp2_gradient_psi4.txt"), "w") as f:
        f.write("# psi4 1.3.2 conventional MP2 gradients (pk, conv, 1e-10, all electrons), as forces -dE/dR "
                "in hartree/bohr, on the program's .coord/.basis (mp2_gradient_psi4_reference.py)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__" and len(sys.argv) == 1:
    main()


def optimized():
    """psi4's MP2 (all electrons) minimum of water in the basis of
    mp2grad_water.basis, from a distorted start: the energy and the O-H
    bond (angstrom) and H-O-H angle (degrees). Appended to
    mp2_gradient_psi4.txt as "optimum <energy> <bond> <angle>"."""
    import math
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    shells = ref.read_basis(os.path.join(HERE, "mp2grad_water.basis"))
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n"
                        "O 0.0 0.0 0.30\nH 0.0 1.55 -0.95\nH 0.0 -1.55 -0.95")
    block, spherical = ref.gbs_block(shells, ["O", "H"])
    psi4.basis_helper(block, name="zam_mp2g_opt", set_option=True)
    psi4.set_options({"scf_type": "pk", "mp2_type": "conv", "reference": "rhf", "e_convergence": 1e-10,
                      "d_convergence": 1e-10, "puream": spherical, "guess": "core", "freeze_core": False,
                      "g_convergence": "gau_verytight"})
    e = psi4.optimize("mp2", molecule=mol)
    xyz = mol.geometry().np * 0.52917721067
    r1 = math.dist(xyz[0], xyz[1])
    v1, v2 = xyz[1] - xyz[0], xyz[2] - xyz[0]
    angle = math.degrees(math.acos(sum(v1 * v2) / (math.dist(xyz[0], xyz[1]) * math.dist(xyz[0], xyz[2]))))
    with open(os.path.join(HERE, "mp2_gradient_psi4.txt"), "a") as f:
        f.write("optimum %.10f %.6f %.4f\n" % (e, r1, angle))
    print("optimum", e, r1, angle, flush=True)


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "opt":
    optimized()
