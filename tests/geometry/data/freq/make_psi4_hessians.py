# Makes the frequency fixtures <molecule>.psi4 of this folder with psi4 1.3.2:
# RHF/6-31G* geometry optimised by psi4 (no_reorient, no_com, the masses the
# zam table gives) and moved to its centre of mass, the analytic Hessian there, psi4's harmonic analysis and
# thermochemistry at 298.15 K and 1 atm, and for water and ammonia the dipole
# derivatives by central differences of psi4 dipoles at +-0.005 bohr with
# the infrared intensities they give along psi4's normal modes.
#
#   cd <scratch> && PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 \
#       <this folder>/make_psi4_hessians.py <this folder>
import sys
import numpy as np
import psi4
from psi4.driver.qcdb import vib as qcvib

out_dir = sys.argv[1]
psi4.set_memory("1 GB")
psi4.core.set_num_threads(1)
psi4.core.set_output_file("psi4_freq.out", False)
psi4.set_options({"basis": "6-31G*", "scf_type": "pk", "e_convergence": 1e-11,
                  "d_convergence": 1e-10, "g_convergence": "gau_verytight"})

masses = {"H": 1.00794, "C": 12.01115, "N": 14.00674, "O": 15.9994, "F": 18.998403}
molecules = {
    "water": ("c2v", ["O 0 0 0.1173", "H 0 0.7572 -0.4692", "H 0 -0.7572 -0.4692"], True),
    "ammonia": ("c3v", ["N 0 0 0.1", "H 0 0.94 -0.27", "H 0.8141 -0.47 -0.27", "H -0.8141 -0.47 -0.27"], True),
    "formaldehyde": ("c2v", ["C 0 0 -0.52", "O 0 0 0.67", "H 0 0.94 -1.1", "H 0 -0.94 -1.1"], False),
    "ch2f2": ("c2v", ["C 0 0 0.5", "F 0 1.1 -0.28", "F 0 -1.1 -0.28", "H 0.9 0 1.1", "H -0.9 0 1.1"], False),
    "co2": ("d*h", ["C 0 0 0", "O 0 0 1.14", "O 0 0 -1.14"], False),
    "methane": ("td", ["C 0 0 0", "H 0.63 0.63 0.63", "H -0.63 -0.63 0.63", "H -0.63 0.63 -0.63",
                       "H 0.63 -0.63 -0.63"], False),
}
bohr = psi4.constants.bohr2angstroms
# (e a0 / (a0 amu^1/2))^2 in km/mol: N_A pi / (3 c^2) e^2 / (4 pi eps0 amu) / 1000
c = psi4.constants
charge = c.dipmom_au2si / c.bohr2m
ir_factor = c.na * np.pi / (3.0 * c.c ** 2) * charge ** 2 / (4.0 * np.pi * c.e0 * c.amu2kg) / 1000.0


def geometry_text(atoms, xyz):
    lines = ["units bohr", "no_reorient", "no_com", "symmetry c1"]
    for a, (x, y, z) in zip(atoms, xyz):
        lines.append(f"{a}@{masses[a]} {x:.12f} {y:.12f} {z:.12f}")
    return "\n".join(lines)


for name, (group, lines, with_dipoles) in molecules.items():
    atoms = [l.split()[0] for l in lines]
    card = ["no_reorient", "no_com"] + [f"{a}@{masses[a]} {' '.join(l.split()[1:])}" for a, l in zip(atoms, lines)]
    mol = psi4.geometry("\n".join(card))
    psi4.optimize("scf")
    xyz = np.array(mol.geometry())  # bohr
    # psi4 takes the moments of inertia about the origin of a no_com
    # molecule: put the centre of mass there.
    mass = np.array([masses[a] for a in atoms])
    xyz -= mass @ xyz / mass.sum()
    mol = psi4.geometry(geometry_text(atoms, xyz))
    _, wfn = psi4.hessian("scf", return_wfn=True, molecule=mol)
    e = wfn.energy()
    hess = np.array(wfn.hessian())
    vibinfo, vibtext = qcvib.harmonic_analysis(hess, xyz, mass, wfn.basisset(), mol.irrep_labels(),
                                                project_trans=True, project_rot=True)
    sigma = {"c2v": 2, "c3v": 3, "d*h": 2, "td": 12}[group]
    rot_const = np.asarray(mol.rotational_constants())
    therminfo, thermtext = qcvib.thermo(vibinfo, T=298.15, P=101325.0, multiplicity=1, molecular_mass=mass.sum(),
                                        E0=0.0, sigma=sigma, rot_const=rot_const,
                                        rotor_type=mol.rotor_type())
    au2kcal = c.hartree2kcalmol
    zpe = therminfo["ZPE_tot"].data * au2kcal
    h = therminfo["H_corr"].data * au2kcal
    g = therminfo["G_corr"].data * au2kcal
    s = (h - g) / 298.15 * 1000.0
    freqs = [f for f in vibinfo["omega"].data if abs(f) > 1e-3 and f.real > 1.0]
    freqs = sorted(np.real(freqs))
    with open(f"{out_dir}/{name}.psi4", "w") as f:
        f.write(f"# psi4 1.3.2 RHF/6-31G* (scf_type pk), geometry optimised by psi4 (gau_verytight), analytic "
                f"Hessian; made by make_psi4_hessians.py\n")
        f.write(f"natoms {len(atoms)}\n")
        for a, (x, y, z) in zip(atoms, xyz):
            f.write(f"{a} {x * bohr:.12f} {y * bohr:.12f} {z * bohr:.12f}\n")
        f.write(f"energy {e:.12f}\n")
        f.write("hessian\n")
        for row in hess:
            f.write(" ".join(f"{v:.12e}" for v in row) + "\n")
        f.write("frequencies " + " ".join(f"{v:.4f}" for v in freqs) + "\n")
        f.write(f"thermo298.15 zpe {zpe:.6f} h {h:.6f} s {s:.6f} g {g:.6f}\n")
        if with_dipoles:
            step = 0.005
            n = 3 * len(atoms)
            der = np.zeros((n, 3))
            for k in range(n):
                mu = []
                for sgn in (1, -1):
                    x = xyz.copy().reshape(-1)
                    x[k] += sgn * step
                    m = psi4.geometry(geometry_text(atoms, x.reshape(-1, 3)))
                    psi4.energy("scf", molecule=m)
                    mu.append(np.array([psi4.variable(f"SCF DIPOLE {q}") for q in "XYZ"]) / c.dipmom_au2debye)
                der[k] = (mu[0] - mu[1]) / (2 * step)
            f.write("dipole_derivatives\n")
            for row in der:
                f.write(" ".join(f"{v:.12e}" for v in row) + "\n")
            # intensities along psi4's mass-weighted normal modes
            modes = vibinfo["q"].data  # columns: normalised mass-weighted modes
            om = vibinfo["omega"].data
            ints = []
            for j in range(modes.shape[1]):
                if om[j].real < 1.0 or abs(om[j].imag) > 0:
                    continue
                v = modes[:, j] / np.repeat(np.sqrt(mass), 3)
                dmu = der.T @ v
                ints.append((om[j].real, ir_factor * float(dmu @ dmu)))
            ints.sort()
            f.write("ir_km_per_mol " + " ".join(f"{i:.6f}" for _, i in ints) + f"  factor {ir_factor:.6f}\n")
    psi4.core.clean()
