#!/usr/bin/env python3
"""Analytic (CPHF) static polarizabilities from psi4 1.3.2 for the pola card
tests: RHF, scf_type pk, solver_convergence 1e-10, psi4's
properties('scf', properties=['DIPOLE_POLARIZABILITIES']).

Run from the build directory: python3 ../tests/properties/data/make_psi4_pola.py
Each geometry is ZAM's own: the .coord (bohr) of a zam run of the deck below,
so that the tensor is in ZAM's frame. 6-31G* with Cartesian d (puream false), STO-3G,
cc-pVDZ with spherical d from cc-pvdz.bas beside this script (H as
tests/scf/data/cc-pvdz.bas, F transcribed from psi4's cc-pvdz.gbs). Writes psi4_pola.txt
beside this script: per molecule its name and the tensor xx xy xz yy yz zz
(a.u.). Scratch (PSI_SCRATCH) lives under ./psi4_pola_scratch.
"""
import os, subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ZAM = os.path.abspath("bin/zam")
SCR = os.path.abspath("psi4_pola_scratch")

# name, psi4 basis, puream, the geometry lines of the zam deck (angstrom), zam basis
CASES = [
    ("water_631gs", "6-31g*", False, "o 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161",
     "6-31g*"),
    ("ammonia_631gs", "6-31g*", False,
     "n 0.0 0.0 0.117300\nh 0.0 0.937700 -0.273700\nh 0.812070 -0.468850 -0.273700\n"
     "h -0.812070 -0.468850 -0.273700", "6-31g*"),
    ("benzene_631gs", "6-31g*", False,
     "c 0.0 1.391500 0.0\nc 1.205074 0.695750 0.0\nc 1.205074 -0.695750 0.0\nc 0.0 -1.391500 0.0\n"
     "c -1.205074 -0.695750 0.0\nc -1.205074 0.695750 0.0\nh 0.0 2.471500 0.0\nh 2.140382 1.235750 0.0\n"
     "h 2.140382 -1.235750 0.0\nh 0.0 -2.471500 0.0\nh -2.140382 -1.235750 0.0\nh -2.140382 1.235750 0.0",
     "6-31g*"),
    ("fh_ccpvdz", "cc-pvdz", True, "f 0.0 0.0 0.0\nh 0.0 0.0 0.916800", "cc-pvdz"),
    # A minimal basis: fewer virtual than occupied orbitals.
    ("water_sto3g", "sto-3g", False, "o 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161",
     "sto-3g"),
]


def zam_coord(name, geom, basis):
    d = os.path.join(SCR, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "w.inp"), "w") as f:
        f.write("geom=zam\n%s\n\nbasi=%s\ngues=core\nscf\nstop\n" % (geom, basis))
    env = dict(os.environ, ZAM_SCRDIR=d, ZAM_BASDIR=HERE + "/")
    subprocess.run([ZAM, "w.inp"], cwd=d, check=True, env=env)
    atoms = []
    with open(os.path.join(d, "w.coord")) as f:
        for line in f:
            if not line.startswith("$"):
                p = line.split()
                atoms.append("%s %s %s %s" % (p[0], p[1], p[2], p[3]))
    return "\n".join(atoms)


def main():
    os.makedirs(SCR, exist_ok=True)
    body = []
    for name, basis, pure, geom, zbasis in CASES:
        body.append((name, basis, pure, zam_coord(name, geom, zbasis)))
    script = "import psi4\npsi4.set_memory('1000 MB')\npsi4.set_num_threads(1)\n" \
             "psi4.core.set_output_file('psi4_pola.out', False)\n" \
             "out = open(%r, 'w')\n" % os.path.join(HERE, "psi4_pola.txt")
    script += "out.write('# psi4 1.3.2 RHF CPHF polarizabilities (a.u.), pk, solver_convergence 1e-10;" \
              " made by make_psi4_pola.py: name xx xy xz yy yz zz\\n')\n"
    for name, basis, pure, coord in body:
        script += """
psi4.core.clean()
mol = psi4.geometry('''
units bohr
no_reorient
no_com
symmetry c1
%s
''')
psi4.set_options({'basis': %r, 'puream': %r, 'scf_type': 'pk', 'e_convergence': 1e-12,
                  'd_convergence': 1e-10, 'solver_convergence': 1e-10})
psi4.properties('scf', properties=['DIPOLE_POLARIZABILITIES'], molecule=mol)
t = [psi4.variable('DIPOLE POLARIZABILITY ' + k) for k in ('XX', 'XY', 'XZ', 'YY', 'YZ', 'ZZ')]
out.write(%r + ' ' + ' '.join('%%.10f' %% v for v in t) + '\\n')
""" % (coord, basis, pure, name)
    script += "out.close()\n"
    with open(os.path.join(SCR, "pola.py"), "w") as f:
        f.write(script)
    env = dict(os.environ, OMP_NUM_THREADS="1", PSI_SCRATCH=SCR)
    env["PYTHONPATH"] = "/usr/lib/x86_64-linux-gnu"
    subprocess.run(["/usr/bin/python3", "pola.py"], cwd=SCR, check=True, env=env)


if __name__ == "__main__":
    main()
