#!/usr/bin/python3
"""Peer of zam_bench_forc: psi4's SCF gradient step on the molecules of
forc_benzene_631gs.inp and forc_aspirin_631gs.inp (the same bohr
coordinates, 6-31G* with Cartesian d, RHF), one thread.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 forc_psi4.py [pk|direct]

For each molecule: a converged SCF (energy, not timed), then the gradient
module alone (psi4.core.scfgrad on that wavefunction), timed by the CPU
seconds of this process; prints "<molecule> <scf_type> <seconds> <max |g|>".
"""
import os
import resource
import sys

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
    return "units bohr\nnocom\nnoreorient\n0 1\n" + "\n".join(atoms)


def main():
    import numpy as np
    import psi4
    scf_type = sys.argv[1] if len(sys.argv) > 1 else "pk"
    psi4.set_num_threads(1)
    psi4.set_memory("4000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    for name, deck in (("benzene", "forc_benzene_631gs.inp"), ("aspirin", "forc_aspirin_631gs.inp")):
        mol = psi4.geometry(geometry(deck))
        psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": scf_type, "e_convergence": 1e-10,
                          "d_convergence": 1e-8})
        _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        t0 = cpu()
        grad = psi4.core.scfgrad(wfn)
        t1 = cpu()
        print("%s %s %.3f %.8f" % (name, scf_type, t1 - t0, np.abs(np.asarray(grad)).max()), flush=True)
        psi4.core.clean()


if __name__ == "__main__":
    main()
