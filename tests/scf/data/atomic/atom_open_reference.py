#!/usr/bin/python3
"""Writes atom_open_reference.txt: an independent evaluation of the atomic
SCF's energy functional for open-shell atoms (average of configuration:
every shell a fractionally occupied closed shell, plus the k = 0 correction
a_0 = (N-1)/N - (4l+1)/(4l+2) of the open shell) with psi4's 3D integrals,
at the densities the program's atomic SCF returns.

Two steps, run by hand in this directory:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 atom_open_reference.py shells > atom_open_shells.txt
      the shells of each atom from psi4-data's .gbs files;
  then the program's densities of those atoms (per symmetry l, the packed
  lower triangle over the normalised contracted functions, one line
  "density <symbol> <l> <values>") are appended to that file by the test
  binary (scf_test_atomscf --gtest_filter=AtomScf.DumpOpenShellDensities,
  a test kept out of the repository), and
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 atom_open_reference.py energies atom_open_shells.txt > atom_open_reference.txt
      spreads each density evenly over the 2l+1 spherical components,
      takes the open-shell density from the natural orbitals of the open
      symmetry (occupation N against 4l+2 of the closed shells), and writes
      E = tr(D h) + 1/2 tr(D J[D]) - 1/4 tr(D K[D]) + a_0/2 sum D_O(ab) D_O(cd) R0(ac;bd),
      with R0(ac;bd) = sum_mm' (a_m c_m | b_m' d_m') / (2l+1)^2.
"""
import sys

import numpy as np
import psi4

from atom_psi4_reference import shells

ATOMS = {"B": 5, "C": 6, "N": 7, "O": 8, "F": 9, "Si": 14, "Cl": 17, "Sc": 21, "Fe": 26, "Cu": 29}
BASIS = "cc-pvdz"


def config(z):
    """Closed shells and the open shell (l, N) of the program's Aufbau."""
    order = []
    for g in range(1, 5):
        for v in (2 * g - 1, 2 * g):
            for l in range(g - 1, -1, -1):
                if v - l > l:
                    order.append(l)
    count, openl = 0, None
    for l in order:
        if count + 2 * (2 * l + 1) > z:
            openl = l
            break
        count += 2 * (2 * l + 1)
    return openl, z - count


def write_shells():
    print("# %s shells from psi4-data; density lines from the program's atomic SCF;" % BASIS)
    print("# energies by atom_open_reference.py with psi4 %s integrals (see the script)" % psi4.__version__)
    for symbol, z in ATOMS.items():
        print("atom %s %s %d 0" % (symbol, BASIS, z))
        for l, exps, coefs in shells(BASIS, symbol):
            print("shell %d %d %s %s" % (l, len(exps), " ".join(exps), " ".join(coefs)))


def energies(path):
    lines = open(path).read().splitlines()
    dens = {}
    for line in lines:
        w = line.split()
        if w and w[0] == "density":
            dens[(w[1], int(w[2]))] = [float(x) for x in w[3:]]
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    out = []
    energy_of = {}
    for symbol, z in ATOMS.items():
        psi4.core.clean()
        mol = psi4.geometry("0 %d\n%s 0 0 0\nsymmetry c1\nno_reorient\nno_com\n" % (1 + z % 2, symbol))
        psi4.set_options({"basis": BASIS, "puream": True})
        wfn = psi4.core.Wavefunction.build(mol, BASIS)
        bs = wfn.basisset()
        mints = psi4.core.MintsHelper(bs)
        s = np.asarray(mints.ao_overlap())
        h = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential())
        eri = np.asarray(mints.ao_eri())
        nbf = bs.nbf()
        # functions of each symmetry: [radial index][component]
        funcs = {}
        for k in range(bs.nshell()):
            sh = bs.shell(k)
            funcs.setdefault(sh.am, []).append([sh.function_index + m for m in range(2 * sh.am + 1)])
        d3 = np.zeros((nbf, nbf))
        dl = {}
        for l, rows in funcs.items():
            n = len(rows)
            packed = dens.get((symbol, l), [0.0] * (n * (n + 1) // 2))
            m = np.zeros((n, n))
            k = 0
            for i in range(n):
                for j in range(i + 1):
                    m[i, j] = m[j, i] = packed[k]
                    k += 1
            dl[l] = m
            for i in range(n):
                for j in range(n):
                    for c in range(2 * l + 1):
                        d3[rows[i][c], rows[j][c]] = m[i, j] / (2 * l + 1)
        jm = np.einsum("pqrs,rs->pq", eri, d3)
        km = np.einsum("prqs,rs->pq", eri, d3)
        e = np.sum(d3 * h) + 0.5 * np.sum(d3 * jm) - 0.25 * np.sum(d3 * km)
        openl, nopen = config(z)
        if openl is not None and nopen > 0:
            rows = funcs[openl]
            n = len(rows)
            sl = np.array([[s[rows[i][0], rows[j][0]] for j in range(n)] for i in range(n)])
            # natural orbitals in the metric S: S^1/2 D S^1/2
            w, u = np.linalg.eigh(sl)
            half = u @ np.diag(np.sqrt(w)) @ u.T
            occ, vec = np.linalg.eigh(half @ dl[openl] @ half)
            pick = int(np.argmin(np.abs(occ - nopen)))
            v = np.linalg.solve(half, vec[:, pick])
            dopen = nopen * np.outer(v, v)
            y = 4 * openl + 2
            a0 = (nopen - 1.0) / nopen - (y - 1.0) / y
            # R0(ac;bd) over the radial functions from the 3D integrals
            g = 2 * openl + 1
            r0 = np.zeros((n, n, n, n))
            for a in range(n):
                for c in range(n):
                    for b in range(n):
                        for d in range(n):
                            r0[a, c, b, d] = sum(eri[rows[a][p], rows[c][p], rows[b][q], rows[d][q]]
                                                 for p in range(g) for q in range(g)) / g ** 2
            e += 0.5 * a0 * np.einsum("ab,cd,acbd->", dopen, dopen, r0)
        energy_of[symbol] = e
    for line in lines:
        w = line.split()
        if w and w[0] == "atom":
            line = "atom %s %s %s %.10f" % (w[1], w[2], w[3], energy_of[w[1]])
        out.append(line)
    print("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "shells":
        write_shells()
    else:
        energies(sys.argv[2])
