#!/usr/bin/python3
"""Reference numbers of the guess tests, made once with the Debian package
psi4 (1.3.2) and numpy; the output files beside this script are committed.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 m1_psi4_reference.py

Writes
  m1_water_sto3g.basis, m1_water_631gs.basis   water bases in the job-file form
  m1_water.coord                                its coordinates (bohr)
  m1_sto3g_orbitals.txt   the converged STO-3G RHF orbitals of water (psi4
                          function order: O 1s 2s 2px 2py 2pz, H 1s, H 1s)
  m1_psi4_reference.txt   extended Hueckel orbital energies of four molecules
                          (psi4 overlaps of the minimal guess basis, the
                          Hueckel matrix built by the rules of the guess, and
                          numpy's generalised eigensolver), and invariants of
                          the STO-3G orbitals projected onto 6-31G*: the
                          kinetic and nuclear-attraction energies of the
                          projected density, tr(D T) and tr(D V), for the five
                          occupied and for all seven orbitals.
The projection is computed independently as
  C1 = S^-1 S12 C0 (C0^T S12^T S^-1 S12 C0)^-1/2
with psi4's overlaps between the two bases."""
import os

import numpy as np
import psi4

psi4.set_output_file("/tmp/m1_psi4_reference.out", False)
psi4.set_memory("500 MB")

WATER = [("O", 0.0, 0.0, -0.14322581), ("H", 1.43153, 0.0, 1.136538), ("H", -1.43153, 0.0, 1.136538)]
GBS = "/usr/share/psi4/basis/"


def molecule(atoms):
    text = "units bohr\nnocom\nnoreorient\nsymmetry c1\n"
    text += "\n".join("%s %.10f %.10f %.10f" % a for a in atoms)
    return psi4.geometry(text)


def read_gbs(path, symbols):
    """symbol -> list of (type, [(exp, [coefs])]) from a gbs file."""
    out = {}
    lines = open(path).read().splitlines()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if len(words) == 2 and words[1] == "0" and words[0].capitalize() in symbols:
            sym = words[0].capitalize()
            shells = []
            i += 1
            while not lines[i].startswith("****"):
                kind, n = lines[i].split()[0], int(lines[i].split()[1])
                prims = []
                for k in range(n):
                    w = lines[i + 1 + k].replace("D", "E").split()
                    prims.append((float(w[0]), [float(x) for x in w[1:]]))
                shells.append((kind, prims))
                i += n + 1
            out[sym] = shells
        i += 1
    return out


def job_basis(path, shells_of, atoms, dtype):
    """Writes a <job>.basis file: one block per kind of atom."""
    nf = {"S": 1, "P": 3, "SP": 4, "D": 6}
    ncf = nsh = npr = 0
    for a in atoms:
        for kind, prims in shells_of[a[0]]:
            ncf += nf[kind]
            nsh += 1
            npr += len(prims)
    name = {"S": "s  ", "P": "p  ", "SP": "l  ", "D": dtype}
    with open(path, "w") as f:
        f.write("$nbasis %6d\n$nshell %6d\n$nprim  %6d\n$basis\n" % (ncf, nsh, npr))
        for sym in dict.fromkeys(a[0] for a in atoms):
            f.write("for       %s\n" % sym)
            for kind, prims in shells_of[sym]:
                for k, (e, cs) in enumerate(prims):
                    head = name[kind] if k == 0 else "   "
                    f.write(head + "   " + "%.16E" % e + "".join("  %.16E" % c for c in cs) + "\n")
        f.write("$end\n")


def psi4_basis(shells_of, name, spherical):
    text = "assign %s\n[%s]\n%s\n" % (name, name, "spherical" if spherical else "cartesian")
    for sym, shells in shells_of.items():
        text += "****\n%s 0\n" % sym
        for kind, prims in shells:
            text += "%s %d 1.00\n" % (kind, len(prims))
            for e, cs in prims:
                text += "  %.17E" % e + "".join("  %.17E" % c for c in cs) + "\n"
    text += "****\n"
    return text


def build_basis(mol, text, key):
    psi4.basis_helper(text, name=key, key="BASIS", set_option=True)
    return psi4.core.BasisSet.build(mol, "BASIS", psi4.core.get_global_option("BASIS"))


# ---- extended Hueckel ---------------------------------------------------------

SUB = ["1s", "2s", "2p", "3s", "3p", "3d", "4s", "4p"]
ENERGY = {  # the built-in table of the guess, single precision
    "H": {"1s": -0.465916},
    "O": {"1s": -20.386997, "2s": -2.331496, "2p": -0.598205},
    "Cl": {"1s": -103.92151, "2s": -18.418398, "2p": -7.95622, "3s": -2.084615, "3p": -1.009493},
    "Sc": {"1s": -164.45087, "2s": -32.346054, "2p": -15.535304, "3s": -4.795401, "3p": -3.242324,
           "3d": -0.257829, "4s": -0.414754},
    "Br": {"1s": -485.88885, "2s": -108.67432, "2p": -58.08779, "3s": -20.247791, "3p": -15.864684,
           "3d": -3.066315, "4s": -2.115744, "4p": -1.128048},
}
ZNUM = {"H": 1, "O": 8, "Cl": 17, "Sc": 21, "Br": 35}
CORE = {"H": 0, "O": 1, "Cl": 5, "Sc": 9, "Br": 9}


