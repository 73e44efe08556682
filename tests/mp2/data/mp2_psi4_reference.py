"""psi4's closed-shell MP2 energies for the mp2 and lmp2 cards' tests.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_psi4_reference.py [case ...]

Runs psi4 1.3.2 (RHF scf_type pk, mp2_type conv, e_convergence 1e-10,
d_convergence 1e-10, no symmetry or reorientation) on the program's own
geometry and basis (the <job>.coord and <job>.basis files of
tests/scf/data, forc_<case>.*, made by scf_psi4_reference.py zamfiles), all
electrons and with the frozen core (freeze_core true: the 1s shells of C, N
and O), and writes mp2_psi4_energies.txt, one line per case
"<case> <E_SCF> <E2 all> <same-spin all> <E2 frozen> <same-spin frozen>".
With case names only those run, their lines replacing the stored ones.
The case water_bent is water at O (0, 0, 0.2216667), H (0, +-1.4309058,
-0.8866667) bohr in the 6-31G* basis of forc_water_631gs.basis. The cases
of LOCAL (the molecules of the local MP2 tests) read lmp2_<case>.coord and
lmp2_<case>.basis of this folder, the program's job files of the decks
LOCAL names, made by

  python3 mp2_psi4_reference.py zamfiles <path of zam>

(each deck's geometry and basis card, "scf thre=9", "stop"). Formamide and
glycine (the conformer with the amino hydrogens towards the carbonyl
oxygen) are planar Cs structures built from standard bond lengths and
angles; methanol is the geometry of the MP2 gradient tests, butane the
anti conformer of pairs_butane.inp. Run it from a scratch directory: psi4
writes files into its working directory.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCF_DATA = os.path.join(HERE, "..", "..", "scf", "data")
sys.path.insert(0, SCF_DATA)
import scf_psi4_reference as ref  # noqa: E402

# case -> the deck whose geometry and basis card the local MP2 tests use
LOCAL = {"methanol_631gs": "lmp2_methanol.inp", "formamide_631gs": "lmp2_formamide.inp",
         "glycine_631gs": "lmp2_glycine.inp", "butane_631gs": "pairs_butane.inp"}
CASES = [("water_bent", "forc_water_631gs.basis"), ("water_631gs", None), ("ammonia_631gs", None),
         ("methane_631gs", None), ("water_ccpvdz", None), ("benzene_631gs", None)] + [(c, None) for c in LOCAL]
BENT = [("o", 0.0, 0.0, 0.2216667), ("h", 0.0, 1.4309058, -0.8866667), ("h", 0.0, -1.4309058, -0.8866667)]


def local_stem(case):
    """lmp2_<molecule> of this folder: the job files of a case of LOCAL."""
    return os.path.join(HERE, "lmp2_" + case.rsplit("_", 1)[0])


def molecule(case, basis):
    import psi4
    if case in LOCAL:
        return ref.molecule_and_basis(case, 1, local_stem(case) + ".coord", local_stem(case) + ".basis")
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


def zam_files(program):
    for case, deck in LOCAL.items():
        text = open(os.path.join(HERE, deck)).read()
        head = text[:text.index("basi=")]
        basis = text[text.index("basi="):].splitlines()[0]
        ref.job_files(program, head + basis + "\nscf thre=9\nstop\n", local_stem(case))


def main(only):
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    path = os.path.join(HERE, "mp2_psi4_energies.txt")
    stored = {}
    if only:
        stored = {line.split()[0]: line.rstrip("\n") for line in open(path) if not line.startswith("#")}
    lines = []
    for case, basis in CASES:
        if only and case not in only:
            if case in stored:
                lines.append(stored[case])
            continue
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
    with open(path, "w") as f:
        f.write("# psi4 1.3.2 RHF + MP2 (scf_type pk, mp2_type conv, e/d_convergence 1e-10), the program's "
                "basis and geometry (mp2_psi4_reference.py): case E_SCF E2 E_SS E2(frozen core) E_SS(frozen core)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["zamfiles"]:
        zam_files(sys.argv[2])
    else:
        main(sys.argv[1:])
