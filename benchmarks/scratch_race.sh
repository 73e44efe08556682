#!/bin/sh
# Jobs of one name and of names that begin alike (w, wat), run at once in
# directories of their own over the default scratch directory shared by all
# jobs of a user (<TMPDIR>/zam-<uid>, on a machine without /scr/$USER): each
# round starts 4 of each, and every run must end with exit 0. Prints the
# failed runs' last lines and the count.
#   benchmarks/scratch_race.sh <build dir> <work dir> [rounds]
# Measured on the development machine (shared with other builds, load 6-9),
# 250 rounds (2000 runs): 0 failures. Before the end-of-run sweep kept to the stem's own
# checksum files and to writers no longer alive, 7 of 160 runs were counted
# stopping with "Unable to write the checksum file .../zam_scr_w_<pid>.sum".
set -eu
build=$(cd "$1" && pwd)
work=$2
rounds=${3:-20}
mkdir -p "$work/tmp"
chmod 1777 "$work/tmp"
work=$(cd "$work" && pwd)
cat > "$work/deck.inp" <<'DECK'
geom=zam
O 0 0 0.12
H 0 0.76 -0.47
H 0 -0.76 -0.47

basi=sto-3g
scf
stop
DECK
fails=0
total=0
round=1
while [ "$round" -le "$rounds" ]; do
    for k in 1 2 3 4; do
        for name in w wat; do
            dir=$work/r$round/$name$k
            mkdir -p "$dir"
            cp "$work/deck.inp" "$dir/$name.inp"
            (cd "$dir" && env -u ZAM_SCRDIR TMPDIR="$work/tmp" "$build/bin/zam" "$name.inp" > term.txt 2>&1
             echo $? > rc) &
        done
    done
    wait
    for rc in "$work"/r"$round"/*/rc; do
        total=$((total + 1))
        if [ "$(cat "$rc")" != 0 ]; then
            fails=$((fails + 1))
            tail -n 2 "$(dirname "$rc")/term.txt"
        fi
    done
    round=$((round + 1))
done
echo "failed $fails of $total runs"