def mini_shells():
    """symbol -> [(subshell, type, prims)] from the generated C++ table."""
    rows = {}
    here = os.path.dirname(os.path.abspath(__file__))
    text = open(os.path.join(here, "..", "..", "..", "src", "scf", "huckel_basis.cpp")).read()
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("{") or "//" not in line:
            continue
        body, comment = line.split("//")
        sym, sub = comment.split()
        nums = body.replace("{", " ").replace("}", " ").replace("f", " ").replace(",", " ").split()
        exps = [float(np.float32(x)) for x in nums[2:5]]
        coefs = [float(np.float32(x)) for x in nums[5:8]]
        kind = {"s": "S", "p": "P", "d": "D"}[sub[1]]
        rows.setdefault(sym, []).append((sub, kind, list(zip(exps, [[c] for c in coefs]))))
    return rows


def huckel_energies(atoms):
    mini = mini_shells()
    mol = molecule(atoms)
    psi4.set_options({"puream": True})
    used = {a[0]: [(k, p) for _, k, p in mini[a[0]]] for a in atoms}
    bs = build_basis(mol, psi4_basis(used, "minihuck", True), "minihuck")
    s = np.array(psi4.core.MintsHelper(bs).ao_overlap())
    funcs = []  # (atom, subshell, core)
    for ia, a in enumerate(atoms):
        k = 0
        for sub, kind, _ in mini[a[0]]:
            for _ in range({"S": 1, "P": 3, "D": 5}[kind]):
                k += 1
                funcs.append((ia, sub, k <= CORE[a[0]], float(np.float32(ENERGY[a[0]][sub]))))
    n = len(funcs)
    assert n == s.shape[0]
    h = np.zeros((n, n))
    for j, (aj, sj, cj, ej) in enumerate(funcs):
        for l, (al, sl, cl, el) in enumerate(funcs):
            if j == l:
                h[j, l] = ej
            elif not cj and not cl:
                h[j, l] = 0.875 * (ej + el) * s[j, l]
            elif cj != cl:
                h[j, l] = 0.4375 * (ej + el) * s[j, l]
            elif aj == al:
                z = ZNUM[atoms[aj][0]]
                pair = {sj, sl}
                kk = 2.0
                if 11 <= z <= 18 and pair == {"1s", "2s"}:
                    kk = 1.98
                if 19 <= z <= 36:
                    kk = {frozenset({"1s", "2s"}): 1.88, frozenset({"1s", "3s"}): 2.66,
                          frozenset({"2s", "3s"}): 1.12, frozenset({"2p", "3p"}): 1.77}.get(frozenset(pair), 2.0)
                h[j, l] = 0.5 * kk * (ej + el) * s[j, l]
    low = np.linalg.cholesky(s)
    li = np.linalg.inv(low)
    return np.linalg.eigvalsh(li @ h @ li.T)


# ---- projection ---------------------------------------------------------------

def projection():
    sto = read_gbs(GBS + "sto-3g.gbs", {"H", "O"})
    pop = read_gbs(GBS + "6-31gs.gbs", {"H", "O"})
    job_basis("m1_water_sto3g.basis", sto, WATER, "d6 ")
    job_basis("m1_water_631gs.basis", pop, WATER, "d6 ")
    with open("m1_water.coord", "w") as f:
        f.write("$coordinates\n")
        for k, (s, x, y, z) in enumerate(WATER):
            f.write("%-8s  %20.14f%20.14f%20.14f%20.14f%20.14f\n" % (s + str(k + 1), x, y, z, ZNUM[s], 1.0))
        f.write("$end\n")

    mol = molecule(WATER)
    psi4.set_options({"puream": False, "scf_type": "pk", "e_convergence": 1e-12, "d_convergence": 1e-10,
                      "guess": "core"})
    bs0 = build_basis(mol, psi4_basis(sto, "mysto", False), "mysto")
    psi4.set_options({"basis": "mysto"})
    energy, wfn = psi4.energy("scf", return_wfn=True, molecule=mol)
    c0 = np.array(wfn.Ca())
    bs1 = build_basis(mol, psi4_basis(pop, "my631gs", False), "my631gs")
    m1 = psi4.core.MintsHelper(bs1)
    s1 = np.array(m1.ao_overlap())
    s12 = np.array(m1.ao_overlap(bs1, bs0))
    t1 = np.array(m1.ao_kinetic())
    v1 = np.array(m1.ao_potential())
    out = {"sto3g_scf_energy": energy}
    for nocc in (5, 7):
        d = np.linalg.solve(s1, s12 @ c0[:, :nocc])
        o = d.T @ s1 @ d
        w, u = np.linalg.eigh(o)
        c1 = d @ u @ np.diag(w ** -0.5) @ u.T
        dens = c1 @ c1.T
        out["proj%d_kinetic" % nocc] = np.trace(dens @ t1)
        out["proj%d_attraction" % nocc] = np.trace(dens @ v1)
        out["proj%d_lowest_eigenvalue" % nocc] = w[0]
    with open("m1_sto3g_orbitals.txt", "w") as f:
        f.write("# psi4 STO-3G RHF orbitals of water, column by column (7 x 7), psi4 function order\n")
        for k in range(7):
            f.write(" ".join("%.17e" % x for x in c0[:, k]) + "\n")
    return out


def main():
    ref = projection()
    cases = {
        "water": WATER,
        "hcl": [("H", 0.0, 0.0, 0.0), ("Cl", 0.0, 0.0, 2.4)],
        "sch": [("Sc", 0.0, 0.0, 0.0), ("H", 0.0, 0.0, 3.4)],
        "hbr": [("Br", 0.0, 0.0, 0.0), ("H", 0.0, 0.0, 2.67)],
    }
    with open("m1_psi4_reference.txt", "w") as f:
        f.write("# made by m1_psi4_reference.py with psi4 1.3.2 and numpy\n")
        for key, value in ref.items():
            f.write("%s %.15e\n" % (key, value))
        for name, atoms in cases.items():
            e = huckel_energies(atoms)
            f.write("huckel_%s %d %s\n" % (name, len(e), " ".join("%.15e" % x for x in e)))


if __name__ == "__main__":
    main()
