#!/bin/sh
# One thread each, back to back: RHF water cc-pVQZ (115 functions) by zam
# with every integral in core (`mem=20 core=100`, `scf thre=8 iter=60
# semi`), by zam direct (the same deck without the memory card and `semi`)
# and by psi4 1.3.2 with scf_type pk, which keeps its integrals in memory
# too. The geometry (bohr) and psi4's settings are those of
# benchmarks/large_basis_rows.py (puream, e/d convergence 1e-8, psi4's own
# start); CPU seconds are user + system of each whole run.
#   benchmarks/rhf_water_qz_semi_psi4.sh <build dir> <work dir>
set -eu
build=$(cd "$1" && pwd)
work=$2
mkdir -p "$work/zam" "$work/psi4/tmp"
# Both programs on one processor (BENCH_CPU, 1 by default): psi4, asked for
# one thread, still spins a thread pool on a many-core machine.
pin=""
if command -v taskset > /dev/null 2>&1; then pin="taskset -c ${BENCH_CPU:-1}"; fi
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
atoms='o 0.0 0.0 -0.1294
h 0.0 1.4941 1.0271
h 0.0 -1.4941 1.0271'

# One zam run afresh with the memory card $1 and the scf options $2: its
# CPU seconds, energy and Fock builds (one iteration line each).
zam_run() {
    cd "$work/zam"
    # Orbitals left by an earlier run would be read as the start.
    rm -f w.*
    printf '%sgeom=zam bohr\n%s\n\nbasi=cc-pvqz\nscf thre=8 iter=60%s\nstop\n' "$1" "$atoms" "$2" > w.inp
    ZAM_SCRDIR="$work/zam" ZAM_BASDIR="$build/bin/BASDIR/" /usr/bin/time -f '%U %S' -o cpu $pin "$build/bin/zam" w.inp > /dev/null 2>&1
    zam_cpu=$(awk '{print $1 + $2}' cpu)
    zam_energy=$(awk '/Total Energy =/ {print $4; exit}' w.out)
    zam_builds=$(grep -cE '^ +[0-9]+ +-[0-9]+\.[0-9]+ ' w.out || true)
}

zam_run 'mem=20 core=100
' ' semi'
semi_cpu=$zam_cpu semi_energy=$zam_energy semi_builds=$zam_builds
semi_stored=$(awk '/in-core stored integrals=/ {print $NF; exit}' "$work/zam/w.out")
zam_run '' ''
direct_cpu=$zam_cpu direct_energy=$zam_energy direct_builds=$zam_builds

cd "$work/psi4"
cat > in.dat <<PSI
memory 2 gb
molecule {
0 1
units bohr
$atoms
symmetry c1
no_reorient
no_com
}
set {
  basis cc-pvqz
  puream true
  scf_type pk
  e_convergence 1e-8
  d_convergence 1e-8
}
energy('scf')
PSI
rm -f out.dat timer.dat
PSI_SCRATCH="$work/psi4/tmp" TMPDIR="$work/psi4/tmp" /usr/bin/time -f '%U %S' -o cpu $pin psi4 -n 1 in.dat out.dat > /dev/null 2>&1
psi4_cpu=$(awk '{print $1 + $2}' cpu)
psi4_energy=$(awk '/Total Energy =/ {e = $4} END {print e}' out.dat)
psi4_iterations=$(grep -cE '^ +@RHF iter +[0-9]+:' out.dat || true)

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
}
printf 'RHF water cc-pVQZ, integrals in core (mem=20 core=100, semi) | zam %s s (%s, %s builds, %s integrals stored) | psi4 pk %s s (%s, %s iterations) | ratio %s (goal <= 1.0)\n' \
    "$semi_cpu" "$semi_energy" "$semi_builds" "$semi_stored" "$psi4_cpu" "$psi4_energy" "$psi4_iterations" \
    "$(ratio "$semi_cpu" "$psi4_cpu")"
printf 'RHF water cc-pVQZ, direct | zam %s s (%s, %s builds) | ratio to psi4 pk %s\n' \
    "$direct_cpu" "$direct_energy" "$direct_builds" "$(ratio "$direct_cpu" "$psi4_cpu")"
