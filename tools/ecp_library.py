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
"cartesian" one d6 f10 g15 h21.  In the cc sets the contractions of one kind
that share primitives become one generally contracted shell, a coefficient
column per contraction (see generally_contracted()).

Then the line "effective core potential for <el> <el> ...", which names
every element the section holds a potential for, and, per element, a header
"<el>-ecp 0 <core electrons> <W>" (W semi-local parts), followed by the
local part and the semi-local parts s, p, d, ... in this order, each a count
line "<t> <label>" and t term lines "c n zeta" with 17 significant digits
(the file gives "n zeta c"; the term is c r^(n-2) exp(-zeta r^2) in both).

Run by hand from the repository root (python3 tools/ecp_library.py); with
arguments "<folder> <element,...> <set> ..." it writes only those elements
of those sets (stems of SETS, or names of other source files) into that
folder (the small libraries of the tests); "<folder>" alone writes the whole
library there; "--as-published" before the folder keeps the general
contractions as psi4-data gives them (see segmented()).  Beside the files it writes library.manifest: each file's
size and checksum, which the basis card checks before it reads a file.  The
output is committed so that psi4-data is not needed to build, and running
the tool again reproduces it byte for byte."""
import decimal
import fractions
import math
import os
import struct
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


# Largest multiple of another contraction added to one, and largest growth
# of a contraction's biggest coefficient, that a zero may cost: beyond them
# the sums cancel and the 10-character fields would lose the function.
MAX_MULTIPLE = fractions.Fraction(1)
MAX_GROWTH = fractions.Fraction(3, 2)


def solve(rows, rhs):
    """The exact solution of a square system (rational numbers), or None
    when it is singular."""
    n = len(rows)
    m = [list(row) + [b] for row, b in zip(rows, rhs)]
    for i in range(n):
        pivot = max(range(i, n), key=lambda r: abs(m[r][i]))
        if m[pivot][i] == 0:
            return None
        m[i], m[pivot] = m[pivot], m[i]
        for r in range(n):
            if r != i and m[r][i] != 0:
                f = m[r][i] / m[i][i]
                m[r] = [a - f * b for a, b in zip(m[r], m[i])]
    return [m[i][n] / m[i][i] for i in range(n)]


def segmented(shells):
    """The shells of one element with its general contractions rewritten
    as segments that span the same functions with fewer primitives.

    psi4-data gives a generally contracted set (the cc sets) as contractions
    of one angular momentum over one list of primitives, each repeating
    every primitive. Two exact steps thin them out:
      1. a primitive that is also a function of its own (a one-primitive
         shell of the same kind) leaves every contraction: subtracting the
         free function is a change of basis, and the other coefficients stay
         as published;
      2. contraction k (ordered as the file gives them, core first) becomes
         itself plus a combination of the others chosen so that its
         coefficients on up to k of the tightest primitives and on up to
         n-1-k of the most diffuse vanish: the n contractions still span
         the same space. Each zero is taken only while the combination stays
         small (MAX_MULTIPLE, MAX_GROWTH), so that the fields keep the
         functions to the digits they keep the published ones.
    Computed in rational arithmetic from the published decimals; only the
    writing of the fields rounds."""
    free = {}
    for kind, prims in shells:
        if len(prims) == 1:
            free.setdefault(kind, set()).add(fractions.Fraction(prims[0][0]))
    out = list(shells)
    for kind in dict.fromkeys(kind for kind, _ in shells):
        if kind == "sp":
            continue
        places = [i for i, (k, prims) in enumerate(shells) if k == kind and len(prims) > 1]
        contracted = []
        for i in places:
            kept = [(x, c) for x, c in shells[i][1] if fractions.Fraction(x) not in free.get(kind, ())]
            contracted.append(kept)
        exponents = sorted({fractions.Fraction(x) for prims in contracted for x, _ in prims}, reverse=True)
        text = {fractions.Fraction(x): x for prims in contracted for x, _ in prims}
        row = {x: r for r, x in enumerate(exponents)}
        n, m = len(contracted), len(exponents)
        c = [[fractions.Fraction(0)] * n for _ in range(m)]
        for j, prims in enumerate(contracted):
            for x, coefs in prims:
                c[row[fractions.Fraction(x)]][j] = fractions.Fraction(coefs[0])
        shared = any(sum(1 for j in range(n) if c[r][j] != 0) > 1 for r in range(m))
        for j, i in enumerate(places):
            column = thinned(c, j, n, m) if shared else None
            if column is None:
                # As published, less the free primitives.
                out[i] = (kind, contracted[j])
                continue
            column = best_scaled(column)
            prims = [(text[exponents[r]], [decimal_text(column[r])]) for r in range(m) if column[r] != 0]
            out[i] = (kind, prims)
    return out


def generally_contracted(shells):
    """The contractions of one kind that share primitives written as one
    generally contracted shell: one line per exponent of their union, one
    coefficient column per contraction, a written zero where a contraction
    lacks the primitive. The basis card then keeps them as one shell with
    further contractions, and the integrals compute each primitive quartet
    once for all of them instead of once per contraction; where a card
    needs segments it splits the shell and leaves the zeros out, which
    gives the segments of segmented() back. The same functions, in the
    same order. Beyond 9 contractions or 30 primitives (what a shell of
    the basis card holds) the contractions stay segments."""
    out = []
    done = set()
    for i, (kind, prims) in enumerate(shells):
        if i in done:
            continue
        done.add(i)
        group = [j for j, (k, p) in enumerate(shells) if k == kind and len(p) > 1 and j not in done]
        if kind == "sp" or len(prims) == 1 or not group:
            out.append((kind, prims))
            continue
        group = [i] + group
        exponents = {}
        uses = {}
        for j in group:
            for x, _ in shells[j][1]:
                exponents.setdefault(fractions.Fraction(x), x)
                uses[fractions.Fraction(x)] = uses.get(fractions.Fraction(x), 0) + 1
        order = sorted(exponents, reverse=True)
        if max(uses.values()) < 2 or len(group) > 9 or len(order) > 30:
            out.append((kind, prims))
            continue
        columns = [{fractions.Fraction(x): c[0] for x, c in shells[j][1]} for j in group]
        done.update(group)
        out.append((kind, [(exponents[x], [column.get(x, "0") for column in columns]) for x in order]))
    return out


def thinned(c, k, n, m):
    """Contraction k of the n in c (m primitives) with the zeros that the
    others give it (see segmented()); None when it gets none."""
    own = [c[r][k] for r in range(m)]
    biggest = max(abs(v) for v in own)
    inner = list(range(k - 1, -1, -1))  # the nearest core contraction first
    outer = list(range(k + 1, n))
    rows, partners = [], []
    best = None
    count = sum(1 for v in own if v != 0)
    # Tight primitives against the core contractions, diffuse ones against
    # the outer ones, one pair at a time while the sum stays small.
    for tight in (True, False):
        candidates = list(range(m)) if tight else list(range(m - 1, -1, -1))
        pool = inner if tight else outer
        for partner, r in zip(pool, [r for r in candidates if own[r] != 0]):
            trial_rows, trial_partners = rows + [r], partners + [partner]
            t = solve([[c[q][j] for j in trial_partners] for q in trial_rows], [-c[q][k] for q in trial_rows])
            if t is None or max(abs(v) for v in t) > MAX_MULTIPLE:
                break
            f = [c[q][k] + sum(c[q][j] * tj for j, tj in zip(trial_partners, t)) for q in range(m)]
            if max(abs(v) for v in f) > MAX_GROWTH * biggest:
                break
            # A combination that gives a primitive the contraction did not
            # have gains nothing.
            if sum(1 for v in f if v != 0) >= count:
                break
            rows, partners, best = trial_rows, trial_partners, f
            count = sum(1 for v in f if v != 0)
    return best


def field_places(value):
    """The decimal places that number() keeps of a coefficient of this size
    (its fixed-point or exponent form, whichever keeps more)."""
    a = abs(value)
    sign = 1 if value < 0 else 0
    whole = len(str(int(a))) if a >= 1 else 0
    places = 9 - sign - whole
    power = math.floor(math.log10(a))
    digits = 10 - 3 - sign - len(str(power))
    return max(places, digits - power) if digits >= 0 else places


def best_scaled(column):
    """The rewritten contraction times the factor (the contraction is
    normalised when read, so any factor gives the same function) whose
    fields lose least: its largest coefficient just below 1 in size, the
    sign and the last digits chosen over 512 candidates by the sum of the
    squared changes of the fields (which keeps the energies of the sets
    within 1e-10 hartree of those of the published contractions, where
    rounding the combinations as they come moved Kr by 2.5e-10)."""
    biggest = max(abs(v) for v in column)
    values = [float(v / biggest) for v in column if v != 0]
    places = [10.0 ** field_places(0.985 * v) for v in values]
    best, best_error = None, None
    for sign in (1, -1):
        for i in range(256):
            factor = sign * (1 - i / 8192)
            error = 0.0
            for v, unit in zip(values, places):
                x = v * factor * unit
                error += ((x - round(x)) / unit) ** 2
            if best_error is None or error < best_error:
                best, best_error = factor, error
    scale = fractions.Fraction(best) / biggest
    return [v * scale for v in column]


def decimal_text(value):
    """A rational coefficient as a decimal text of 20 significant digits
    (number() rounds it into its field)."""
    with decimal.localcontext() as context:
        context.prec = 20
        return str(decimal.Decimal(value.numerator) / decimal.Decimal(value.denominator))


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
    # The section line names every element it holds a potential for, so
    # that a reader can tell a block that is missing from one never given.
    out = ["effective core potential for " + " ".join(symbol for symbol, _, _, _ in ecps)]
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
        out.extend(shell_records(generally_contracted(segmented(shells)) if thinned_set(name) else shells, words))
    if ecps:
        out.extend(ecp_records(ecps))
    return "\n".join(out) + "\n"


AS_PUBLISHED = False


def thinned_set(name):
    """Whether the tool rewrites the set's general contractions: the cc sets,
    whose transition metals and heavier main-group atoms repeat 13 to 19
    primitives in each of four or five contractions. LANL2DZ keeps its
    own: its few shared primitives (one on the transition metals) would
    save nothing worth its files' change."""
    return not AS_PUBLISHED and "cc-p" in name


