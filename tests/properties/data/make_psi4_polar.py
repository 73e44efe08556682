#!/usr/bin/env python3
"""Finite-field polarizability of water HF/6-31G* from psi4 1.3.2.

Run from the build directory: python3 ../tests/properties/data/make_psi4_polar.py
The geometry is ZAM's own (the .coord of a zam run of the same deck, bohr);
the basis is 6-31G* with Cartesian d (puream false), as ZAM uses it. Every
field step is a separate psi4 SCF (pk, e/d convergence 1e-10) with
perturb_h/perturb_dipole; psi4 adds +lambda.mu to the Hamiltonian, the
opposite sign of a physical field, so alpha_ij = -(mu_i(+F e_j) - mu_i(-F e_j))/(2F).
Dipoles are printed in debye and converted with psi4's own constant.
Writes psi4_polar.txt beside this script: the field-free energy and the 3 x 3
tensor (a.u.). Scratch (PSI_SCRATCH) lives under ./psi4_scratch.
"""
import os, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
ZAM = os.path.abspath("bin/zam")
SCR = os.path.abspath("psi4_scratch")
F = 0.005

DECK = """geom=zam noor nocm symm=0
o 0.0 0.0 0.117790
h 0.0 0.755453 -0.471161
h 0.0 -0.755453 -0.471161

basi=6-31g*
gues=core
scf
stop
"""


def main():
    os.makedirs(SCR, exist_ok=True)
    with open(os.path.join(SCR, "w.inp"), "w") as f:
        f.write(DECK)
    subprocess.run([ZAM, "w.inp"], cwd=SCR, check=True)
    atoms = []
    with open(os.path.join(SCR, "w.coord")) as f:
        for line in f:
            if not line.startswith("$"):
                p = line.split()
                atoms.append((p[0], p[1], p[2], p[3]))
    geom = "\n".join(f"{a[0]} {a[1]} {a[2]} {a[3]}" for a in atoms)
    script = f"""
import psi4
psi4.set_memory('500 MB')
psi4.core.set_output_file('psi4_polar.out', False)
psi4.geometry('''
units bohr
no_reorient
no_com
symmetry c1
{geom}
''')
psi4.set_options({{'basis': '6-31g*', 'puream': False, 'scf_type': 'pk', 'e_convergence': 1e-10,
                  'd_convergence': 1e-10}})
e0 = psi4.energy('scf')
conv = psi4.constants.dipmom_au2debye
def dip(v):
    psi4.set_options({{'perturb_h': True, 'perturb_with': 'dipole', 'perturb_dipole': v}})
    psi4.energy('scf')
    return [psi4.variable('SCF DIPOLE ' + c) / conv for c in 'XYZ']
rows = []
for j in range(3):
    e = [0.0, 0.0, 0.0]
    e[j] = {F}
    plus = dip(e)
    e[j] = -{F}
    minus = dip(e)
    rows.append([-(plus[i] - minus[i]) / (2 * {F}) for i in range(3)])
with open('{os.path.join(HERE, "psi4_polar.txt")}', 'w') as f:
    f.write('# psi4 1.3.2 water HF/6-31G* (Cartesian d), central dipole differences at +-{F} a.u.;'
            ' made by make_psi4_polar.py\\n')
    f.write('energy %.10f\\n' % e0)
    for i in range(3):
        f.write('alpha ' + ' '.join('%.8f' % rows[j][i] for j in range(3)) + '\\n')
"""
    with open(os.path.join(SCR, "polar.py"), "w") as f:
        f.write(script)
    env = dict(os.environ, OMP_NUM_THREADS="1", PSI_SCRATCH=SCR)
    env["PYTHONPATH"] = "/usr/lib/x86_64-linux-gnu"
    subprocess.run(["/usr/bin/python3", "polar.py"], cwd=SCR, check=True, env=env)


if __name__ == "__main__":
    main()
