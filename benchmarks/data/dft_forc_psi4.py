#!/usr/bin/python3
"""Peer of zam_bench_dft_forc: psi4's B3LYP gradient step on the benzene of
dft_forc_benzene_631gs.inp (the same bohr coordinates, 6-31G* with
Cartesian d, RKS), its default 75 x 302 grid (the closest to the program's
default grid), scf_type pk, one thread.

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 dft_forc_psi4.py

psi4's RKS wavefunction cannot be handed to its gradient module alone, so
the gradient step is the CPU seconds of psi4.gradient (SCF and gradient)
less those of psi4.energy (the same SCF from the same guess); prints
"benzene b3lyp <gradient seconds> <scf seconds> <max |g|>".
"""
import os
import resource

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main():
    import numpy as np
    import psi4
    lines = open(os.path.join(HERE, "dft_forc_benzene_631gs.inp")).read().splitlines()
    start = lines.index("geom=zam bohr") + 1
    atoms = []
    for line in lines[start:]:
        if not line.strip():
            break
        atoms.append(line)
    psi4.set_num_threads(1)
    psi4.set_memory("4000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    mol = psi4.geometry("units bohr\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + "\n".join(atoms))
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-10,
                      "d_convergence": 1e-8})
    t0 = cpu()
    psi4.energy("b3lyp", molecule=mol)
    t1 = cpu()
    psi4.core.clean()
    grad = psi4.gradient("b3lyp", molecule=mol)
    t2 = cpu()
    print("benzene b3lyp %.3f %.3f %.8f" % ((t2 - t1) - (t1 - t0), t1 - t0, np.abs(np.asarray(grad)).max()),
          flush=True)


if __name__ == "__main__":
    main()
