#!/usr/bin/python3
"""Reference energy of the QM/MM test (test_qmmm_run.cpp): psi4 1.3.2 RHF
STO-3G (scf_type pk, e_convergence 1e-11, d_convergence 1e-9) of the model
system of ethane split into a QM methyl (C1 and its three H) and an MM
methyl: the QM atoms and one link hydrogen on the C1-C5 bond at the bond
factor g = sqrt(t(H) t(C)) / t(C) of the single-precision bond-length table
(t(H) 1.42, t(C) 2.93). Coordinates: the test deck's angstrom values times
the program's bohr per angstrom (1e-10 m over its bohr radius 0.529177249e-10 m).
Run by hand; it writes qmmm_psi4_reference.txt beside itself:
    PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 qmmm_psi4_reference.py
"""
import math
import os
import struct

import psi4

ANGS = 1.0e-10 / 0.529177249e-10
QM = [("C", 0.0, 0.0, 0.0), ("H", 1.028, 0.0, -0.363), ("H", -0.514, 0.8903, -0.363), ("H", -0.514, -0.8903, -0.363)]
MM_CARBON = (0.0, 0.0, 1.54)


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


t_h, t_c = single(1.42), single(2.93)
g = math.sqrt(t_h * t_c) / math.sqrt(t_c * t_c)
c1 = [v * ANGS for v in QM[0][1:]]
c5 = [v * ANGS for v in MM_CARBON]
link = [c1[k] + g * (c5[k] - c1[k]) for k in range(3)]
atoms = [(s, [v * ANGS for v in xyz]) for s, *xyz in QM] + [("H", link)]
geometry = "\n".join(f"{s} {x:.15f} {y:.15f} {z:.15f}" for s, (x, y, z) in atoms)
psi4.core.set_output_file(os.devnull, False)
psi4.geometry(f"0 1\n{geometry}\nunits bohr\nsymmetry c1\nno_reorient\nno_com\n")
psi4.set_options({"basis": "sto-3g", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-9,
                  "puream": False})
energy = psi4.energy("scf")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "qmmm_psi4_reference.txt"), "w") as out:
    out.write("# psi4 1.3.2 RHF/STO-3G of the QM/MM model system (CH3 + link H), made by qmmm_psi4_reference.py\n")
    out.write(f"bond_factor {g!r}\n")
    out.write(f"link_distance_angstrom {g * 1.54!r}\n")
    out.write(f"model_energy {energy!r}\n")
