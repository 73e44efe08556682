#!/usr/bin/python3
"""Peer of zam_bench_lmp2: psi4's conventional MP2 (frozen core) on the
molecules of the benchmark: benzene (the geometry of zambench::benzene_nosym)
and all-trans n-octane and n-decane (zambench::alkane_nosym: C-C 1.53 A, C-H
1.09 A, tetrahedral angles), 6-31G* with Cartesian d, RHF, C1, one thread.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 lmp2_psi4.py

A converged SCF (scf_type pk, not timed), then energy('mp2') (mp2_type
conv, freeze_core true) on that wavefunction, timed by the CPU seconds of
this process; prints "<molecule> <seconds> <MP2 correlation energy>".
"""
import math
import os
import resource

BENZENE = """C   0.000000   1.391500   0.000000
C   1.205074   0.695750   0.000000
C   1.205074  -0.695750   0.000000
C   0.000000  -1.391500   0.000000
C  -1.205074  -0.695750   0.000000
C  -1.205074   0.695750   0.000000
H   0.000000   2.471500   0.000000
H   2.140382   1.235750   0.000000
H   2.140382  -1.235750   0.000000
H   0.000000  -2.471500   0.000000
H  -2.140382  -1.235750   0.000000
H  -2.140382   1.235750   0.000000"""


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def alkane(carbons):
    half = 0.5 * math.acos(-1.0 / 3.0)
    dx, dy = 1.53 * math.sin(half), 1.53 * math.cos(half)
    atoms = []
    for i in range(carbons):
        x, y = i * dx, (0.0 if i % 2 == 0 else dy)
        out = -1.0 if i % 2 == 0 else 1.0
        atoms.append("C %.6f %.6f 0.0" % (x, y))
        hy, hz = y + out * 1.09 * math.cos(half), 1.09 * math.sin(half)
        atoms.append("H %.6f %.6f %.6f" % (x, hy, hz))
        atoms.append("H %.6f %.6f %.6f" % (x, hy, -hz))
        if i in (0, carbons - 1):
            atoms.append("H %.6f %.6f 0.0" % (x + (-1.0 if i == 0 else 1.0) * 1.09 * math.sin(half),
                                             y - out * 1.09 * math.cos(half)))
    return "\n".join(atoms)


def main():
    import psi4
    psi4.set_num_threads(1)
    psi4.set_memory("4000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    for name, atoms in (("benzene", BENZENE), ("n-octane", alkane(8)), ("n-decane", alkane(10))):
        mol = psi4.geometry("units angstrom\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + atoms)
        psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv",
                          "e_convergence": 1e-10, "d_convergence": 1e-8, "freeze_core": True})
        _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        t0 = cpu()
        psi4.energy("mp2", molecule=mol, ref_wfn=wfn)
        t1 = cpu()
        print("%s %.3f %.10f" % (name, t1 - t0, psi4.variable("MP2 CORRELATION ENERGY")), flush=True)
        psi4.core.clean()


if __name__ == "__main__":
    main()
