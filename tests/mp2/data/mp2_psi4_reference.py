"""psi4's closed-shell MP2 energies for the mp2 card's tests.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_psi4_reference.py

Runs psi4 1.3.2 (RHF scf_type pk, mp2_type conv, e_convergence 1e-10,
d_convergence 1e-10, no symmetry or reorientation) on the program's own
geometry and basis (the <job>.coord and <job>.basis files of
tests/scf/data, forc_<case>.*, made by scf_psi4_reference.py zamfiles), all
electrons and with the frozen core (freeze_core true: the 1s shells of C, N
and O), and writes mp2_psi4_energies.txt, one line per case
"<case> <E_SCF> <E2 all> <same-spin all> <E2 frozen> <same-spin frozen>".
The case water_bent is water at O (0, 0, 0.2216667), H (0, +-1.4309058,
-0.8866667) bohr in the 6-31G* basis of forc_water_631gs.basis. Run it from
a scratch directory: psi4 writes files into its working directory.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCF_DATA = os.path.join(HERE, "..", "..", "scf", "data")
sys.path.insert(0, SCF_DATA)
import scf_psi4_reference as ref  # noqa: E402

CASES = [("water_bent", "forc_water_631gs.basis"), ("water_631gs", None), ("ammonia_631gs", None),
         ("methane_631gs", None), ("water_ccpvdz", None), ("benzene_631gs", None)]
BENT = [("o", 0.0, 0.0, 0.2216667), ("h", 0.0, 1.4309058, -0.8866667), ("h", 0.0, -1.4309058, -0.8866667)]


def molecule(case, basis):
    import psi4
    if case != "water_bent":
        return ref.molecule_and_basis(case, 1, "forc_%s.coord" % case, "forc_%s.basis" % case)
    shells = ref.read_basis(os.path.join(SCF_DATA, basis))
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" +
                        "\n".join("%s %.14f %.14f %.14f" % a for a in BENT))
    block, spherical = ref.gbs_block(shells, ["O", "H"])
    if spherical:
        block = block.replace("cartesian", "spherical", 1)
    psi4.basis_helper(block, name="zam_" + case, set_option=True)
    return mol, spherical


def main():
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    lines = []
    for case, basis in CASES:
        row = [case]
        for frozen in (False, True):
            mol, spherical = molecule(case, basis)
            psi4.set_options({"scf_type": "pk", "mp2_type": "conv", "reference": "rhf", "e_convergence": 1e-10,
                              "d_convergence": 1e-10, "puream": spherical, "guess": "core", "maxiter": 200,
                              "ints_tolerance": 1e-14, "freeze_core": frozen})
            psi4.energy("mp2", molecule=mol)
            if not frozen:
                row.append("%.12f" % psi4.variable("SCF TOTAL ENERGY"))
            row.append("%.12f" % psi4.variable("MP2 CORRELATION ENERGY"))
            row.append("%.12f" % psi4.variable("MP2 SAME-SPIN CORRELATION ENERGY"))
            psi4.core.clean()
        print(" ".join(row), flush=True)
        lines.append(" ".join(row))
    with open(os.path.join(HERE, "mp2_psi4_energies.txt"), "w") as f:
        f.write("# psi4 1.3.2 RHF + MP2 (scf_type pk, mp2_type conv, e/d_convergence 1e-10), the program's "
                "basis and geometry (mp2_psi4_reference.py): case E_SCF E2 E_SS E2(frozen core) E_SS(frozen core)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
