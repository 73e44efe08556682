#!/usr/bin/env python3
"""Writes the basis-set library files BASDIR/<stem>.bas: the Dunning
correlation-consistent sets, Pople sets with diffuse functions, and the
Karlsruhe def2 sets and LANL2DZ with their effective core potentials.

Numbers are taken from the basis-set files of the Debian package psi4-data
(/usr/share/psi4/basis/<source>.gbs).  Only numbers come from those files.
A library file is named by the stem that the basis card makes of the set's
name (6-31+G* is read from 6-31+g-d.bas), which for the Pople sets differs
from the name of the source file (6-31pgs.gbs); SETS pairs the two.  Each
file has the element range of its source file.

Shells become basis text records: "for" in columns 1-4 and the element
symbol in columns 11-14, then per shell its type word in columns 1-4 on the
first primitive line, the exponent in columns 11-20 and the coefficient(s)
in 21-30 (and 31-40 for an l shell).  A number becomes a field of at most 10
characters by the rules of tools/basis_records.py, rounded to the
decimals that fit, or in the exponent form where that keeps more digits
(see number()).  A "spherical" file gives the type words d f g h, a
"cartesian" one d6 f10 g15 h21.

Then the line "effective core potential" and, per element, a header
"<el>-ecp 0 <core electrons> <W>" (W semi-local parts), followed by the
local part and the semi-local parts s, p, d, ... in this order, each a count
line "<t> <label>" and t term lines "c n zeta" with 17 significant digits
(the file gives "n zeta c"; the term is c r^(n-2) exp(-zeta r^2) in both).

Run by hand from the repository root (python3 tools/ecp_library.py); with
arguments "<folder> <element,...> <set> ..." it writes only those elements
of those sets (stems of SETS, or names of other source files) into that
folder (the small libraries of the tests); "<folder>" alone writes the whole
library there.  The
output is committed so that psi4-data is not needed to build, and running
the tool again reproduces it byte for byte."""
import decimal
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from basis_records import field  # noqa: E402

PSI4 = "/usr/share/psi4/basis/"
# Library stem and source file of every set of the library.
SETS = [
    ("def2-svp", "def2-svp"), ("def2-tzvp", "def2-tzvp"), ("lanl2dz", "lanl2dz"),
    ("cc-pvdz", "cc-pvdz"), ("cc-pvtz", "cc-pvtz"), ("cc-pvqz", "cc-pvqz"),
    ("aug-cc-pvdz", "aug-cc-pvdz"), ("aug-cc-pvtz", "aug-cc-pvtz"),
    ("cc-pcvdz", "cc-pcvdz"), ("cc-pcvtz", "cc-pcvtz"),
    ("6-31+g-d", "6-31pgs"), ("6-31++g-dp", "6-31ppgss"), ("6-311+g-dp", "6-311pgss"), ("6-311++g-dp", "6-311ppgss"),
    ("def2-svpd", "def2-svpd"), ("def2-tzvpp", "def2-tzvpp"), ("def2-tzvpd", "def2-tzvpd"),
    ("def2-tzvppd", "def2-tzvppd"), ("def2-qzvp", "def2-qzvp"),
]
LETTERS = "spdfghi"
SPHERICAL = {"s": "s", "p": "p", "sp": "l", "d": "d", "f": "f", "g": "g", "h": "h"}
CARTESIAN = {"s": "s", "p": "p", "sp": "l", "d": "d6", "f": "f10", "g": "g15", "h": "h21"}


def read_gbs(path):
    """(cartesian?, [(element, shells)], [(element, core, lmax, parts)])."""
    lines = [line for line in open(path).read().splitlines()]
    cartesian = None
    bases, ecps = [], []
    i = 0
    element = None
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words or words[0].startswith("!"):
            continue
        if words[0] in ("spherical", "cartesian"):
            cartesian = words[0] == "cartesian"
            continue
        if words[0] == "****":
            element = None
            continue
        if words[0].upper().endswith("-ECP"):
            symbol = words[0][:-4].lower()
            lmax, core = int(words[1]), int(words[2])
            parts = []
            for _ in range(lmax + 1):
                i += 1  # the part's label line
                count = int(lines[i].split()[0])
                i += 1
                terms = []
                for _ in range(count):
                    n, zeta, c = lines[i].split()[:3]
                    i += 1
                    terms.append((int(n), float(zeta), float(c)))
                parts.append(terms)
            ecps.append((symbol, core, lmax, parts))
            continue
        if len(words) == 2 and words[1] == "0":
            element = words[0].lower()
            if element not in [b[0] for b in bases]:
                bases.append((element, []))
            continue
        if element is None:
            continue  # the file's title lines
        kind, nprim = words[0].lower(), int(words[1])
        prims = []
        for _ in range(nprim):
            fields = lines[i].replace("D", "E").split()
            i += 1
            prims.append((fields[0], fields[1:]))
        dict(bases)[element].append((kind, prims))
    if cartesian is None:
        raise ValueError(f"{path}: neither spherical nor cartesian")
    return cartesian, bases, ecps


