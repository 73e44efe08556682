#!/usr/bin/python3
"""psi4's conventional MP2 on all-trans n-octane 6-31G* (Cartesian d),
frozen core, RHF, C1, one thread: the energy check of octane_mp2.py (the
geometry is zambench::alkane_nosym(8), data/lmp2_psi4.py's alkane(8)).

  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 benchmarks/octane_mp2_psi4.py

Prints the SCF, MP2 correlation and total MP2 energies to 1e-10 and the CPU
seconds of the whole run and of the MP2 step alone. SCF converged to 1e-10
in the energy and 1e-9 in the density, so that the total MP2 energy is
good to well below the 1e-8 it is compared to.
"""
import os
import resource
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"))
from lmp2_psi4 import alkane  # noqa: E402


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main():
    import psi4
    psi4.set_num_threads(1)
    psi4.set_memory("2000 MB")
    psi4.set_output_file(os.environ.get("PSI4_OUTPUT", "/dev/null"), False)
    mol = psi4.geometry("units angstrom\nnocom\nnoreorient\nsymmetry c1\n0 1\n" + alkane(8))
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "mp2_type": "conv",
                      "e_convergence": 1e-10, "d_convergence": 1e-9, "freeze_core": True})
    t0 = cpu()
    escf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    t1 = cpu()
    psi4.energy("mp2", molecule=mol, ref_wfn=wfn)
    t2 = cpu()
    print("n-octane 6-31G* SCF %.10f MP2 correlation %.10f total MP2 %.10f" %
          (escf, psi4.variable("MP2 CORRELATION ENERGY"), psi4.variable("MP2 TOTAL ENERGY")))
    print("CPU seconds: SCF %.2f MP2 step %.2f whole %.2f" % (t1 - t0, t2 - t1, t2 - t0))


if __name__ == "__main__":
    main()
