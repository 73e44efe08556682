#!/bin/bash
# ZAM's optimisation cycle counts from the start geometries of molecules.txt,
# RHF/6-31G*, the opti card's defaults (delocalised internal coordinates,
# default criteria). Usage: zam_step_counts.sh <zam program> molecules.txt
# (runs in a scratch directory of its own, removed at the end).
set -e
zam=$(realpath "$1"); list=$(realpath "$2")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
awk '/^molecule/{name=$2; next} !/^#/ && NF{print name, $0}' "$list" | cut -d' ' -f1 | uniq | while read -r name; do
    { echo "geom=zam"; awk -v n="$name" '/^molecule/{on=($2==n); next} on && NF' "$list"; echo
      printf 'basi=6-31g*\nopti\nscf\nforc\njump\nstop\n'; } > "$name.inp"
    "$zam" "$name.inp" > /dev/null 2>&1
    cycles=$(grep -c "   Optimization Cycle: " "$name.out")
    energy=$(grep "   Energy is " "$name.out" | tail -1 | awk '{print $3}')
    printf '%-14s cycles %3d energy %s\n' "$name" "$cycles" "$energy"
done
