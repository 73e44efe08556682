# psi4 1.3.2 optking step counts from the start geometries of molecules.txt,
# RHF/6-31G* (Cartesian d functions), optking's default coordinates and
# default convergence criteria. Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 psi4_step_counts.py molecules.txt > psi4_step_counts.txt
import sys
import psi4

psi4.set_num_threads(1)
psi4.core.set_output_file("psi4_steps.out", False)

molecules, name = {}, None
for line in open(sys.argv[1]):
    words = line.split()
    if not words or words[0].startswith("#"):
        continue
    if words[0] == "molecule":
        name = words[1]
        molecules[name] = []
    else:
        molecules[name].append(line.strip())

for name, atoms in molecules.items():
    mol = psi4.geometry("\n".join(atoms) + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-10,
                      "d_convergence": 1e-10, "geom_maxiter": 200})
    e, hist = psi4.optimize("scf", molecule=mol, return_history=True)
    print("%-14s steps %3d energy %.10f" % (name, len(hist["energy"]), e))
    sys.stdout.flush()
