# Writes ftc_ccpvtz_ch.bas, the cc-pVTZ shells of H and C in the program's
# basis-file layout (general contractions as separate contractions; the
# FTC benchmark reads it with `segm`), from psi4's cc-pvtz.gbs (psi4 1.3.2,
# Debian package). Run: python3 ftc_ccpvtz_from_psi4.py
# With another .gbs file of psi4's library as the argument it writes that
# set the same way: ... /usr/share/psi4/basis/cc-pvdz.gbs -> ftc_ccpvdz_ch.bas.
import os
import sys

gbs = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/psi4/basis/cc-pvtz.gbs"
lines = open(gbs).read().split("\n")


def point(text, digits):
    value = f"{float(text.replace('D', 'E')):.{digits}g}"
    return value if "." in value or "e" in value else value + "."


out = []
for element in ("H", "C"):
    i = next(k for k, l in enumerate(lines) if l.split()[:2] == [element, "0"])
    out.append("for       " + element.lower())
    k = i + 1
    while not lines[k].startswith("****"):
        kind, n, _ = lines[k].split()
        k += 1
        for j in range(int(n)):
            e, c = lines[k + j].replace("D", "E").split()
            # Fixed columns: type in 1, exponent ending in 20, coefficient in
            # 21-30, each with its decimal point (without one the reader
            # places the point itself).
            out.append(f"{kind.lower() if j == 0 else ' '}{point(e, 7):>19}{point(c, 6):>10}")
        k += int(n)
stem = os.path.basename(gbs).rsplit(".", 1)[0].replace("-", "")
open(f"ftc_{stem}_ch.bas", "w").write("\n".join(out) + "\n")
