#!/bin/bash
# Transition-state searches of the formyloxyethyl radical (UHF/3-21G) from
# formyloxyethyl_start.xyz with the Hessian of the start (hess), in the
# default delocalised internal coordinates and in Cartesian coordinates; a
# Hessian at the end (hess, freq). Prints per search the exit status, the
# cycles, the last energy and the two lowest frequencies, to compare with
# ts_search_psi4.txt. About a minute per search.
# Usage: ts_search.sh <zam program>   (runs in a scratch directory of its own,
# removed at the end)
set -e
zam=$(realpath "$1"); here=$(dirname "$(realpath "$0")")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
for coor in "" " coor=cart"; do
    { echo "geom=zam mult=2"; grep -v '^#' "$here/formyloxyethyl_start.xyz"; echo
      printf 'basi=3-21g\nscf\nhess\nopti type=ts optc=100%s\nscf\nforc\njump\nscf\nhess\nfreq\nstop\n' "$coor"; } > ts.inp
    status=0; "$zam" ts.inp > /dev/null 2>&1 || status=$?
    cycles=$(grep -c "   Optimization Cycle: " ts.out || true)
    energy=$(grep "   Energy is " ts.out | tail -1 | awk '{print $3}')
    frequencies=$(grep -m1 " Frequency: " ts.out | awk '{print $2, $3}')
    printf '%-10s status %d cycles %3d energy %s frequencies %s\n' "${coor:-deloc}" "$status" "$cycles" "$energy" \
        "$frequencies"
    rm -f ts.*
done
