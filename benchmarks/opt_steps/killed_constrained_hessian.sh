#!/bin/bash
# The approximate Hessian a killed constrained optimisation leaves in
# <job>.hess after its rerun, against the uninterrupted run's (not built, not
# run in CI; about a minute). H2O2 STO-3G with its dihedral held, in the
# default coordinates, killed at the n-th rename of <job>.optchk (after it,
# or before it with WHEN=before; FILE=w.hess or w.coord for those renames),
# then run again to the end. Prints per kill the exit statuses, the largest
# difference of the two Hessian files and the two final energies.
# Usage: killed_constrained_hessian.sh <zam program> <build>/tests/kill_at_rename.so [scf card]
#   the scf card of the loop: "scf" (default) or e.g. "scf thre=9".
set -e
zam=$(realpath "$1"); preload=$(realpath "$2"); scf=${3:-scf}
file=${FILE:-w.optchk}; when=${WHEN:-after}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
deck() {
    printf 'geom=zam\nO 0.0 0.72 0.0\nO 0.0 -0.72 0.0\nH 0.9 0.9 0.2\nH -0.5 -0.9 0.8\n\nbasi=sto-3g\nopti\n'
    printf '$constraint\ntors 3 1 2 4 100.0\n$endconstraint\n%s\nforc\njump\nstop\n' "$scf"
}
numbers() { tr 'D' 'E' < "$1" | grep -oE -- '-?[0-9]+\.[0-9]+(E[-+]?[0-9]+)?'; }
energy() { grep -oE 'energy +-[0-9.]+ Eh' "$1" | tail -1 | awk '{print $2}'; }
mkdir "$work/whole"; cd "$work/whole"; deck > w.inp
"$zam" w.inp > terminal.txt 2>&1 || true
cycles=$(grep -c "   Optimization Cycle: " w.out)
echo "uninterrupted: $cycles cycles, energy $(energy terminal.txt)"
for n in $(seq 1 $((cycles + 1))); do
    dir="$work/kill$n"; mkdir "$dir"; cd "$dir"; deck > w.inp
    first=0; LD_PRELOAD=$preload KILL_AT_RENAME=$file KILL_AT_RENAME_COUNT=$n KILL_AT_RENAME_WHEN=$when \
        "$zam" w.inp > terminal1.txt 2>&1 || first=$?
    second=0; "$zam" w.inp > terminal2.txt 2>&1 || second=$?
    diff=$(paste <(numbers "$work/whole/w.hess") <(numbers w.hess) |
           awk '{d=$1-$2; if (d<0) d=-d; if (d>m) m=d} END{printf "%.2e", m}')
    echo "kill at $file rename $n ($when): status $first then $second, Hessian difference $diff," \
         "energies $(energy "$work/whole/terminal.txt") $(energy terminal2.txt)"
done
