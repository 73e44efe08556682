# Makes hcn_ts.psi4 of this folder with psi4 1.3.2: the RHF/6-31G*
# (scf_type pk) transition state of HCN <-> HNC found by psi4's optimizer
# (opt_type ts, full_hess_every 0) from the bridged guess of the zam tests,
# its harmonic wavenumbers (analytic Hessian, zam's masses), and the energies
# of the HCN and HNC minima; and hcn_ts_hessian.psi4: the transition state
# (Angstrom, psi4's frame) and its analytic Cartesian Hessian (hartree/bohr^2,
# 9 rows), from which the path tests start.
#
#   cd <scratch> && PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \
#       <this folder>/make_psi4_hcn_ts.py <this folder>
import sys
import numpy as np
import psi4
from psi4.driver.qcdb import vib as qcvib

out_dir = sys.argv[1]
psi4.set_memory("1 GB")
psi4.core.set_num_threads(1)
psi4.core.set_output_file("psi4_hcn.out", False)
psi4.set_options({"basis": "6-31G*", "scf_type": "pk", "e_convergence": 1e-11, "d_convergence": 1e-10,
                  "g_convergence": "gau_verytight"})
masses = {"H": 1.00794, "C": 12.01115, "N": 14.00674}
ts = psi4.geometry("""
no_reorient
no_com
C@12.01115 0.0 0.0 0.0
N@14.00674 0.0 0.0 1.19
H@1.00794 1.15 0.0 0.60
""")
psi4.set_options({"opt_type": "ts", "full_hess_every": 0})
e_ts = psi4.optimize("scf", molecule=ts)
xyz = np.array(ts.geometry())
_, wfn = psi4.hessian("scf", return_wfn=True, molecule=ts)
mass = np.array([masses["C"], masses["N"], masses["H"]])
vib, _ = qcvib.harmonic_analysis(np.array(wfn.hessian()), xyz, mass, wfn.basisset(), ts.irrep_labels())
omega = vib["omega"].data
imag = [-abs(w.imag) for w in omega if abs(w.imag) > 1.0]
real = sorted(w.real for w in omega if abs(w.imag) < 1e-3 and w.real > 1.0)

psi4.set_options({"opt_type": "min", "full_hess_every": -1})
minima = {}
for name, start in (("hcn", "C 0 0 0\nN 0 0 1.14\nH 0 0 -1.06"), ("hnc", "C 0 0 0\nN 0 0 1.17\nH 0 0 2.17")):
    m = psi4.geometry(start)
    minima[name] = psi4.optimize("scf", molecule=m)

bohr = psi4.constants.bohr2angstroms
d = lambda a, b: np.linalg.norm(xyz[a] - xyz[b])
v1, v2 = xyz[0] - xyz[2], xyz[1] - xyz[2]
with open(f"{out_dir}/hcn_ts.psi4", "w") as f:
    f.write("# psi4 1.3.2 RHF/6-31G* (scf_type pk) HCN<->HNC transition state, opt_type ts, full_hess_every 0; "
            "made by make_psi4_hcn_ts.py\n")
    for sym, (x, y, z) in zip("CNH", xyz):
        f.write(f"{sym} {x * bohr:.10f} {y * bohr:.10f} {z * bohr:.10f}\n")
    f.write(f"energy_ts {e_ts:.10f}\n")
    f.write(f"r_cn {d(0, 1):.8f} r_ch {d(0, 2):.8f} r_nh {d(1, 2):.8f} bohr\n")
    f.write(f"angle_chn {np.arccos(v1 @ v2 / np.linalg.norm(v1) / np.linalg.norm(v2)):.8f} rad\n")
    f.write("frequencies " + " ".join(f"{w:.4f}" for w in imag + real) + "\n")
    f.write(f"energy_hcn {minima['hcn']:.10f}\nenergy_hnc {minima['hnc']:.10f}\n")
with open(f"{out_dir}/hcn_ts_hessian.psi4", "w") as f:
    f.write("# psi4 1.3.2 RHF/6-31G* (scf_type pk) HCN<->HNC transition state (Angstrom) and its analytic "
            "Hessian (hartree/bohr^2); made by make_psi4_hcn_ts.py\n")
    for sym, (x, y, z) in zip("CNH", xyz):
        f.write(f"{sym} {x * bohr:.10f} {y * bohr:.10f} {z * bohr:.10f}\n")
    for row in np.array(wfn.hessian()):
        f.write(" ".join(f"{v:.12e}" for v in row) + "\n")
