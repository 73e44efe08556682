#!/usr/bin/python3
"""Peer of zam_bench_mp2grad: psi4's conventional MP2 gradient on the
molecule of forc_benzene_631gs.inp (the same bohr coordinates, 6-31G* with
Cartesian d, RHF, all electrons, C1), one thread.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 mp2grad_psi4.py

gradient('mp2') runs its own SCF, so the cost of the MP2 gradient after the
SCF is the CPU time of gradient('mp2') less that of an SCF alone (both
scf_type pk, mp2_type conv); prints "benzene <gradient - scf seconds>
<scf seconds> <gradient seconds>".

  ... mp2grad_psi4.py water [c1|c2v]

the peer of BM_mp2grad_water_tz: the whole gradient('mp2') of water in
cc-pVTZ (puream, all electrons, the deck's bohr geometry) in the point
group given (default c1; run each group in a process of its own: a second
gradient in one process is a third faster); prints "water <group>
<seconds>" and the forces (minus the gradient) for a check against the
zam report.
"""
import sys
import os
import resource

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def geometry(deck):
    atoms = []
    lines = open(os.path.join(HERE, deck)).read().splitlines()
    start = lines.index("geom=zam bohr") + 1
    for line in lines[start:]:
        if not line.strip():
            break
        atoms.append(line)
    return "units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + "\n".join(atoms)


WATER = "units bohr\nnocom\nnoreorient\nsymmetry %s\n0 1\nO 0.0 0.0 -0.1294\nH 0.0 1.4941 1.0271\nH 0.0 -1.4941 1.0271"


def water(group):
    import psi4
    psi4.set_num_threads(1)
    psi4.set_memory("2000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    psi4.set_options({"basis": "cc-pvtz", "puream": True, "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-10, "d_convergence": 1e-10, "freeze_core": False})
    mol = psi4.geometry(WATER % group)
    t0 = cpu()
    g = psi4.gradient("mp2", molecule=mol)
    print("water %s %.3f" % (group, cpu() - t0), flush=True)
    print(" ".join("%.7f" % -x for x in g.np.flatten()))


def main():
    if sys.argv[1:2] == ["water"]:
        water(sys.argv[2] if len(sys.argv) > 2 else "c1")
        return
    import psi4
    psi4.set_num_threads(1)
    psi4.set_memory("4000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    mol = psi4.geometry(geometry("forc_benzene_631gs.inp"))
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-10, "d_convergence": 1e-8, "freeze_core": False})
    t0 = cpu()
    psi4.energy("scf", molecule=mol)
    t1 = cpu()
    psi4.core.clean()
    psi4.gradient("mp2", molecule=mol)
    t2 = cpu()
    print("benzene %.3f %.3f %.3f" % ((t2 - t1) - (t1 - t0), t1 - t0, t2 - t1), flush=True)


if __name__ == "__main__":
    main()
