#!/bin/bash
# The reaction path from the Diels-Alder transition state of butadiene +
# ethylene (RHF/3-21G) to both sides, with the path card's default dtol (not
# built, not run in CI; about two minutes for the product side and five for
# the reactant side on one core). From the Cs guess in
# diels_alder_guess.xyz (the two forming C-C bonds near 2.2 angstrom): the
# guess optimised with both bonds held at 2.2 angstrom, a Hessian, the
# transition-state search, a Hessian there, the path (sign=1 and sign=-1),
# and a full optimisation from the path's last point, from a unit Hessian
# (the transition state's, left in da.hess, would start it with a negative
# mode). For each side it prints the exit status, the path's points, whether
# their energies fall all the way, the last point's energy, the minimum the
# optimisation from there reaches and their difference (the path has
# reached its end when that is below 1e-6 Eh).
# Usage: [ITER=<points>] diels_alder_path.sh <zam program>   (ZAM_ROOT as for
# any run; ITER the path card's iter, 300 when not given)
set -e
zam=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for sign in 1 -1; do
    dir="$work/side$sign"; mkdir -p "$dir"; cd "$dir"
    { echo "geom=zam"; cat "$here/diels_alder_guess.xyz"; echo
      printf 'basi=3-21g\nopti\n$constraint\nstre 1 6 2.2\nstre 4 5 2.2\n$endconstraint\nscf\nforc\njump\n'
      printf 'scf\nhess\nopti type=ts\nscf\nforc\njump\nscf\nhess\n'
      printf 'path sign=%s iter=%s\nscf\nforc\npath\njump\nopti hess=unit\nscf\nforc\njump\nstop\n' "$sign" "${ITER:-300}"; } > da.inp
    status=0; "$zam" da.inp > terminal.txt 2>&1 || status=$?
    grep "  Step: .*Energy is" da.out | awk '{print $5}' > points.txt
    falls=$(awk 'NR>1 && $1>=last{bad=1} {last=$1} END{print bad?"no":"yes"}' points.txt)
    last=$(tail -1 points.txt)
    minimum=$(grep "   Energy is " da.out | tail -1 | awk '{print $3}')
    ts=$(head -1 points.txt)
    printf 'sign=%-2s status %d points %3d falling %s ts %s last %s minimum %s difference %.2e\n' "$sign" "$status" \
        "$(wc -l < points.txt)" "$falls" "$ts" "$last" "$minimum" "$(echo "$last - $minimum" | bc -l)"
done
