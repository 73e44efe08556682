#!/usr/bin/python3
"""Reference populations and localised orbitals of the population and
localisation tests, made once with the Debian package psi4 (1.3.2); the
output file pop_psi4_reference.txt beside this script is committed.

    PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 pop_psi4_reference.py

It reads the program's own job files of the SCF tests (scf_<case>.coord and
scf_<case>.basis, see scf_psi4_reference.py; loc_water_631gs.coord is the
<job>.coord of the water deck of the tests), runs psi4 SCF on each (scf_type
pk, e_convergence 1e-12, d_convergence 1e-10, no symmetry, Cartesian d) and
writes, one line per value:

  <case> mulliken <atom> <charge>       oeprop MULLIKEN_CHARGES
  <case> lowdin <atom> <charge>         oeprop LOWDIN_CHARGES
  <case> mayer <a> <b> <index>          oeprop MAYER_INDICES (closed shell)
  <case> wiberg <a> <b> <index>         oeprop WIBERG_LOWDIN_INDICES (closed shell)
  <case> lowdin_unit <atom> <charge>, <case> wiberg_unit <a> <b> <index>
      the Lowdin analysis of psi4's density and overlap with every basis
      function scaled to unit self-overlap (psi4 leaves the xy, xz, yz
      components of a Cartesian d shell at 1/3); equal to the oeprop values
      for spherical d
  <case> <method> orbital <k> <eloc> <x> <y> <z>
      the occupied orbitals above -3.0 hartree localised by psi4's Localizer
      (BOYS or PIPEK_MEZEY, convergence 1e-12), sorted by their diagonal Fock
      element <k|F|k>; x, y, z the centroid <k|r|k> (bohr)
  <case> <method> functional <value>
      boys: sum over those orbitals of |<k|r|k>|^2 (bohr^2);
      pipek: sum over them and the atoms of the squared Mulliken population
"""
import os

import numpy as np
import psi4

from scf_psi4_reference import HERE, molecule_and_basis

POP_CASES = [("water_631gs", 1), ("ammonia_631gs", 1), ("oh_631gs", 2), ("water_ccpvdz", 1)]
# The localised orbitals' centroids depend on the orientation: water in the
# standard orientation of the program's current geometry module.
LOC_CASES = [("water_631gs", "loc_water_631gs.coord"), ("methane_631gs", "scf_methane_631gs.coord")]


def run(case, mult, coord=None):
    mol, spherical = molecule_and_basis(case, mult, coord)
    psi4.set_options({"scf_type": "pk", "reference": "uhf" if mult > 1 else "rhf",
                      "e_convergence": 1e-12, "d_convergence": 1e-10, "puream": spherical,
                      "guess": "sad", "maxiter": 200, "ints_tolerance": 1e-14,
                      "local_convergence": 1e-12, "local_maxiter": 10000})
    e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    return wfn


