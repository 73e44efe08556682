#!/usr/bin/python3
"""Makes guess_psi4_energies.txt, the reference energies of the guess tests
that no other fixture holds: psi4 (1.3.2) RHF, scf_type pk, e_convergence
1e-11, d_convergence 1e-9, spherical functions, on the bohr coordinates
below (those of the test decks). Run by hand from any directory; it
writes the fixture beside itself:
    PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 guess_psi4_reference.py
"""
import os

import psi4

CASES = {
    # CH3Br: C-Br 1.933, C-H 1.091 angstrom, written in bohr (0.52917721067).
    ("CH3Br", "def2-svp"): """
C 0.0000000000 0.0000000000 -2.7937711039
Br 0.0000000000 0.0000000000 0.8590694966
H 1.9535988685 0.0000000000 -3.4440258636
H -0.9767994342 1.6918718001 -3.4440258636
H -0.9767994342 -1.6918718001 -3.4440258636
""",
}

psi4.set_memory("1 GB")
psi4.core.set_output_file("/dev/null", False)
lines = ["# psi4 1.3.2 RHF energies (scf_type pk, e_convergence 1e-11, d_convergence 1e-9), made by guess_psi4_reference.py",
         "# case library energy"]
for (name, basis), atoms in CASES.items():
    psi4.core.clean()
    psi4.geometry("0 1\n" + atoms + "units bohr\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": basis, "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-9,
                      "puream": True})
    lines.append("%s %s %.10f" % (name, basis, psi4.energy("scf")))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "guess_psi4_energies.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
