#!/bin/sh
# One thread each, on one processor, back to back: B3LYP water aug-cc-pVTZ
# by zam (default grid) and by psi4, then zam's CPU time over psi4's. The
# goal is a ratio of at most 0.7.
#   benchmarks/dft_water_augtz_psi4.sh <build dir> <work dir>
# psi4 runs twice: scf_type direct on a grid of about zam's size (the
# issue's row: `35 302`, 31710 points, against zam's 31838 from pruned
# atomic grids with the hydrogens of aug-cc-pVTZ, smallest exponent 0.025),
# and scf_type pk on its default 75 x 302 unpruned grid (67950 points,
# about twice zam's). psi4's direct SCF converges with density fitting
# first and then takes its exact builds; its pk keeps every integral in
# memory. psi4's timer.dat (in <work dir>/psi4) splits its time into
# "RV: Form V" (the exchange-correlation part) and the rest; zam's stage
# times (prin=2) sum to its exchange-correlation part.
# A second zam run keeps every integral in core (`mem=10 core=40`, `scf ...
# semi`: 9.4M integrals stored by the first build, read back by the others,
# as psi4's pk does) and gets a row of its own against psi4 pk.
# Both programs run under `taskset -c $BENCH_CPU` (1 by default): asked for
# one thread, psi4 still starts spinning threads on a many-core machine.
set -eu
build=$(cd "$1" && pwd)
work=$2
cpu=${BENCH_CPU:-1}
pin=""
if command -v taskset > /dev/null 2>&1; then pin="taskset -c $cpu"; fi
mkdir -p "$work/zam" "$work/psi4/tmp"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
geometry='O  0.0  -0.143225816552  0.0
H  1.638036840407  1.136548822547  0.0
H -1.638036840407  1.136548822547  0.0'

# One zam run afresh in $work/zam with the memory card $1 and the scf card
# options $2: its CPU seconds, energy, grid points, exchange-correlation part
# and Fock builds.
zam_run() {
    cd "$work/zam"
    # Orbitals left by an earlier run in this folder would be read as the start
    # (10 Fock builds instead of 16): every run starts afresh.
    rm -f w.*
    printf '%sgeom=zam bohr symm=0\n%s\n\nbasi=aug-cc-pvtz\nscf dft=b3lyp thre=8 prin=2%s\nstop\n' "$1" "$geometry" "$2" > w.inp
    ZAM_SCRDIR="$work/zam" ZAM_BASDIR="$build/bin/BASDIR/" /usr/bin/time -f '%U %S' -o cpu $pin "$build/bin/zam" w.inp > /dev/null 2>&1
    zam_cpu=$(awk '{print $1 + $2}' cpu)
    zam_energy=$(awk '/Total Energy =/ {print $4; exit}' w.out)
    # The last pass's count over all the atoms.
    zam_points=$(awk '/Total number of grid points:/ {n = $6} END {print n}' w.out)
    # The exchange-correlation part: the stage CPU times of every pass.
    zam_xc=$(awk '/Time taken to calculate grid:|Time to calculate & sort AOs:|Time to calculate density:|Time to calculate den.derivs:|Time to evaluate & sort potential:|Time numerical integration:/ {s += $NF} END {printf "%.2f", s}' w.out)
    # The iteration lines: one per Fock build.
    zam_builds=$(grep -cE '^ +[0-9]+ +-[0-9]+\.[0-9]+ ' w.out || true)
}

# Full-direct (core=0 on the memory card): the default would keep these
# integrals in core, as the second run does.
zam_run 'mem=0 core=0
' ''
direct_cpu=$zam_cpu direct_energy=$zam_energy direct_points=$zam_points direct_xc=$zam_xc direct_builds=$zam_builds
zam_run 'mem=10 core=40
' ' semi'
semi_cpu=$zam_cpu semi_energy=$zam_energy semi_xc=$zam_xc semi_builds=$zam_builds
semi_stored=$(awk '/in-core stored integrals=/ {print $NF; exit}' "$work/zam/w.out")

# One psi4 run in $work/psi4 with scf_type $1 on a $2 x $3 grid: its CPU
# seconds, energy, points and exchange-correlation part.
psi4_run() {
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
psi4.set_options({"basis": "aug-cc-pvtz", "puream": True, "scf_type": "$1", "e_convergence": 1e-8,
                  "d_convergence": 1e-8, "dft_radial_points": $2, "dft_spherical_points": $3})
print("%.9f" % psi4.energy("b3lyp"))
PY
    rm -f timer.dat
    PSI_SCRATCH="$work/psi4/tmp" TMPDIR="$work/psi4/tmp" PYTHONPATH=/usr/lib/x86_64-linux-gnu \
        /usr/bin/time -f '%U %S' -o cpu $pin /usr/bin/python3 w.py > energy
    psi4_cpu=$(awk '{print $1 + $2}' cpu)
    psi4_energy=$(tail -n 1 energy)
    psi4_points=$(awk '/Total Points/ {print $4; exit}' w.out)
    # Its exchange-correlation part, from the wall column (the user column
    # of these timers overstates it).
    psi4_xc=$(awk -F: '/^RV: Form V/ {split($3, t, " "); sub(/w$/, "", t[3]); v = t[3]} END {print v}' timer.dat)
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
}
minus() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a - b}'
}

psi4_run direct 35 302
printf 'B3LYP water aug-cc-pVTZ | zam %s s (%s, grid points %s, %s builds) | psi4 direct %s s (%s, 35x302, %s points) | ratio %s (goal <= 0.7)\n' \
    "$direct_cpu" "$direct_energy" "$direct_points" "$direct_builds" "$psi4_cpu" "$psi4_energy" "$psi4_points" \
    "$(ratio "$direct_cpu" "$psi4_cpu")"
printf '  exchange-correlation part | zam %s s | psi4 %s s | the rest | zam %s s | psi4 %s s\n' \
    "$direct_xc" "$psi4_xc" "$(minus "$direct_cpu" "$direct_xc")" "$(minus "$psi4_cpu" "$psi4_xc")"

psi4_run pk 75 302
printf 'B3LYP water aug-cc-pVTZ | zam %s s | psi4 pk %s s (%s, 75x302, %s points) | ratio %s\n' \
    "$direct_cpu" "$psi4_cpu" "$psi4_energy" "$psi4_points" "$(ratio "$direct_cpu" "$psi4_cpu")"
printf '  exchange-correlation part | psi4 %s s | the rest | psi4 %s s\n' "$psi4_xc" "$(minus "$psi4_cpu" "$psi4_xc")"
printf 'B3LYP water aug-cc-pVTZ, integrals in core (mem=10 core=40, semi) | zam %s s (%s, %s builds, %s integrals stored) | psi4 pk %s s | ratio %s (goal <= 0.7)\n' \
    "$semi_cpu" "$semi_energy" "$semi_builds" "$semi_stored" "$psi4_cpu" "$(ratio "$semi_cpu" "$psi4_cpu")"
printf '  exchange-correlation part | zam %s s | the rest | zam %s s\n' "$semi_xc" "$(minus "$semi_cpu" "$semi_xc")"
