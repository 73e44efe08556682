#!/bin/sh
# Ordinary decks at the default work array (no memory card), each from a
# fresh folder: every one ran to its end only with a mem= card while the
# default was 2,000,000 words. Prints per deck the exit status, the
# elapsed seconds, the peak resident memory, the work array's high-water
# mark and length from the report, and the last energy.
#   benchmarks/default_array_ordinary_decks.sh <build dir> <work dir>
# Measured on the 15-core development machine (24 GiB, so a default array
# of 1,000,000,000 words), shared with other builds:
#   hcn_qz_forc     RHF cc-pVQZ forces            exit 0  128 s  112 MB
#                   high water  4.1 M words, -92.9139405358
#   h2co_tz_hess    RHF cc-pVTZ opti, then hess   exit 0  119 s   70 MB
#                   high water  5.9 M words, -113.9132253937
#   agcl_svp_hess   B3LYP def2-SVP opti, hess     exit 0   49 s   52 MB
#                   high water  5.7 M words, -607.1053251675
#   xe40_svp_iter1  40 Xe 5 A apart, def2-SVP,    exit 2  406 s  419 MB
#                   scf iter=1 (the SCF stops at the limit it was given)
#                   high water 43.6 M words; at 2,000,000 words it took
#                   ten stops with a growing mem= before it ran
#   xe40_mem11      the same deck under mem=11: one stop at the scf card
#                   after 2 s, before any SCF work, naming the scf card
#                   and mem=50 (an estimate of 44.9 M words, a tenth more)
#   xe40_advised    at that mem=50: exit 2 (its iter=1)  192 s  419 MB
#                   high water 43.6 M words
#   testosterone    B3LYP/def2-SVP energy and forces, 49 atoms, 434
#                   functions (benchmarks/data/testosterone_b3lyp_svp.inp,
#                   made by testosterone_geometry.py): exit 0  539 s
#                   39 MB, high water 2.87 M words (estimate 3.01 M),
#                   -890.6799564149
set -eu
build=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
h2co='C 0 0 -0.529
O 0 0 0.677
H 0 0.935 -1.116
H 0 -0.935 -1.116'

row() {
    name=$1 deck=$2
    dir="$work/$name"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    printf '%s\n' "$deck" > job.inp
    status=0
    ZAM_SCRDIR="$dir" /usr/bin/time -f '%e %M' -o usage "$build/bin/zam" job.inp > /dev/null 2> err || status=$?
    memory=$(awk '/high water=/ {line = $0} END {print line}' job.out)
    energy=$(awk '$1 == "$energy" {print $2}' job.control 2> /dev/null || true)
    printf '%-16s exit %s | %6s s | %7s kB | %s | %s\n' "$name" "$status" "$(tail -n 1 usage | awk '{print $1}')" \
        "$(tail -n 1 usage | awk '{print $2}')" "$memory" "$energy"
}

row hcn_qz_forc "$(printf 'geom=zam\nH 0 0 -1.064\nC 0 0 0.0\nN 0 0 1.156\n\nbasi=cc-pvqz\nscf\nforc\n')"
row h2co_tz_hess "$(printf 'geom=zam\n%s\n\nbasi=cc-pvtz\nopti\nscf\nforc\njump\nhess\n' "$h2co")"
row agcl_svp_hess "$(printf 'geom=zam\nAg 0 0 0\nCl 0 0 2.28\n\nbasi=def2-svp\nopti\nscf dft=b3lyp\nforc\njump\nhess\n')"
xe=$(awk 'BEGIN { for (i = 0; i < 40; ++i) printf "Xe %d %d %d\n", 5 * (i % 4), 5 * (int(i / 4) % 5), 5 * int(i / 20) }')
row xe40_svp_iter1 "$(printf 'geom=zam\n%s\n\nbasi=def2-svp\nscf iter=1\n' "$xe")"
row xe40_mem11 "$(printf 'mem=11\ngeom=zam\n%s\n\nbasi=def2-svp\nscf iter=1\n' "$xe")"
advised=$(sed -n 's/.*give mem=\([0-9]*\) .*/\1/p' "$work/xe40_mem11/err" | head -n 1)
echo "xe40_mem11 stop: $(grep -m 1 'Before any SCF work' "$work/xe40_mem11/err" || true)"
row xe40_advised "$(printf 'mem=%s\ngeom=zam\n%s\n\nbasi=def2-svp\nscf iter=1\n' "$advised" "$xe")"
row testosterone "$(cat "$here/data/testosterone_b3lyp_svp.inp")"
