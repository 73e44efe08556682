#!/bin/sh
# One thread each, back to back: B3LYP water aug-cc-pVTZ by zam (default
# grid) and by psi4 (scf_type pk) on a grid of about the same number of
# points, then zam's CPU time over psi4's. The goal is a ratio of at most 0.7.
#   benchmarks/dft_water_augtz_psi4.sh <build dir> <work dir> [radial spherical]
# psi4's grid (default 75 x 302) should match the "Total number of grid
# points" of zam's run without symmetry, which the script prints: the
# hydrogens of aug-cc-pVTZ (smallest exponent 0.025) get more radial shells
# than a plain set's.
set -eu
build=$(cd "$1" && pwd)
work=$2
radial=${3:-75}
spherical=${4:-302}
mkdir -p "$work/zam" "$work/psi4/tmp"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
geometry='O  0.0  -0.143225816552  0.0
H  1.638036840407  1.136548822547  0.0
H -1.638036840407  1.136548822547  0.0'

cd "$work/zam"
printf 'geom=zam bohr symm=0\n%s\n\nbasi=aug-cc-pvtz\nscf dft=b3lyp thre=8 prin=2\nstop\n' "$geometry" > w.inp
ZAM_BASDIR="$build/bin/BASDIR/" /usr/bin/time -f '%U %S' -o cpu "$build/bin/zam" w.inp > /dev/null 2>&1
zam_cpu=$(awk '{print $1 + $2}' cpu)
zam_energy=$(awk '/Total Energy =/ {print $4; exit}' w.out)
# The last pass's count over all the atoms.
zam_points=$(awk '/Total number of grid points:/ {n = $6} END {print n}' w.out)

cd "$work/psi4"
cat > w.py <<PY
import psi4
psi4.set_num_threads(1)
psi4.set_memory("2 GB")
psi4.core.set_output_file("w.out", False)
psi4.geometry("""
0 1
$geometry
units bohr
symmetry c1
no_reorient
no_com
""")
psi4.set_options({"basis": "aug-cc-pvtz", "puream": True, "scf_type": "pk", "e_convergence": 1e-8,
                  "d_convergence": 1e-8, "dft_radial_points": $radial, "dft_spherical_points": $spherical})
print("%.9f" % psi4.energy("b3lyp"))
PY
PSI_SCRATCH="$work/psi4/tmp" TMPDIR="$work/psi4/tmp" PYTHONPATH=/usr/lib/x86_64-linux-gnu \
    /usr/bin/time -f '%U %S' -o cpu /usr/bin/python3 w.py > energy
psi4_cpu=$(awk '{print $1 + $2}' cpu)
psi4_points=$(awk '/Total Points/ {print $4; exit}' w.out)

printf 'B3LYP water aug-cc-pVTZ | zam %s s (%s, grid points %s) | psi4 %s s (%s, %sx%s, %s points) | ratio %s (goal <= 0.7)\n' \
    "$zam_cpu" "$zam_energy" "$zam_points" "$psi4_cpu" "$(tail -n 1 energy)" "$radial" "$spherical" "$psi4_points" \
    "$(awk -v a="$zam_cpu" -v b="$psi4_cpu" 'BEGIN {printf "%.2f", a / b}')"
