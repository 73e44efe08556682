# Reference frequencies of the turned-Hessian rerun tests
# (tests/driver/test_hessian_frames_run.cpp): RHF/STO-3G harmonic
# frequencies of five molecules at the decks' geometries (not minima: the
# bent HCN lies far from one), from psi4 1.3.2's analytic Hessian (scf_type
# pk, tight convergence), mass-weighted with the standard atomic weights zam
# uses (H 1.00794, C 12.01115, N 14.00674, O 15.9994), translations and
# rotations about the centre of mass projected out, in cm^-1 (imaginary
# ones negative). The eigenvalues (hartree/(bohr^2 amu)) turn into
# wavenumbers by zam's documented constant a/sqrt(b), a = 3.94562,
# b = 5.89141e-7 (5140.5032; psi4's own constants give 5140.4871, 3.1e-6
# lower), so that the comparison is of the Hessian and its analysis.
# Run from a scratch directory:
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 hess_frames_psi4_reference.py > hess_frames_psi4_reference.txt
# (psi4 may print its banner lines to stdout; keep the lines this script prints.)
import numpy as np
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_hess_frames.out", False)
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-12, "d_convergence": 1e-11})

masses = {"H": 1.00794, "C": 12.01115, "N": 14.00674, "O": 15.9994}

molecules = {
    "h2o": [("O", 0.0, 0.0, 0.1173), ("H", 0.0, 0.7572, -0.4692), ("H", 0.0, -0.7572, -0.4692)],
    "nh3": [("N", 0.0, 0.0, 0.0), ("H", 0.0, 0.94, -0.38), ("H", 0.8140638795573723, -0.47, -0.38),
            ("H", -0.8140638795573723, -0.47, -0.38)],
    "hooh": [("O", 0.0, 0.7, -0.05), ("O", 0.0, -0.7, -0.05), ("H", 0.8, 0.9, 0.6), ("H", -0.8, -0.9, 0.6)],
    "hcn": [("C", 0.0, 0.0, 0.0), ("N", 0.0, 0.0, 1.16), ("H", 0.9, 0.0, -0.55)],
    "ch4": [("C", 0.0, 0.0, 0.0), ("H", 0.63, 0.63, 0.63), ("H", -0.63, -0.63, 0.63), ("H", -0.63, 0.63, -0.63),
            ("H", 0.63, -0.63, -0.63)],
}

bohr = psi4.constants.bohr2angstroms
to_wavenumber = 3.94562 / np.sqrt(5.89141e-7)

print("# psi4 1.3.2 RHF/STO-3G analytic Hessian, scf_type pk; standard atomic weights; cm^-1 by a/sqrt(b)")
print("# molecule <name>, then its atoms (symbol x y z in angstrom, the decks' geometry), then freq")
for name, atoms in molecules.items():
    text = "\n".join("%s@%.5f %.16f %.16f %.16f" % (s, masses[s], x, y, z) for s, x, y, z in atoms)
    mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    h = np.array(psi4.hessian("scf", molecule=mol))
    psi4.core.clean()
    m = np.array([masses[s] for s, _, _, _ in atoms])
    xyz = np.array([[x, y, z] for _, x, y, z in atoms]) / bohr
    n = len(atoms)
    centre = (m[:, None] * xyz).sum(0) / m.sum()
    r = xyz - centre
    sq = np.sqrt(np.repeat(m, 3))
    rigid = []
    for c in range(3):
        t = np.zeros((n, 3))
        t[:, c] = 1.0
        rigid.append(t.ravel() * sq)
    for c in range(3):
        axis = np.zeros(3)
        axis[c] = 1.0
        rigid.append(np.cross(axis, r).ravel() * sq)
    q, s, _ = np.linalg.svd(np.array(rigid).T, full_matrices=False)
    q = q[:, s > 1e-8 * s.max()]
    p = np.eye(3 * n) - q @ q.T
    hm = h / np.outer(sq, sq)
    w = np.linalg.eigvalsh(p @ hm @ p)
    w = w[np.argsort(np.abs(w))][q.shape[1]:]
    freq = np.sort(np.sign(w) * np.sqrt(np.abs(w)) * to_wavenumber)
    print("molecule", name)
    for s, x, y, z in atoms:
        print("atom %s %.10f %.10f %.10f" % (s, x, y, z))
    print("freq", " ".join("%.4f" % f for f in freq))