def main():
    # "ecp_library.py <folder> <element,...> <set> ..." writes only those
    # elements of those sets: the small libraries of the tests.
    # "--as-published" first keeps psi4-data's general contractions as they
    # are (the library as it was before they were thinned, for benchmarks).
    global AS_PUBLISHED
    if len(sys.argv) > 1 and sys.argv[1] == "--as-published":
        AS_PUBLISHED = True
        del sys.argv[1]
    if len(sys.argv) > 3:
        root, elements, sets = sys.argv[1], sys.argv[2].lower().split(","), sys.argv[3:]
    else:
        root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "BASDIR")
        elements, sets = None, [stem for stem, _ in SETS]
    os.makedirs(root, exist_ok=True)
    written = []
    for name in sets:
        text = library_text(name, elements)
        with open(os.path.join(root, name + ".bas"), "w") as f:
            f.write(text)
        written.append((name + ".bas", text.encode()))
    with open(os.path.join(root, MANIFEST), "w") as f:
        f.write(manifest_text(written))


MANIFEST = "library.manifest"


FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK64 = 0xFFFFFFFFFFFFFFFF


def file_sum(data):
    """The program's checksum of a file's bytes (core/filesum): FNV-1a over
    8-byte little-endian words, the bytes of a shorter tail one by one, and
    last the length."""
    h = FNV_OFFSET
    whole = len(data) - len(data) % 8
    for (word,) in struct.iter_unpack("<Q", data[:whole]):
        h = ((h ^ word) * FNV_PRIME) & MASK64
    for byte in data[whole:]:
        h = ((h ^ byte) * FNV_PRIME) & MASK64
    return ((h ^ len(data)) * FNV_PRIME) & MASK64


def manifest_text(files):
    """One line per file: its name, its size in bytes and the program's
    checksum of its bytes (16 hexadecimal digits), so that the basis card
    can refuse a file that was cut or edited since the tool wrote it."""
    out = ["# basis library files written by tools/ecp_library.py: name, bytes, checksum (core/filesum)"]
    for name, data in sorted(files):
        out.append(f"{name} {len(data)} {file_sum(data):016x}")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    main()
