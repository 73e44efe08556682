#!/usr/bin/env python3
"""Makes mopac_nos.txt, the MOPAC reference of molecules with nitrogen,
oxygen and sulfur under PM3, AM1 and MNDO, in the format of mopac_scf.txt
(heat in kcal/mol, dipole in Debye, gradient +dE/dx in kcal/mol/angstrom).

The geometries (angstrom) are MOPAC PM3 optimisations ('PM3 PRECISE NOMM
GNORM=0.01' from rough ring and chain geometries) rounded to 1e-6 angstrom;
each is then run once per method with the keywords of mopac_scf.py,
    <METHOD> 1SCF GRADIENTS PRECISE NOMM THREADS=1 AUX
by Debian's mopac (package mopac 22.0.6+dfsg-1+b1, MOPAC v22.0.6). Run by
hand from any directory:
    python3 tests/scf/data/semi/mopac_nos.py tests/scf/data/semi
It works in a temporary directory and writes only the fixture."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mopac_scf import SYMBOLS, keywords, run  # noqa: E402

MOLECULES = [
    ("water", [("O", 0.000000, -0.000000, 0.108648), ("H", 0.000000, 0.767842, -0.452362), ("H", -0.000000, -0.767842, -0.452362)]),
    ("h2s", [("S", 0.000000, 0.000000, 0.095824), ("H", 0.000000, 0.939974, -0.788223), ("H", 0.000000, -0.939974, -0.788223)]),
    ("formaldehyde", [("C", -0.000000, 0.000000, 0.000101), ("O", 0.000000, -0.000000, 1.202276), ("H", 0.000000, 0.927529, -0.574788), ("H", 0.000000, -0.927529, -0.574788)]),
    ("methanol", [("C", -0.041119, 0.653190, -0.000001), ("O", -0.052891, -0.741599, 0.000004), ("H", -1.097663, 0.935613, -0.000004), ("H", 0.446254, 1.062817, 0.893420), ("H", 0.446257, 1.062822, -0.893417), ("H", 0.849757, -1.033746, -0.000009)]),
    ("formamide", [("C", 0.021431, 0.365751, 0.000000), ("O", 1.031915, 1.048810, -0.000000), ("N", -1.204148, 1.024375, -0.000000), ("H", 0.017063, -0.735781, -0.000000), ("H", -2.051100, 0.512438, 0.000000), ("H", -1.262585, 2.014802, 0.000000)]),
    ("ethanol", [("C", 1.158284, -0.404465, -0.000002), ("C", -0.013720, 0.560087, 0.000001), ("O", -1.199356, -0.202171, 0.000008), ("H", 2.107335, 0.145969, -0.000001), ("H", 1.151398, -1.056101, 0.883558), ("H", 1.151395, -1.056097, -0.883561), ("H", 0.016540, 1.217378, 0.891380), ("H", 0.016536, 1.217378, -0.891373), ("H", -1.917803, 0.415235, -0.000031)]),
    ("acetone", [("C", -0.000000, 0.000002, 0.184439), ("O", 0.000000, -0.000001, 1.400873), ("C", 0.000000, 1.272458, -0.618997), ("C", 0.000000, -1.272459, -0.618996), ("H", -0.000000, 2.172953, 0.008716), ("H", -0.000000, -2.172954, 0.008718), ("H", 0.885972, 1.315962, -1.265791), ("H", -0.885972, 1.315962, -1.265791), ("H", 0.885972, -1.315962, -1.265793), ("H", -0.885972, -1.315962, -1.265793)]),
    ("thiophene", [("S", -0.000000, 1.468967, 0.000000), ("C", -1.234400, 0.264213, 0.000000), ("C", -0.718143, -1.000239, -0.000000), ("C", 0.718143, -1.000239, -0.000000), ("C", 1.234401, 0.264213, -0.000000), ("H", -2.292987, 0.517648, 0.000000), ("H", -1.308031, -1.916859, -0.000000), ("H", 1.308031, -1.916858, 0.000000), ("H", 2.292986, 0.517648, 0.000000)]),
    ("pyridine", [("N", -0.000001, 1.376036, 0.000000), ("C", -1.169107, 0.695207, 0.000000), ("C", -1.200812, -0.699823, -0.000000), ("C", 0.000001, -1.403158, -0.000000), ("C", 1.200811, -0.699823, 0.000000), ("C", 1.169107, 0.695206, -0.000000), ("H", -2.077527, 1.308152, -0.000000), ("H", -2.158366, -1.229516, 0.000000), ("H", 0.000000, -2.497919, 0.000000), ("H", 2.158366, -1.229516, -0.000000), ("H", 2.077527, 1.308152, -0.000000)]),
    ("uracil", [("N", 0.011205, 1.397993, 0.000000), ("C", -1.234677, 0.702260, -0.000000), ("N", -1.210383, -0.715123, -0.000000), ("C", 0.025743, -1.440275, -0.000000), ("C", 1.259984, -0.649543, -0.000000), ("C", 1.228164, 0.699665, 0.000000), ("H", 0.010310, 2.392832, -0.000000), ("O", -2.285903, 1.331138, 0.000000), ("H", -2.082211, -1.202574, 0.000000), ("O", -0.063326, -2.656930, 0.000000), ("H", 2.208075, -1.198201, 0.000000), ("H", 2.140180, 1.311467, -0.000000)]),
]


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "."
    lines = ["# Debian mopac 22.0.6+dfsg-1+b1 (MOPAC v22.0.6), '<METHOD> 1SCF GRADIENTS PRECISE NOMM THREADS=1 AUX',"
             " Cartesian input; made by mopac_nos.py. Per entry: method name charge multiplicity natoms / Z x y z"
             " (angstrom) per atom / heat (kcal/mol) / dipole x y z total (Debye) / gradient +dE/dx"
             " (kcal/mol/angstrom) per atom"]
    with tempfile.TemporaryDirectory() as work:
        for name, atoms in MOLECULES:
            for method in ("pm3", "am1", "mndo"):
                heat, vec, total, grad = run(work, f"{name}_{method}", keywords(method, 0, 1), atoms)
                lines.append(f"{method} {name} 0 1 {len(atoms)}")
                for s, x, y, z in atoms:
                    lines.append(f"{SYMBOLS[s]} {x:.10f} {y:.10f} {z:.10f}")
                lines.append(f"{heat:.5f}")
                lines.append(" ".join(f"{v:.5f}" for v in vec) + f" {total:.5f}")
                for k in range(len(atoms)):
                    lines.append(" ".join(f"{g:.6f}" for g in grad[3 * k:3 * k + 3]))
    with open(os.path.join(target, "mopac_nos.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
