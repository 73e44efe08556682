"""Dual-basis MP2 references for the mp2 card's dual option, psi4 1.3.2 and
numpy.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 mp2_dual_reference.py

For each case (dual_<case>.coord: the program's geometry; dual_<case>_small
.basis and _big.basis: its 6-31G and 6-31G* job files, copied from a run
of the deck "basi=6-31g", "scf thre=9 loca=pipe", "basi=6-31g*", "mp2 dual"):
psi4 RHF in the small basis (scf_type pk, e/d_convergence 1e-10), then with
psi4's integrals of the big basis and numpy: the SCF density D in the big
basis, F = h + J[D] - K[D]/2, the projected F' = P^T F P with
P = 1 - D S / 2, its generalized eigenvectors (the nocc of smallest
magnitude are the occupied null space, the others the virtual orbitals),
the occupied orbitals and energies of the small-basis SCF, the singles
correction -2 sum f_ia^2 / (e_a - e_i) over F's occupied-virtual block, and
MP2 with these orbitals, all electrons and frozen core (the O 1s).
Writes mp2_dual_energies.txt: "<case> <E_SCF> <singles> <E2 all> <E2 frozen>".
Run it from a scratch directory.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scf", "data"))
import scf_psi4_reference as ref  # noqa: E402

CASES = [("water_bent", 0), ("h3o", 1)]


def main():
    import psi4
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    psi4.set_output_file("/dev/null", False)
    lines = []
    for case, charge in CASES:
        atoms = ref.read_coord(os.path.join(HERE, "dual_%s.coord" % case))
        symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
        mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n%d 1\n" % charge +
                            "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms))
        small_block, _ = ref.gbs_block(ref.read_basis(os.path.join(HERE, "dual_%s_small.basis" % case)), symbols)
        big_block, spherical = ref.gbs_block(ref.read_basis(os.path.join(HERE, "dual_%s_big.basis" % case)), symbols)
        psi4.basis_helper(small_block, name="zam_small_" + case, set_option=True)
        psi4.set_options({"scf_type": "pk", "reference": "rhf", "e_convergence": 1e-10, "d_convergence": 1e-10,
                          "puream": False, "guess": "core", "ints_tolerance": 1e-14})
        escf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        nocc = wfn.nalpha()
        small = wfn.basisset()
        csmall = np.asarray(wfn.Ca())
        esmall = np.asarray(wfn.epsilon_a())
        psi4.basis_helper(big_block, name="zam_big_" + case, set_option=True)
        big = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS")).basisset()
        # Small function -> big function: same centre, angular momentum and exponents.
        fmap = []
        for s in range(small.nshell()):
            sh = small.shell(s)
            for b in range(big.nshell()):
                bh = big.shell(b)
                if (bh.ncenter == sh.ncenter and bh.am == sh.am and bh.nprimitive == sh.nprimitive and
                        all(abs(bh.exp(k) - sh.exp(k)) < 1e-12 * sh.exp(k) for k in range(sh.nprimitive))):
                    fmap.extend(bh.function_index + k for k in range(sh.nfunction))
                    break
            else:
                raise SystemExit("no partner for shell %d" % s)
        n, nsm = big.nbf(), small.nbf()
        cocc = np.zeros((n, nocc))
        cocc[fmap, :] = csmall[:, :nocc]
        d = 2.0 * cocc @ cocc.T
        mints = psi4.core.MintsHelper(big)
        s = np.asarray(mints.ao_overlap())
        h = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential())
        eri = np.asarray(mints.ao_eri())
        f = h + np.einsum("pqrs,rs->pq", eri, d) - 0.5 * np.einsum("prqs,rs->pq", eri, d)
        p = np.eye(n) - 0.5 * d @ s
        fp = p.T @ f @ p
        w, u = np.linalg.eigh(s)
        x = u @ np.diag(w ** -0.5) @ u.T
        e, v = np.linalg.eigh(x @ fp @ x)
        c = x @ v
        order = np.argsort(np.abs(e), kind="stable")
        null, rest = order[:nocc], np.sort(order[nocc:])
        assert np.abs(e[null]).max() < 1e-8
        cvir, evir = c[:, rest], e[rest]
        eocc = esmall[:nocc]
        fov = cocc.T @ f @ cvir
        singles = -2.0 * np.sum(fov ** 2 / (evir[None, :] - eocc[:, None]))
        row = [case, "%.12f" % escf, "%.12f" % singles]
        for first in (0, 1):
            co = cocc[:, first:]
            eo = eocc[first:]
            iajb = np.einsum("pqrs,pi,qa,rj,sb->iajb", eri, co, cvir, co, cvir, optimize=True)
            denom = eo[:, None, None, None] - evir[None, :, None, None] + eo[None, None, :, None] - evir[None, None, None, :]
            e2 = np.sum(iajb * (2.0 * iajb - iajb.swapaxes(1, 3)) / denom)
            row.append("%.12f" % e2)
        print(" ".join(row), flush=True)
        lines.append(" ".join(row))
        psi4.core.clean()
    with open(os.path.join(HERE, "mp2_dual_energies.txt"), "w") as out:
        out.write("# psi4 1.3.2 small-basis RHF and big-basis integrals, numpy dual-basis MP2 "
                  "(mp2_dual_reference.py): case E_SCF singles E2(all) E2(frozen core)\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
