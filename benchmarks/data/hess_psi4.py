#!/usr/bin/python3
"""Peer of zam_bench_hess: psi4's analytic RHF Hessian (hessian('scf')) of
the molecule of forc_benzene_631gs.inp (the same bohr coordinates, 6-31G*
with Cartesian d), one thread.

  OMP_NUM_THREADS=1 PSI_SCRATCH=<dir> PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 hess_psi4.py [pk|direct]

Times by the CPU seconds of this process: the SCF alone (energy), then the
Hessian from that wavefunction (hessian with ref_wfn, which reruns no SCF);
prints "benzene <scf_type> scf <seconds> hessian <seconds> <max |H|>".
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
    mol = psi4.geometry(geometry("forc_benzene_631gs.inp"))
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": scf_type, "e_convergence": 1e-10,
                      "d_convergence": 1e-8})
    t0 = cpu()
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    t1 = cpu()
    hess = psi4.hessian("scf", molecule=mol, ref_wfn=wfn)
    t2 = cpu()
    print("benzene %s scf %.3f hessian %.3f %.8f" % (scf_type, t1 - t0, t2 - t1, np.abs(np.asarray(hess)).max()),
          flush=True)


if __name__ == "__main__":
    main()