def populations(case, mult, out):
    wfn = run(case, mult)
    psi4.oeprop(wfn, "MULLIKEN_CHARGES")
    for a, q in enumerate(np.asarray(wfn.atomic_point_charges())):
        out.append("%s mulliken %d %.10f" % (case, a + 1, q))
    psi4.oeprop(wfn, "LOWDIN_CHARGES")
    for a, q in enumerate(np.asarray(wfn.atomic_point_charges())):
        out.append("%s lowdin %d %.10f" % (case, a + 1, q))
    if mult == 1:
        psi4.oeprop(wfn, "MAYER_INDICES", "WIBERG_LOWDIN_INDICES")
        for key, word in (("MAYER_INDICES", "mayer"), ("WIBERG_LOWDIN_INDICES", "wiberg")):
            m = np.asarray(wfn.array_variable(key))
            for a in range(m.shape[0]):
                for b in range(a):
                    out.append("%s %s %d %d %.10f" % (case, word, a + 1, b + 1, m[a, b]))
    # psi4 normalises the x^2 component of a Cartesian d shell and leaves
    # xy at a self-overlap of 1/3; Lowdin populations depend on that scale.
    # The same analysis with every function scaled to unit self-overlap:
    mints = psi4.core.MintsHelper(wfn.basisset())
    s = np.asarray(mints.ao_overlap())
    d = np.asarray(wfn.Da()) + np.asarray(wfn.Db())
    scale = 1.0 / np.sqrt(np.diag(s))
    s = s * np.outer(scale, scale)
    d = d / np.outer(scale, scale)
    w, u = np.linalg.eigh(s)
    root = u @ np.diag(np.sqrt(w)) @ u.T
    p = root @ d @ root
    mol = wfn.molecule()
    atom_of = [wfn.basisset().function_to_center(mu) for mu in range(s.shape[0])]
    q = [mol.Z(a) for a in range(mol.natom())]
    for mu, a in enumerate(atom_of):
        q[a] -= p[mu, mu]
    for a in range(mol.natom()):
        out.append("%s lowdin_unit %d %.10f" % (case, a + 1, q[a]))
    if mult == 1:
        for a in range(mol.natom()):
            for b in range(a):
                ia = [mu for mu, x in enumerate(atom_of) if x == a]
                ib = [mu for mu, x in enumerate(atom_of) if x == b]
                out.append("%s wiberg_unit %d %d %.10f" % (case, a + 1, b + 1, float((p[np.ix_(ia, ib)] ** 2).sum())))
    psi4.core.clean()


def localised(case, coord, out):
    wfn = run(case, 1, coord)
    nocc = wfn.nalpha()
    eps = np.asarray(wfn.epsilon_a())[:nocc]
    ival = int((eps < -3.0).sum())
    c = np.asarray(wfn.Ca())[:, ival:nocc]
    mints = psi4.core.MintsHelper(wfn.basisset())
    # psi4's dipole integrals carry the electron's charge: -r.
    r = [-np.asarray(m) for m in mints.ao_dipole()]
    s = np.asarray(mints.ao_overlap())
    f = np.asarray(wfn.Fa())
    atom_of = [wfn.basisset().function_to_center(mu) for mu in range(s.shape[0])]
    for method, word in (("BOYS", "boys"), ("PIPEK_MEZEY", "pipek")):
        loc = psi4.core.Localizer.build(method, wfn.basisset(), psi4.core.Matrix.from_array(c))
        loc.localize()
        l = np.asarray(loc.L)
        eloc = np.einsum("mk,mn,nk->k", l, f, l)
        cent = np.array([np.einsum("mk,mn,nk->k", l, x, l) for x in r])
        order = np.argsort(eloc, kind="stable")
        for k, i in enumerate(order):
            out.append("%s %s orbital %d %.10f %.10f %.10f %.10f" % (case, word, k + 1, eloc[i], *cent[:, i]))
        boys = float((cent ** 2).sum())
        sc = s @ l
        q = np.zeros((wfn.molecule().natom(), l.shape[1]))
        for mu, a in enumerate(atom_of):
            q[a] += l[mu] * sc[mu]
        pipek = float((q ** 2).sum())
        out.append("%s %s functional %.10f" % (case, word, boys if word == "boys" else pipek))
    psi4.core.clean()


if __name__ == "__main__":
    psi4.set_memory("2000 MB")
    psi4.set_output_file(os.devnull, False)
    lines = []
    for case, mult in POP_CASES:
        populations(case, mult, lines)
    for case, coord in LOC_CASES:
        localised(case, coord, lines)
    with open(os.path.join(HERE, "pop_psi4_reference.txt"), "w") as f:
        f.write("# psi4 1.3.2, scf_type pk, e_convergence 1e-12, d_convergence 1e-10, Cartesian d, basis and "
                "geometry from the program's job files; made by pop_psi4_reference.py\n")
        f.write("\n".join(lines) + "\n")
