#!/usr/bin/python3
"""Makes guess_psi4_energies.txt, the reference energies of the guess tests
that no other fixture holds: psi4 (1.3.2) RHF, scf_type pk, e_convergence
1e-11, d_convergence 1e-9, spherical functions, on the bohr coordinates
below (those of the test decks). CuH takes the program's built-in STO-3G
(copied from the <job>.basis of a run; it differs from psi4's own STO-3G
for copper) and psi4's SAD start, which reaches the same one of the
several RHF solutions of CuH as the program's Hueckel start. Run by hand
from any directory; it writes the fixture beside itself:
    PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 guess_psi4_reference.py
"""
import os

import psi4

# The program's built-in STO-3G for Cu and H (5 spherical d functions).
BUILTIN_STO3G = """
spherical
****
Cu 0
S 3 1.00
 1.80180664E+003 1.5432897E-001
 3.28201355E+002 5.3532815E-001
 8.88240891E+001 4.4463453E-001
SP 3 1.00
 1.44121216E+002 -9.996723E-002 1.5591627E-001
 3.34906731E+001 3.9951283E-001 6.0768372E-001
 1.08922062E+001 7.0011544E-001 3.919574E-001
SP 3 1.00
 1.19749737E+001 -2.1962038E-001 1.05876E-002
 3.3409874E+000 2.2559543E-001 5.9516698E-001
 1.3076398E+000 9.0039843E-001 4.620010E-001
SP 3 1.00
 6.309329E-001 -3.0884412E-001 -1.2154686E-001
 2.328539E-001 1.960641E-002 5.7152277E-001
 1.028307E-001 1.1310344E+000 5.4989493E-001
D 3 1.00
 1.10648012E+001 1.6865961E-001
 3.4693849E+000 5.8479846E-001
 1.3514109E+000 4.0567794E-001
****
H 0
S 3 1.00
 3.42525091E+000 1.5432897E-001
 6.2391373E-001 5.3532814E-001
 1.688554E-001 4.4463454E-001
****
"""


def builtin_sto3g(mol, role):
    mol.set_basis_all_atoms("builtin-sto-3g", role=role)
    return {"builtin-sto-3g": BUILTIN_STO3G}


psi4.qcdb.libmintsbasisset.basishorde["BUILTIN-STO-3G"] = builtin_sto3g

CASES = {
    # CH3Br: C-Br 1.933, C-H 1.091 angstrom, written in bohr (0.52917721067).
    ("CH3Br", "def2-svp"): """
C 0.0000000000 0.0000000000 -2.7937711039
Br 0.0000000000 0.0000000000 0.8590694966
H 1.9535988685 0.0000000000 -3.4440258636
H -0.9767994342 1.6918718001 -3.4440258636
H -0.9767994342 -1.6918718001 -3.4440258636
""",
    # CuH: Cu-H 1.46 angstrom, in bohr as the program turns the deck into it.
    ("CuH", "builtin-sto-3g"): """
Cu 0.0 0.0 0.0
H 0.0 0.0 2.7589999472
""",
}

psi4.set_memory("1 GB")
psi4.core.set_output_file("/dev/null", False)
lines = ["# psi4 1.3.2 RHF energies (scf_type pk, e_convergence 1e-11, d_convergence 1e-9, SAD start), made by guess_psi4_reference.py",
         "# case library energy"]
for (name, basis), atoms in CASES.items():
    psi4.core.clean()
    psi4.geometry("0 1\n" + atoms + "units bohr\nno_reorient\nno_com\nsymmetry c1\n")
    psi4.set_options({"basis": basis, "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-9,
                      "puream": True, "guess": "sad"})
    lines.append("%s %s %.10f" % (name, basis, psi4.energy("scf")))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "guess_psi4_energies.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
