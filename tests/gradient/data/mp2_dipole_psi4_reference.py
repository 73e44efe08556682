"""psi4's relaxed MP2 dipole of bent water by finite fields, for the MP2
gradient's dipole tests.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_dipole_psi4_reference.py

Runs psi4 1.3.2 (RHF scf_type pk, mp2_type conv, e/d_convergence 1e-11, no
symmetry or reorientation) on water at O (0, 0, 0.2216667), H (0,
+-1.4309058, -0.8866667) bohr in the 6-31G* basis (Cartesian d) of
tests/scf/data/forc_water_631gs.basis, with the dipole perturbation
perturb_h/perturb_dipole (0, 0, +-F), F = 0.001 au, and the same without a
field. mu_z = -(E(+F) - E(-F)) / (2F) up to the sign convention of the
perturbation, which is fixed by turning the SCF energies the same way into
the SCF dipole and comparing it with psi4's own SCF dipole. The nuclear
dipole of this geometry vanishes (origin at the centre of charge).
Writes mp2_dipole_psi4.txt: "<case> <mu_z>" for scf, mp2 (all electrons)
and mp2_fc (frozen 1s core). Run it from a scratch directory: psi4 writes
files into its working directory.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCF_DATA = os.path.join(HERE, "..", "..", "scf", "data")
sys.path.insert(0, SCF_DATA)
import scf_psi4_reference as ref  # noqa: E402

BENT = [("o", 0.0, 0.0, 0.2216667), ("h", 0.0, 1.4309058, -0.8866667), ("h", 0.0, -1.4309058, -0.8866667)]
F = 0.001


def energies(frozen, field):
    import psi4
    shells = ref.read_basis(os.path.join(SCF_DATA, "forc_water_631gs.basis"))
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" +
                        "\n".join("%s %.14f %.14f %.14f" % a for a in BENT))
    block, spherical = ref.gbs_block(shells, ["O", "H"])
    psi4.basis_helper(block, name="zam_water_bent", set_option=True)
    options = {"scf_type": "pk", "mp2_type": "conv", "reference": "rhf", "e_convergence": 1e-11,
               "d_convergence": 1e-11, "puream": spherical, "guess": "core", "maxiter": 200,
               "ints_tolerance": 1e-14, "freeze_core": frozen}
    if field != 0.0:
        options.update({"perturb_h": True, "perturb_with": "dipole", "perturb_dipole": [0.0, 0.0, field]})
    psi4.set_options(options)
    psi4.energy("mp2", molecule=mol)
    out = (psi4.variable("SCF TOTAL ENERGY"), psi4.variable("MP2 TOTAL ENERGY"),
           psi4.variable("SCF DIPOLE Z") if field == 0.0 else 0.0)
    psi4.core.clean()
    psi4.core.clean_options()
    return out


def main():
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    rows = []
    for frozen in (False, True):
        plus, minus, zero = energies(frozen, F), energies(frozen, -F), energies(frozen, 0.0)
        scf = -(plus[0] - minus[0]) / (2 * F)
        # psi4 1.3.2 reports the dipole in debye.
        scf_ref = zero[2] / 2.541746473
        sign = 1.0 if scf * scf_ref > 0 else -1.0
        if not frozen:
            rows.append("scf %.8f" % (sign * scf))
            print("psi4 SCF dipole", scf_ref, "finite field", sign * scf, flush=True)
        rows.append("%s %.8f" % ("mp2_fc" if frozen else "mp2", sign * -(plus[1] - minus[1]) / (2 * F)))
        print(rows[-1], flush=True)
    with open(os.path.join(HERE, "mp2_dipole_psi4.txt"), "w") as f:
        f.write("# psi4 1.3.2 RHF/MP2 (pk, conv, 1e-11) finite-field dipole mu_z (au), F = +-0.001, water "
                "6-31G* (Cartesian d) at the bent geometry (mp2_dipole_psi4_reference.py)\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
