#!/bin/sh
# Where the Fock builds of the B3LYP water aug-cc-pVTZ row go: zam's default
# run beside runs whose deck turns off one rule of the iteration schedule at
# a time, each from a fresh folder, one thread. Prints per run the number of
# Fock builds (iteration lines), the CPU seconds and the energy.
#   benchmarks/dft_water_augtz_cycles.sh <build dir> <work dir>
# The variants (deck options only; every one reaches the same energy):
#   default            PM3 start, loose integral threshold and the 0.6 grid
#                      until B < 1e-3, then the final threshold and grid
#                      with a fresh DIIS history, level shift 0.3 while the
#                      HOMO-LUMO gap (0.275 here) is below gapm (0.3)
#   atomic start       gues=atom
#   no level shift     gapm=0.2: the gap exceeds it, so the shift is 0
#   one threshold      inte thre=11,11: the final threshold (and grid) from
#                      the first build, no switch, no DIIS restart
#   thre=7             the convergence threshold one decade looser (psi4's
#                      d_convergence bounds the RMS of the commutator, zam's
#                      thre its largest element)
# psi4 1.3.2 (dft_water_augtz_psi4.sh) takes 9 builds from its atomic start.
set -eu
build=$(cd "$1" && pwd)
work=$2
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
geometry='O  0.0  -0.143225816552  0.0
H  1.638036840407  1.136548822547  0.0
H -1.638036840407  1.136548822547  0.0'

row() {
    name=$1 cards=$2 options=$3
    dir="$work/$(printf '%s' "$name" | tr -c 'a-z0-9\n' '_')"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    printf 'geom=zam bohr symm=0\n%s\n\nbasi=aug-cc-pvtz\n%sscf dft=b3lyp %s\nstop\n' \
        "$geometry" "$cards" "$options" > w.inp
    # The record files stay in the run's folder, not in the default scratch.
    ZAM_SCRDIR="$dir" ZAM_BASDIR="$build/bin/BASDIR/" /usr/bin/time -f '%U %S' -o cpu "$build/bin/zam" w.inp > /dev/null 2>&1
    builds=$(grep -c -E '^[ 0-9]{3} +-[0-9]+\.[0-9]{9} ' w.out || true)
    printf '%-34s builds %3s | cpu %6s s | %s\n' "$name" "$builds" "$(awk '{print $1 + $2}' cpu)" \
        "$(awk '/Total Energy =/ {print $4; exit}' w.out)"
}

row "default" "" "thre=8"
row "atomic start" "gues=atom
" "thre=8"
row "no level shift" "" "thre=8 gapm=0.2"
row "one threshold" "inte thre=11,11
" "thre=8"
row "atomic start, one threshold" "gues=atom
inte thre=11,11
" "thre=8"
row "atomic, one threshold, no shift" "gues=atom
inte thre=11,11
" "thre=8 gapm=0.2"
row "thre=7" "" "thre=7"