def exponent_form(value):
    """The value as mantissa and exponent ("-1.9594E-7") with as many digits
    as 10 characters hold, rounded half up; None when none fits."""
    best = None
    with decimal.localcontext() as context:
        context.rounding = decimal.ROUND_HALF_UP
        for digits in range(0, 10):
            mantissa, exponent = format(value, f".{digits}E").split("E")
            text = f"{mantissa}E{int(exponent)}"
            if len(text) <= 10:
                best = text
    return best


def number(text):
    """A field of at most 10 characters: the fixed-point form of
    tools/basis_records.py, or, where that loses digits, the exponent form
    when it keeps more of them (a coefficient of 1.959354E-07 is
    "-1.9594E-7", not "-.00000020").  A number that would round to zero
    stops the tool: the basis card reads a zero coefficient of a segmented
    shell as 1.0."""
    value = decimal.Decimal(text)
    s = field(text, close=False)
    if decimal.Decimal(s) != value and value != 0:
        other = exponent_form(value)
        if other is not None and abs(decimal.Decimal(other) - value) < abs(decimal.Decimal(s) - value):
            s = other
    if decimal.Decimal(s) == 0 and value != 0:
        sys.exit(f"{text} would be written as {s}, which the basis card reads as 1.0")
    return s


def shell_records(shells, words):
    out = []
    for kind, prims in shells:
        word = words[kind]
        for k, (exponent, coefs) in enumerate(prims):
            head = word if k == 0 else ""
            line = f"{head:<4}{'':6}{number(exponent):>10}" + "".join(f"{number(c):>10}" for c in coefs)
            out.append(line.rstrip())
    return out


def ecp_records(ecps):
    out = ["effective core potential"]
    for symbol, core, lmax, parts in ecps:
        w = lmax  # the local part carries l = W, the semi-local ones 0 .. W-1
        out.append(f"{symbol}-ecp 0 {core} {w}")
        labels = [f"{LETTERS[w]} potential"] + [f"{LETTERS[l]}-{LETTERS[w]} potential" for l in range(w)]
        for label, terms in zip(labels, parts):
            out.append(f"{len(terms)} {label}")
            for n, zeta, c in terms:
                out.append(f"{c:.16e} {n} {zeta:.16e}")
    return out


def library_text(name, elements=None):
    source = dict(SETS).get(name, name)
    cartesian, bases, ecps = read_gbs(PSI4 + source + ".gbs")
    if elements is not None:
        bases = [b for b in bases if b[0] in elements]
        ecps = [e for e in ecps if e[0] in elements]
    words = CARTESIAN if cartesian else SPHERICAL
    contents = "basis set and effective core potentials" if ecps else "basis set"
    out = [f"{name}: {contents} from psi4-data {source}.gbs (tools/ecp_library.py)"]
    for element, shells in bases:
        out.append(f"{'for':<10}{element:<4}")
        out.extend(shell_records(shells, words))
    if ecps:
        out.extend(ecp_records(ecps))
    return "\n".join(out) + "\n"


def main():
    # "ecp_library.py <folder> <element,...> <set> ..." writes only those
    # elements of those sets: the small libraries of the tests.
    if len(sys.argv) > 3:
        root, elements, sets = sys.argv[1], sys.argv[2].lower().split(","), sys.argv[3:]
    else:
        root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "BASDIR")
        elements, sets = None, [stem for stem, _ in SETS]
    os.makedirs(root, exist_ok=True)
    for name in sets:
        with open(os.path.join(root, name + ".bas"), "w") as f:
            f.write(library_text(name, elements))


if __name__ == "__main__":
    main()
