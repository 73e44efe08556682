# Step counts of Cartesian geometry optimisations in psi4 1.3.2 optking with
# its default convergence criteria (RHF/6-31G*, Cartesian d functions), from
# the start geometries of the opti benchmark decks (angstrom), to compare
# with the cycle counts of `opti coor=cart` (default criteria).
# Run from a scratch directory:
#   PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 opt_psi4_step_counts.py
import psi4

psi4.set_num_threads(2)
psi4.core.set_output_file("psi4_steps.out", False)

STARTS = {
    "water": "O 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.8 0.6",
    "ammonia": "N 0.0 0.0 0.0\nH 1.0 0.0 0.3\nH -0.5 0.9 0.3\nH -0.5 -0.8 0.35",
    "ethane": "C 0.0 0.0 0.78\nC 0.0 0.0 -0.78\nH 1.05 0.0 1.15\nH -0.5 0.9 1.2\nH -0.5 -0.9 1.15\n"
              "H -1.05 0.0 -1.15\nH 0.5 0.9 -1.2\nH 0.5 -0.9 -1.15",
    "methanol": "C 0.0 0.0 0.0\nO 1.45 0.0 0.0\nH 1.75 0.9 0.0\nH -0.35 1.0 0.1\nH -0.4 -0.5 0.9\n"
                "H -0.35 -0.5 -0.9",
}

if __name__ == "__main__":
    for name, text in STARTS.items():
        mol = psi4.geometry(text + "\nsymmetry c1\nno_reorient\nno_com\nunits angstrom\n")
        psi4.core.clean()
        psi4.core.clean_options()
        psi4.set_options({"basis": "6-31g*", "puream": False, "scf_type": "pk", "e_convergence": 1e-10,
                          "d_convergence": 1e-10, "opt_coordinates": "cartesian", "geom_maxiter": 200})
        e, hist = psi4.optimize("scf", molecule=mol, return_history=True)
        print("%-9s steps %3d energy %.10f" % (name, len(hist["energy"]), e))
