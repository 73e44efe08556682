# References of the two-fragment tests of tests/mp2/test_lmp2iter_run.cpp
# (Lmp2IterationsRun.TwoAtomsFarApart): two closed-shell atoms far apart, from psi4
# 1.3.2 with conventional integrals:
#   he2: He...He 4 angstrom, cc-pVDZ, all electrons;
#   ar2: Ar...Ar 7 angstrom, 6-31G* with Cartesian d functions, frozen core.
# Every pair of orbitals on different atoms is a weak pair of the local
# run, and with full domains its strong pairs are those of each atom in the
# dimer's basis. For each dimer the file holds the counterpoise-corrected
# MP2 correlation interaction energy, E_corr(dimer) - E_corr(A in the dimer
# basis) - E_corr(B in the dimer basis), which is what the pairs between
# the atoms recover, and the correlation energy of one atom in the dimer's
# basis (hartree).
# Run from a scratch directory (PSI_SCRATCH set to it):
#   OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 lmp2_fragments_psi4.py > lmp2_fragments_psi4.txt
# (psi4's own lines on stdout, if any, dropped: the file keeps the "#" lines and the values).
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_fragments.out", False)
CASES = [("he2", "He", 4.0, {"basis": "cc-pvdz", "freeze_core": False}),
         ("ar2", "Ar", 7.0, {"basis": "6-31g*", "puream": False, "freeze_core": True})]
print("# psi4 1.3.2: counterpoise-corrected MP2 correlation interaction energies and one atom's correlation")
print("# energy in the dimer's basis (hartree)")
for name, atom, r, options in CASES:
    psi4.core.clean_options()
    psi4.set_options({"scf_type": "pk", "mp2_type": "conv", "e_convergence": 1e-12, "d_convergence": 1e-11})
    psi4.set_options(options)
    dimer = "0 1\n%s 0.0 0.0 0.0\n--\n0 1\n%s 0.0 0.0 %.1f\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n" % (
        atom, atom, r)
    hf = psi4.energy("scf", molecule=psi4.geometry(dimer), bsse_type="cp")
    mp2 = psi4.energy("mp2", molecule=psi4.geometry(dimer), bsse_type="cp")
    ghosted = "0 1\n%s 0.0 0.0 0.0\n@%s 0.0 0.0 %.1f\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n" % (
        atom, atom, r)
    psi4.energy("mp2", molecule=psi4.geometry(ghosted))
    print("%s correlation_interaction %.12f" % (name, mp2 - hf))
    print("%s atom_in_dimer_basis %.12f" % (name, psi4.variable("MP2 CORRELATION ENERGY")))
    psi4.core.clean()
