#!/usr/bin/python3
"""Reference energies of the COSMO SCF, made once with psi4 1.3.2 as an
exact, cavity-independent oracle: the program's converged COSMO SCF is the
SCF of the molecule in the field of the fixed point charges f(eps) q_k at
the segment positions s_k of its last cycle (c_data), so psi4 with those
charges as external charges reaches the same density, and

    E(program) = E(psi4 with the charges) - E_diel,

E_diel = 1/2 f sum q_k phi_k being counted twice by psi4 (once through the
electrons, once through the nuclei's interaction with the charges).

Run once from the repository root, after a Release build:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu OMP_NUM_THREADS=1 /usr/bin/python3 \\
      tests/cosmo/data/cosmo_psi4_reference.py build/bin/zam build/cosmo_psi4

For every case it runs the program on the deck of CASES (geometry in bohr,
symm=0 noor nocm, 6-31g*, "cosm lcav=0 epsi=78.39"), reads the segments and
charges of c_data, and runs psi4 (scf_type pk, e_convergence 1e-12,
d_convergence 1e-10, no symmetry or reorientation, the program's basis from
<job>.basis, Cartesian d; Kohn-Sham on psi4's 150 x 974 grid, b3lyp the
VWN-RPA form as the program's) with the charges f q_k at s_k (bohr).
Writes cosmo_psi4_reference.txt:
  case <name> <psi4 energy> <nps> <f(eps)>
  seg <x> <y> <z> <q>            (q unscaled, as c_data holds it)
  alpha <orbital energies...>    (beta for an open shell)
"""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "scf", "data"))
from scf_psi4_reference import gbs_block, read_basis, read_coord  # noqa: E402

WATER = "O 0.0 0.0 0.2216664745\nH 0.0 1.4309005206 -0.8866658981\nH 0.0 -1.4309005206 -0.8866658981\n"
NH2 = "N 0.0 0.0 0.0\nH 0.0 1.5118 1.1339\nH 0.0 -1.5118 1.1339\n"
CASES = [
    ("water_rhf", WATER, "", "scf thre=10 iter=100", "hf", 1),
    ("nh2_uhf", NH2, " mult=2", "scf thre=10 iter=100", "hf", 2),
    ("water_b3lyp", WATER, "", "scf dft=b3lyp thre=9 iter=100", "b3lyp", 1),
]


def deck(geometry, geom_options, scf):
    return ("geom=zam bohr symm=0 noor nocm" + geom_options + "\n" + geometry + "\nbasi=6-31g*\n"
            "cosm lcav=0 epsi=78.39\n" + scf + "\n")


def records(path):
    data = open(path, "rb").read()
    out, at = [], 0
    while at + 4 <= len(data):
        n = struct.unpack_from("<i", data, at)[0]
        out.append(data[at + 4:at + 4 + n])
        at += 8 + n
    return out


def main():
    zam = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "scr"))
    os.environ["PSI_SCRATCH"] = work
    os.environ["PSIPATH"] = work
    runs = []
    for name, geometry, options, scf, method, mult in CASES:
        d = os.path.join(work, name)
        os.makedirs(d)
        open(os.path.join(d, "w.inp"), "w").write(deck(geometry, options, scf))
        env = dict(os.environ, ZAM_SCRDIR=os.path.join(d))
        subprocess.run([zam, "w.inp"], cwd=d, env=env, check=True, stdout=subprocess.DEVNULL)
        r = records(os.path.join(d, "zam_scr_w.cosmo_data"))
        nseg = len(r[3]) // 8
        pos = struct.unpack("<%dd" % (3 * nseg), r[2])
        q = struct.unpack("<%dd" % nseg, r[5])
        runs.append((name, d, method, mult, pos, q))

    os.chdir(work)
    import psi4
    psi4.core.be_quiet()
    psi4.core.IOManager.shared_object().set_default_path(work)
    f = (78.39 - 1.0) / (78.39 + 0.5)
    out = ["# psi4 1.3.2 with external charges f(eps) q_k at s_k from the program's c_data (cosm lcav=0 epsi=78.39),",
           "# scf_type pk, e_convergence 1e-12, d_convergence 1e-10, DFT grid 150 x 974; made by",
           "# tests/cosmo/data/cosmo_psi4_reference.py. E(program) = E(psi4) - E_diel."]
    for name, d, method, mult, pos, q in runs:
        atoms = read_coord(os.path.join(d, "w.coord"))
        shells = read_basis(os.path.join(d, "w.basis"))
        symbols = sorted({a[0].rstrip("0123456789").capitalize() for a in atoms})
        gbs, spherical = gbs_block(shells, symbols)
        open(os.path.join(work, "zamcosmo.gbs"), "w").write(gbs.replace("cartesian\n", "cartesian\n", 1))
        psi4.core.clean()
        psi4.core.clean_options()
        text = "\n".join("%s %r %r %r" % (a[0].rstrip("0123456789").capitalize(), a[1], a[2], a[3]) for a in atoms)
        mol = psi4.geometry("%d %d\n%s\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n" % (0, mult, text))
        extern = psi4.core.ExternalPotential()
        for k, charge in enumerate(q):
            extern.addCharge(f * charge, pos[3 * k], pos[3 * k + 1], pos[3 * k + 2])
        psi4.core.set_global_option_python("EXTERN", extern)
        reference = ("uhf" if mult > 1 else "rhf") if method == "hf" else ("uks" if mult > 1 else "rks")
        psi4.set_options({"basis": "zamcosmo", "puream": spherical, "scf_type": "pk", "reference": reference,
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "guess": "sad", "maxiter": 200,
                          "ints_tolerance": 1e-14, "dft_radial_points": 150, "dft_spherical_points": 974,
                          "dft_basis_tolerance": 1e-14})
        e, wfn = psi4.energy("scf" if method == "hf" else method, molecule=mol, return_wfn=True)
        psi4.core.set_global_option_python("EXTERN", None)
        out.append("case %s %.12f %d %.15f" % (name, e, len(q), f))
        for k, charge in enumerate(q):
            out.append("seg %.15e %.15e %.15e %.15e" % (pos[3 * k], pos[3 * k + 1], pos[3 * k + 2], charge))
        out.append("alpha " + " ".join("%.12f" % x for x in wfn.epsilon_a().to_array()))
        if mult > 1:
            out.append("beta " + " ".join("%.12f" % x for x in wfn.epsilon_b().to_array()))
        print(name, e, file=sys.stderr)
    open(os.path.join(HERE, "cosmo_psi4_reference.txt"), "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
