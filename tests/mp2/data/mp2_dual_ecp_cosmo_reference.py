"""Dual-basis MP2 references with an effective core potential and with the
screening charges of a COSMO SCF, psi4 1.3.2 integrals and numpy.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 \\
      mp2_dual_ecp_cosmo_reference.py [<job>.cosmo_data]

hi_svpx: HI (H at the origin, I at 3.05 bohr on z), the small basis and ECP
def2-svp, the big basis def2-svpx, both from dual_library/ (spherical
functions). psi4 RHF in the small basis with the ECP (pk, e/d_convergence
1e-11/1e-10).

water_cosmo: the geometry of dual_water_bent.coord, 6-31G inside 6-31G*
(dual_water_bent_small.basis, _big.basis). The segment positions and the
screening charges q (bohr, before the outlying-charge correction) are those
the program's COSMO SCF left in its data file (deck "geom=zam bohr symm=0"
with the water_bent atoms, "basi=6-31g", "cosm solv=water",
"scf thre=10 loca=pipe"); given that file this script stores them in
dual_water_cosmo_segments.txt, else it reads them from there. The solvent
term of the Fock matrix is the potential of the point charges f(eps) q,
f(eps) = (78.39 - 1) / (78.39 + 0.5), through psi4's ExternalPotential; the
small-basis RHF with that fixed term is solved here with numpy (DIIS, to a
commutator of 1e-12), whose fixed point is the COSMO SCF's.

Then for both, with the big-basis integrals: the SCF density D in the big
basis, F = h (+ ECP or the charges' term) + J[D] - K[D]/2, the projected
F' = P^T F P with P = 1 - D S / 2, its generalized eigenvectors (the nocc
of smallest magnitude are the occupied null space), the occupied orbitals
and energies of the small-basis SCF, the singles correction
-2 sum f_ia^2 / (e_a - e_i) and MP2 with these orbitals, all electrons and
with the orbitals of energy below -3.0 frozen (the program's default cut).
Writes mp2_dual_ecp_cosmo_energies.txt:
"<case> <singles> <E2 all> <E2 frozen> <frozen orbitals>".
Run it from a scratch directory.
"""
import os
import struct
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scf", "data"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "integrals", "data"))
import ecp_psi4_reference as ecp  # noqa: E402
import scf_psi4_reference as ref  # noqa: E402

FEPSI = (78.39 - 1.0) / (78.39 + 0.5)
SEGMENTS = os.path.join(HERE, "dual_water_cosmo_segments.txt")


def records(path):
    data = open(path, "rb").read()
    out, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        out.append(data[at + 4:at + 4 + n])
        at += 8 + n
    return out


def segments(cosmo_data):
    if cosmo_data:
        rec = records(cosmo_data)
        xyz = np.frombuffer(rec[2], dtype="<f8").reshape(-1, 3)
        q = np.frombuffer(rec[5], dtype="<f8")
        with open(SEGMENTS, "w") as out:
            out.write("# segment x y z (bohr) and COSMO charge q of the program's water_bent 6-31G COSMO SCF "
                      "(see mp2_dual_ecp_cosmo_reference.py)\n")
            for p, c in zip(xyz, q):
                out.write("%.17g %.17g %.17g %.17g\n" % (p[0], p[1], p[2], c))
    rows = np.loadtxt(SEGMENTS, comments="#")
    return rows[:, :3], rows[:, 3]


def function_map(small, big):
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
    return fmap


def numpy_rhf(h, s, eri, nocc):
    w, u = np.linalg.eigh(s)
    x = u @ np.diag(w ** -0.5) @ u.T
    e, v = np.linalg.eigh(x @ h @ x)
    c = x @ v
    focks, errors = [], []
    for _ in range(200):
        d = 2.0 * c[:, :nocc] @ c[:, :nocc].T
        f = h + np.einsum("pqrs,rs->pq", eri, d) - 0.5 * np.einsum("prqs,rs->pq", eri, d)
        err = x @ (f @ d @ s - s @ d @ f) @ x
        if np.abs(err).max() < 1e-12:
            break
        focks.append(f)
        errors.append(err)
        focks, errors = focks[-8:], errors[-8:]
        m = len(focks)
        b = -np.ones((m + 1, m + 1))
        b[m, m] = 0.0
        for i in range(m):
            for j in range(m):
                b[i, j] = np.sum(errors[i] * errors[j])
        rhs = np.zeros(m + 1)
        rhs[m] = -1.0
        coef = np.linalg.solve(b, rhs)[:m]
        fd = sum(k * fi for k, fi in zip(coef, focks))
        e, v = np.linalg.eigh(x @ fd @ x)
        c = x @ v
    else:
        raise SystemExit("numpy RHF did not converge")
    e, v = np.linalg.eigh(x @ f @ x)
    return x @ v, e


def dual_energies(name, f, s, d, eri, cocc, eocc):
    n = f.shape[0]
    nocc = cocc.shape[1]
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
    fov = cocc.T @ f @ cvir
    singles = -2.0 * np.sum(fov ** 2 / (evir[None, :] - eocc[:, None]))
    ncore = int(np.sum(eocc < -3.0))
    row = [name, "%.12f" % singles]
    for first in (0, ncore):
        co, eo = cocc[:, first:], eocc[first:]
        iajb = np.einsum("pqrs,pi,qa,rj,sb->iajb", eri, co, cvir, co, cvir, optimize=True)
        denom = eo[:, None, None, None] - evir[None, :, None, None] + eo[None, None, :, None] - evir[None, None, None, :]
        row.append("%.12f" % np.sum(iajb * (2.0 * iajb - iajb.swapaxes(1, 3)) / denom))
    row.append(str(ncore))
    return " ".join(row)


