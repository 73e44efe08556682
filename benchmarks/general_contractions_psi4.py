#!/usr/bin/python3
"""psi4 1.3.2 RHF energies on the numbers of the library files (BASDIR/,
general contractions thinned by tools/ecp_library.py) and on the numbers
the tool writes with --as-published (psi4-data's general contractions as
they are): the rewriting must keep every energy to 1e-10 hartree.
scf_type pk, e_convergence 1e-12, d_convergence 1e-10, symmetry c1, SAD
start, spherical functions (Cartesian for lanl2dz).

Writes benchmarks/data/general_contractions_psi4.txt. Run from the
repository root (TMPDIR names where psi4's scratch goes):
  TMPDIR=<scratch> OMP_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu \\
      /usr/bin/python3 benchmarks/general_contractions_psi4.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrals", "data"))
import ecp_psi4_reference as ref  # noqa: E402

CASES = [("Kr", "cc-pvdz", 0, [("kr", 0, 0, 0)]), ("Zn", "cc-pvdz", 0, [("zn", 0, 0, 0)]),
         ("H2O", "cc-pvtz", 0, [("o", 0.0, 0.0, -0.1294), ("h", 0.0, 1.4941, 1.0271), ("h", 0.0, -1.4941, 1.0271)]),
         ("Zn2+", "cc-pvtz", 2, [("zn", 0, 0, 0)]), ("Kr", "aug-cc-pvtz", 0, [("kr", 0, 0, 0)]),
         ("Ca", "cc-pcvtz", 0, [("ca", 0, 0, 0)]), ("Ar", "cc-pvqz", 0, [("ar", 0, 0, 0)]),
         ("NaCl", "lanl2dz", 0, [("na", 0, 0, 0), ("cl", 0, 0, 4.46)])]


def main():
    # ecp_psi4_reference reads <ROOT>/BASDIR/<set>.bas: the published form
    # goes into a BASDIR folder of its own.
    published = tempfile.mkdtemp()
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "ecp_library.py"), "--as-published",
                    os.path.join(published, "BASDIR")], check=True)
    psi4, folder = ref.psi4_session()
    out = ["# psi4 1.3.2 RHF, scf_type pk, e_convergence 1e-12, d_convergence 1e-10, symmetry c1, guess sad;",
           "# made by benchmarks/general_contractions_psi4.py",
           "# case set energy-on-BASDIR energy-as-published difference"]
    for case, stem, charge, atoms in CASES:
        energies = []
        for root, tag in ((ROOT, "thinned"), (published, "published")):
            ref.ROOT = root
            name = f"gc_{tag}_{stem.replace('-', '_')}"
            with open(os.path.join(folder, name + ".gbs"), "w") as f:
                f.write(ref.gbs_text(stem, sorted({a[0] for a in atoms})))
            psi4.core.clean()
            psi4.core.clean_options()
            text = f"{charge} 1\n" + "\n".join(f"{s.capitalize()} {x!r} {y!r} {z!r}" for s, x, y, z in atoms)
            mol = psi4.geometry(text + "\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n")
            psi4.set_options({"basis": name, "puream": stem != "lanl2dz", "scf_type": "pk", "reference": "rhf",
                              "e_convergence": 1e-12, "d_convergence": 1e-10, "guess": "sad", "maxiter": 300,
                              "ints_tolerance": 1e-14})
            energies.append(psi4.energy("scf", molecule=mol))
        out.append(f"{case} {stem} {energies[0]:.12f} {energies[1]:.12f} {energies[0] - energies[1]:.1e}")
        print(out[-1], file=sys.stderr, flush=True)
    with open(os.path.join(ROOT, "benchmarks", "data", "general_contractions_psi4.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    shutil.rmtree(published, ignore_errors=True)


if __name__ == "__main__":
    main()
