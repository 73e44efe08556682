#!/usr/bin/python3
"""Peer of zam_bench_mp2: psi4's conventional MP2 on the molecule of
forc_benzene_631gs.inp (the same bohr coordinates, 6-31G* with Cartesian d,
RHF, all electrons, C1), one thread.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 mp2_psi4.py

A converged SCF (scf_type pk, not timed), then energy('mp2') (mp2_type
conv) on that wavefunction, timed by the CPU seconds of this process;
prints "benzene <seconds> <MP2 correlation energy>".

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 mp2_psi4.py co2 watz wqz

The peer rows of BM_mp2_large, the same way (psi4 -n 1, C1, puream,
scf_type pk, mp2_type conv, the bohr geometry of the deck): CO2 def2-TZVPP
frozen core, water aug-cc-pVTZ all electrons, water cc-pVQZ frozen core;
prints "<row> <MP2 seconds> <SCF seconds> <MP2 correlation energy> <MP2
total energy>" per row. Run it from a scratch directory with PSI_SCRATCH
set there (psi4 writes its files into both).
"""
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


MOLECULES = {"water": "O 0.0 0.0 -0.1294\nH 0.0 1.4941 1.0271\nH 0.0 -1.4941 1.0271",
             "co2": "C 0.0 0.0 0.0\nO 0.0 0.0 2.196\nO 0.0 0.0 -2.196",
             "si2h6": "Si 0.0 0.0 2.2015\nSi 0.0 0.0 -2.2015\n"
                      "H 2.623275 0.0 3.171879\nH -1.311638 2.271823 3.171879\nH -1.311638 -2.271823 3.171879\n"
                      "H 1.311638 2.271823 -3.171879\nH -2.623275 0.0 -3.171879\nH 1.311638 -2.271823 -3.171879"}
ROWS = {"co2": ("co2", "def2-tzvpp", True), "watz": ("water", "aug-cc-pvtz", False),
        "wqz": ("water", "cc-pvqz", True), "si2": ("si2h6", "aug-cc-pvtz", True)}


def large_row(name):
    import psi4
    psi4.core.clean()
    molecule, basis, frozen = ROWS[name]
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + MOLECULES[molecule])
    psi4.set_options({"basis": basis, "puream": True, "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-10, "d_convergence": 1e-8, "freeze_core": frozen})
    t0 = cpu()
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    t1 = cpu()
    psi4.energy("mp2", molecule=mol, ref_wfn=wfn)
    t2 = cpu()
    print("%s %.3f %.3f %.10f %.10f" % (name, t2 - t1, t1 - t0, psi4.variable("MP2 CORRELATION ENERGY"),
                                        psi4.variable("MP2 TOTAL ENERGY")), flush=True)


def main():
    import psi4
    import sys
    psi4.set_num_threads(1)
    psi4.set_memory("4000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    if len(sys.argv) > 1:
        for name in sys.argv[1:]:
            large_row(name)
        return
    mol = psi4.geometry(geometry("forc_benzene_631gs.inp"))
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-10, "d_convergence": 1e-8, "freeze_core": False})
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    t0 = cpu()
    psi4.energy("mp2", molecule=mol, ref_wfn=wfn)
    t1 = cpu()
    print("benzene %.3f %.10f" % (t1 - t0, psi4.variable("MP2 CORRELATION ENERGY")), flush=True)


if __name__ == "__main__":
    main()