def hi_case(psi4, basdir):
    # The ECP reader takes its libraries from <root>/BASDIR.
    root = tempfile.mkdtemp()
    os.symlink(os.path.join(HERE, "dual_library"), os.path.join(root, "BASDIR"))
    ecp.ROOT = root
    for lib in ("def2-svp", "def2-svpx"):
        with open(os.path.join(basdir, "zam_" + lib.replace("-", "_") + ".gbs"), "w") as out:
            out.write(ecp.gbs_text(lib, ["h", "i"]))
    os.remove(os.path.join(root, "BASDIR"))
    os.rmdir(root)
    atoms = [("h", 0.0, 0.0, 0.0), ("i", 0.0, 0.0, 3.05)]
    psi4.core.clean()
    psi4.core.clean_options()
    mol = ecp.molecule(psi4, atoms)
    psi4.set_options({"basis": "zam_def2_svp", "puream": True, "scf_type": "pk", "e_convergence": 1e-11,
                      "d_convergence": 1e-10, "guess": "core", "ints_tolerance": 1e-14})
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    nocc = wfn.nalpha()
    small = wfn.basisset()
    csmall, esmall = np.asarray(wfn.Ca()), np.asarray(wfn.epsilon_a())
    psi4.set_options({"basis": "zam_def2_svpx"})
    big = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS")).basisset()
    fmap = function_map(small, big)
    mints = psi4.core.MintsHelper(big)
    s = np.asarray(mints.ao_overlap())
    h = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential()) + np.asarray(mints.ao_ecp())
    eri = np.asarray(mints.ao_eri())
    cocc = np.zeros((big.nbf(), nocc))
    cocc[fmap, :] = csmall[:, :nocc]
    d = 2.0 * cocc @ cocc.T
    f = h + np.einsum("pqrs,rs->pq", eri, d) - 0.5 * np.einsum("prqs,rs->pq", eri, d)
    return dual_energies("hi_svpx", f, s, d, eri, cocc, esmall[:nocc])


def water_case(psi4, cosmo_data):
    atoms = ref.read_coord(os.path.join(HERE, "dual_water_bent.coord"))
    symbols = list(dict.fromkeys(a[0].capitalize() for a in atoms))
    psi4.core.clean()
    psi4.core.clean_options()
    text = "\n".join("%s %.14f %.14f %.14f" % a[:4] for a in atoms)
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + text)
    psi4.activate(mol)
    small_block, _ = ref.gbs_block(ref.read_basis(os.path.join(HERE, "dual_water_bent_small.basis")), symbols)
    big_block, _ = ref.gbs_block(ref.read_basis(os.path.join(HERE, "dual_water_bent_big.basis")), symbols)
    psi4.set_options({"puream": False, "ints_tolerance": 1e-14})
    xyz, q = segments(cosmo_data)
    bases = {}
    for tag, block in (("small", small_block), ("big", big_block)):
        psi4.basis_helper(block, name="zam_cosmo_" + tag, set_option=True)
        basis = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS")).basisset()
        mints = psi4.core.MintsHelper(basis)
        pot = psi4.core.ExternalPotential()
        for p, c in zip(xyz, q):
            pot.addCharge(FEPSI * c, p[0], p[1], p[2])
        vext = np.asarray(pot.computePotentialMatrix(basis))
        if tag == "small":
            # addCharge takes bohr and the sign of a nucleus: the nuclei as
            # charges give the nuclear attraction.
            nuclei = psi4.core.ExternalPotential()
            for a in atoms:
                nuclei.addCharge(a[4], a[1], a[2], a[3])
            assert np.abs(np.asarray(nuclei.computePotentialMatrix(basis)) -
                          np.asarray(mints.ao_potential())).max() < 1e-10
        bases[tag] = (basis, np.asarray(mints.ao_overlap()),
                      np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential()) + vext,
                      np.asarray(mints.ao_eri()))
    small, s_s, h_s, eri_s = bases["small"]
    big, s_b, h_b, eri_b = bases["big"]
    nocc = 5
    csmall, esmall = numpy_rhf(h_s, s_s, eri_s, nocc)
    fmap = function_map(small, big)
    cocc = np.zeros((big.nbf(), nocc))
    cocc[fmap, :] = csmall[:, :nocc]
    d = 2.0 * cocc @ cocc.T
    f = h_b + np.einsum("pqrs,rs->pq", eri_b, d) - 0.5 * np.einsum("prqs,rs->pq", eri_b, d)
    return dual_energies("water_cosmo", f, s_b, d, eri_b, cocc, esmall[:nocc])


def main():
    cosmo_data = sys.argv[1] if len(sys.argv) > 1 else None
    psi4, basdir = ecp.psi4_session()
    psi4.set_memory("2000 MB")
    psi4.set_num_threads(1)
    lines = [hi_case(psi4, basdir), water_case(psi4, cosmo_data)]
    for line in lines:
        print(line, flush=True)
    with open(os.path.join(HERE, "mp2_dual_ecp_cosmo_energies.txt"), "w") as out:
        out.write("# psi4 1.3.2 integrals (ECP: ao_ecp; COSMO charges: ExternalPotential), numpy dual-basis MP2 "
                  "(mp2_dual_ecp_cosmo_reference.py): case singles E2(all) E2(frozen) frozen\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
