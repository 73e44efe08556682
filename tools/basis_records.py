#!/usr/bin/env python3
"""Writes src/basis/basis_records.cpp: the built-in basis sets as constant
tables of 40-column basis text records (type word in columns 1-4, exponent in
11-20, coefficients in 21-30 and 31-40; element records "for" + symbol in
columns 11-14).

Numbers of the published sets are taken from the basis-set files of the
Debian packages psi4-data (/usr/share/psi4/basis/*.gbs: STO-3G, 3-21G, 6-31G,
6-311G) and nwchem-data (/usr/share/nwchem/libraries/4-31g).  Records that the
program stores differently from those files (4-21G as a whole, copper in
STO-3G, P/S/Cl in 4-31G, Be/Si in 6-31G, one oxygen coefficient in 6-311G,
and the exponents of the polarisation tables) are written below as the field
texts the program keeps.  Only numbers come from the files.

A published value becomes a field of at most 10 characters: trailing zeros
after the decimal point go, so does a leading "0" before the point, and a
value still too long is rounded (half up) to the decimals that fit.  A shell of one
primitive whose coefficients are all 1.0 leaves its coefficient fields blank
(a blank first coefficient reads as 1.0).

Run by hand (python3 tools/basis_records.py > src/basis/basis_records.cpp);
the output is committed so that neither package is needed to build."""
import decimal
import re
import sys

PSI4 = "/usr/share/psi4/basis/"
NWCHEM = "/usr/share/nwchem/libraries/"

ROW1 = ["h", "he"]
ROW2 = ["li", "be", "b", "c", "n", "o", "f", "ne"]
ROW3 = ["na", "mg", "al", "si", "p", "s", "cl", "ar"]


def read_gbs(path):
    """Element -> list of (type, [(exponent text, [coefficient texts])])."""
    sets = {}
    element = None
    lines = open(path).read().splitlines()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words or words[0].startswith("!") or words[0] in ("spherical", "cartesian"):
            continue
        if words[0] == "****":
            element = None
            continue
        if element is None and len(words) == 2 and words[1] == "0":
            element = words[0].lower()
            sets[element] = []
            continue
        kind, nprim = words[0].lower(), int(words[1])
        prims = []
        for _ in range(nprim):
            fields = lines[i].split()
            i += 1
            prims.append((fields[0], fields[1:]))
        sets[element].append((kind, prims))
    return sets


def read_nwchem(path):
    sets = {}
    current = None
    for line in open(path).read().splitlines():
        words = line.split()
        if not words or line.startswith("#") or words[0] in ("basis", "end"):
            continue
        if re.fullmatch(r"[A-Za-z]{1,2}", words[0]) and len(words) == 2 and re.fullmatch(r"[A-Za-z]+", words[1]):
            element = words[0].lower()
            current = []
            sets.setdefault(element, []).append((words[1].lower(), current))
            continue
        current.append((words[0], words[1:]))
    return sets


def field(text, close=True):
    """A published number as a field text of at most 10 characters; close:
    check that the field keeps the value to 5e-9 (relative above 1)."""
    value = decimal.Decimal(text)
    s = format(value, "f")
    if "." not in s:
        s += ".0"
    s = s.rstrip("0")
    if s.endswith("."):
        s += "0"
    if s.lstrip("-").startswith("0."):
        s = s.replace("0.", ".", 1)
    if len(s) > 10:
        integer = s.lstrip("-").split(".")[0]
        decimals = 10 - len(integer) - 1 - (1 if s.startswith("-") else 0)
        quantum = decimal.Decimal(1).scaleb(-decimals)
        s = format(value.quantize(quantum, rounding=decimal.ROUND_HALF_UP), "f")
        if s.lstrip("-").startswith("0."):
            s = s.replace("0.", ".", 1)
    assert len(s) <= 10 and "." in s, (text, s)
    assert not close or abs(decimal.Decimal(s) - value) <= decimal.Decimal("5e-9") * max(1, abs(value)), (text, s)
    return s


def record(word, exponent="", c1="", c2=""):
    line = f"{word:<4}{'':6}{exponent:>10}{c1:>10}{c2:>10}"
    assert len(line) == 40
    return line


def element_record(symbol):
    return f"{'for':<10}{symbol:<4}".ljust(40)


SHELL_WORD = {"s": "s", "p": "p", "sp": "l", "d": "d"}


def shells_to_records(shells):
    out = []
    for kind, prims in shells:
        word = SHELL_WORD[kind]
        single = len(prims) == 1 and all(decimal.Decimal(c) == 1 for c in prims[0][1])
        for k, (exponent, coefs) in enumerate(prims):
            texts = ["", ""] if single else [field(c) for c in coefs] + [""] * (2 - len(coefs))
            out.append(record(word if k == 0 else "", field(exponent), *texts))
    return out


def structure(shells):
    return [(SHELL_WORD[k], len(p)) for k, p in shells]


def literal(rows):
    """Records from (type, exponent, c1, c2) field texts kept by the program."""
    return [record(*row) for row in rows]


# ---------------------------------------------------------------------------
# Records stored as the program keeps them.

CU_STO3G = literal([
    ("s", "1801.80664", ".15432897", ""), ("", "328.201355", ".53532815", ""),
    ("", "88.8240891", ".44463453", ""),
    ("l", "144.121216", "-.09996723", ".15591627"), ("", "33.4906731", ".39951283", ".60768372"),
    ("", "10.8922062", ".70011544", ".39195740"),
    ("l", "11.9749737", "-.21962038", ".01058760"), ("", "3.3409874", ".22559543", ".59516698"),
    ("", "1.3076398", ".90039843", ".46200100"),
    ("l", ".6309329", "-.30884412", "-.12154686"), ("", ".2328539", ".01960641", ".57152277"),
    ("", ".1028307", "1.1310344", ".54989493"),
    ("d", "11.0648012", ".16865961", ""), ("", "3.4693849", ".58479846", ""),
    ("", "1.3514109", ".40567794", ""),
])

BAS421G = {
    "b": literal([
        ("s", "330.75285", "0.01799418", ""), ("", "49.843865", "0.12469370", ""),
        ("", "11.117054", "0.43433538", ""), ("", "2.9227243", "0.56097937", ""),
        ("l", "2.621", "", ""), ("", "0.5314", "-2.337", "4.113"), ("l", "0.1649", "", "")]),
    "c": literal([
        ("s", "486.9669", ".01772582", ""), ("", "73.37109", ".1234779", ""),
        ("", "16.41346", ".4338754", ""), ("", "4.344984", ".5615042", ""),
        ("l", "3.90914", "", ""), ("", ".805908", "-2.525", "3.67744"), ("l", ".216909", "", "")]),
    "h": literal([
        ("s", "5.951753", ".1680441", ""), ("", ".900989", "", ""), ("s", ".200192", "", "")]),
    "n": literal([
        ("s", "671.2795", ".01759825", ""), ("", "101.2017", ".1228462", ""),
        ("", "22.69997", ".4337821", ""), ("", "6.040609", ".5614182", ""),
        ("l", "5.574", "", ""), ("", "1.159", "-2.753", "3.629"), ("l", "0.2822", "", "")]),
    "o": literal([
        ("s", "883.2729", ".01755063", ""), ("", "133.1293", ".1228292", ""),
        ("", "29.90641", ".4348836", ""), ("", "7.978677", ".5600108", ""),
        ("l", "7.357", "", ""), ("", "1.546", "-2.986", "3.434"), ("l", "0.3617", "", "")]),
    "f": literal([
        ("s", "1126.163", "0.01747576", ""), ("", "169.7432", "0.1225231", ""),
        ("", "38.18151", "0.4349985", ""), ("", "10.21204", "0.5598122", ""),
        ("l", "9.68557", "", ""), ("", "2.05948", "-3.02856", "3.39657"), ("l", "0.47334", "", "")]),
}

PSCL_431G = {
    "p": literal([
        ("s", "3018.67188", ".01852131", ""), ("", "455.127106", ".12990487", ""),
        ("", "102.314728", ".45510030", ""), ("", "27.6178474", ".53313184", ""),
        ("l", "114.429398", "-.02475030", ".02741400"), ("", "26.5822964", "-.13509247", ".16907914"),
        ("", "7.8718891", ".22773609", ".46910208"), ("", "2.4878571", ".87559313", ".51815307"),
        ("l", "50.7506180", "-.04511922", ".00377907"), ("", "1.6728624", "-.85047299", "-.04634384"),
        ("", ".6210974", "1.5962858", "1.0339442"),
        ("l", ".1737635", "", "")]),
    "s": literal([
        ("s", "3442.12451", ".01849212", ""), ("", "518.913086", ".12982202", ""),
        ("", "116.690903", ".45504180", ""), ("", "31.5716476", ".53300834", ""),
        ("l", "127.440582", "-.02726461", ".02915200"), ("", "29.7476673", "-.14248341", ".17795968"),
        ("", "8.8346643", ".25970435", ".48362371"), ("", "2.8173897", ".85254729", ".49425530"),
        ("l", "3.7291853", "-.27753153", "-.03375093"), ("", "1.4067702", "-.45764345", ".14571105"),
        ("", ".5481099", "1.4316843", ".89828873"),
        ("l", ".1738056", "", "")]),
    "cl": literal([
        ("s", "3910.30273", ".01837943", ""), ("", "589.551819", ".12914012", ""),
        ("", "132.593918", ".45404488", ""), ("", "35.9035416", ".53443944", ""),
        ("l", "147.765350", "-.02674332", ".02886447"), ("", "34.5060768", "-.14469118", ".17796467"),
        ("", "10.2864714", ".25170356", ".48699981"), ("", "3.3111475", ".85982037", ".48901844"),
        ("l", "4.2802849", "-.27039629", "-.03670289"), ("", "1.6410167", "-.34162971", ".19184925"),
        ("", ".6144785", "1.3500245", ".86433768"),
        ("l", ".1995922", "", "")]),
}

BESI_631G = {
    "be": literal([
        ("s", "1267.06799", ".00193998", ""), ("", "190.356049", ".01478644", ""),
        ("", "43.2959023", ".07179510", ""), ("", "12.1440992", ".23634762", ""),
        ("", "3.8092291", ".47176319", ""), ("", "1.2684685", ".35518339", ""),
        ("l", "6.0406342", "-.02887644", ".00483497"), ("", "1.6503628", "-.17756498", ".14404491"),
        ("", ".1823209", "1.0716305", ".94969189"),
        ("l", ".0717272", "", "")]),
    "si": literal([
        ("s", "16192.0996", ".00194924", ""), ("", "2436.09009", ".01485590", ""),
        ("", "556.000977", ".07256890", ""), ("", "156.813004", ".24565500", ""),
        ("", "50.1692009", ".48605999", ""), ("", "17.0300007", ".32572001", ""),
        ("l", "293.350006", "-.00282991", ".00443334"), ("", "70.1173019", "-.03607370", ".03244020"),
        ("", "22.4300995", "-.11680800", ".13371900"), ("", "8.1942501", ".09357680", ".32677999"),
        ("", "3.1476800", ".60170501", ".45113900"), ("", "1.2151500", ".42207199", ".26410499"),
        ("l", "1.6537000", "-.24060000", "-.01517740"), ("", ".5407600", ".07379530", ".27513900"),
        ("", ".2044060", "1.0409400", ".78300798"),
        ("l", ".0723837", "", "")]),
}

# Polarisation tables: exponents as the program keeps them.
DPAR = [("n", ".8"), ("o", ".8"), ("f", ".8"), ("ne", "0.8"), ("na", "0.175"), ("al", "0.325"),
        ("si", "0.45"), ("p", "0.55"), ("s", "0.65"), ("cl", ".75"), ("ar", "0.85")]
D631 = [("li", "0.2"), ("be", "0.4"), ("b", "0.6"), ("c", ".8"), ("n", ".8"), ("o", ".8"), ("f", ".8"),
        ("ne", "0.8"), ("na", "0.175"), ("mg", "0.175"), ("al", "0.325"), ("si", "0.45"), ("p", "0.55"),
        ("s", "0.65"), ("cl", ".75"), ("ar", "0.85")]
D6311 = [("li", "0.200"), ("be", "0.255"), ("b", "0.401"), ("c", ".626"), ("n", ".913"), ("o", "1.292"),
         ("f", "1.750"), ("ne", "2.304"), ("na", "0.175"), ("al", "0.325"), ("si", "0.45"), ("p", "0.55"),
         ("s", "0.65"), ("cl", ".75"), ("ar", "0.85")]
D2_6311 = [("li", "0.400", "0.100"), ("be", "0.510", "0.1275"), ("b", "0.802", "0.2005"),
           ("c", "1.252", ".313"), ("n", "1.826", ".4565"), ("o", "2.584", "0.646"), ("f", "3.500", "0.875"),
           ("ne", "4.608", "1.152"), ("na", "0.350", "0.0875"), ("al", "0.650", "0.1625"),
           ("si", "0.90", "0.225"), ("p", "1.10", "0.275"), ("s", "1.30", "0.325"), ("cl", "1.50", "0.375"),
           ("ar", "1.70", "0.425")]
P631 = [("h", "1.1"), ("he", "1.1")]
P6311 = [("h", ".75"), ("he", "1.5")]


def addon(word, rows):
    out = []
    for element, *exponents in rows:
        out.append(element_record(element))
        out += [record(word, e) for e in exponents]
    return out


# ---------------------------------------------------------------------------

def base_table(sets, elements, expect, kept=None, patch=None):
    kept = kept or {}
    out = []
    for element in elements:
        out.append(element_record(element))
        if element in kept:
            out += kept[element]
            continue
        shells = sets[element]
        want = expect(element)
        if structure(shells) != want:
            sys.exit(f"{element}: shells {structure(shells)} differ from {want}")
        recs = shells_to_records(shells)
        if patch and element in patch:
            recs = patch[element](recs)
        out += recs
    return out


def shape(row1, row2, row3):
    return lambda e: row1 if e in ROW1 else row2 if e in ROW2 else row3


def check_addon(rows, path, word):
    """Reports where a polarisation exponent kept here differs from the file."""
    sets = read_gbs(path)
    for element, *exponents in rows:
        published = [decimal.Decimal(p[0][0]) for k, p in sets.get(element, []) if k == word]
        if sorted(published) != sorted(decimal.Decimal(e) for e in exponents):
            print(f"// note: {element} {word} exponents {exponents} vs {path}: {published}", file=sys.stderr)


def o6311_patch(recs):
    # Third primitive of the first l shell keeps s coefficient -.003274.
    fixed = list(recs)
    line = fixed[8]
    assert line[10:20].strip() == "2.85332", line
    fixed[8] = line[:20] + f"{'-.003274':>10}" + line[30:]
    return fixed


def main():
    sto3g = read_gbs(PSI4 + "sto-3g.gbs")
    b321 = read_gbs(PSI4 + "3-21g.gbs")
    b631 = read_gbs(PSI4 + "6-31g.gbs")
    b6311 = read_gbs(PSI4 + "6-311g.gbs")
    b431 = read_nwchem(NWCHEM + "4-31g")

    tables = {}
    tables["bassto3g"] = ("STO-3G: the published set (Hehre, Stewart, Pople) for H-Ar; copper as the program keeps it", base_table(
        sto3g, ROW1 + ROW2 + ROW3 + ["cu"],
        shape([("s", 3)], [("s", 3), ("l", 3)], [("s", 3), ("l", 3), ("l", 3)]), {"cu": CU_STO3G}))
    tables["bas321g"] = ("3-21G: the published set (Binkley, Pople, Hehre; Gordon et al.) for H-Ar", base_table(
        b321, ROW1 + ROW2 + ROW3,
        shape([("s", 2), ("s", 1)], [("s", 3), ("l", 2), ("l", 1)], [("s", 3), ("l", 3), ("l", 2), ("l", 1)])))
    tables["bas421g"] = ("4-21G: B, C, H, N, O, F as the program keeps them", base_table({}, ["b", "c", "h", "n", "o", "f"], None, BAS421G))
    tables["bas431g"] = ("4-31G: the published set (Ditchfield, Hehre, Pople) for H, B-Ne; P, S, Cl as the program keeps them", base_table(
        b431, ["h", "b", "c", "n", "o", "f", "ne", "p", "s", "cl"],
        shape([("s", 3), ("s", 1)], [("s", 4), ("l", 3), ("l", 1)], None), PSCL_431G))
    tables["bas631g"] = ("6-31G: the published set (Hehre, Ditchfield, Pople; Francl et al.) for H-Ar; Be and Si as the program keeps them", base_table(
        b631, ROW1 + ROW2 + ROW3,
        shape([("s", 3), ("s", 1)], [("s", 6), ("l", 3), ("l", 1)], [("s", 6), ("l", 6), ("l", 3), ("l", 1)]),
        BESI_631G))
    tables["bas6311g"] = ("6-311G: the published set (Krishnan, Binkley, Seeger, Pople; McLean, Chandler) for H, Li, C, N, O, F", base_table(
        b6311, ["h", "li", "c", "n", "o", "f"],
        shape([("s", 3), ("s", 1), ("s", 1)], [("s", 6), ("l", 3), ("l", 1), ("l", 1)], None),
        patch={"o": o6311_patch}))
    tables["basdpar"] = ("d shells of 3-21G(*), 4-21G(*), 4-31G(*)", addon("d", DPAR))
    tables["basd631"] = ("spherical d shells of 6-31G*", addon("d", D631))
    tables["basd6631"] = ("Cartesian d shells of 6-31G*", addon("d6", D631))
    tables["basp631"] = ("p shells of 6-31G** on H, He", addon("p", P631))
    tables["basd6311"] = ("d shells of 6-311G(d)", addon("d", D6311))
    tables["basp6311"] = ("p shells of 6-311G(d,p) on H, He", addon("p", P6311))
    tables["bas2d6311"] = ("d shells of 6-311G(2d)", addon("d", D2_6311))

    check_addon(D631, PSI4 + "6-31gs.gbs", "d")
    check_addon(P631, PSI4 + "6-31gss.gbs", "p")
    check_addon(D6311, PSI4 + "6-311gs.gbs", "d")
    check_addon(P6311, PSI4 + "6-311gss.gbs", "p")

    counts = {"bassto3g": 160, "bas321g": 144, "bas421g": 44, "bas431g": 98, "bas631g": 234,
              "bas6311g": 66, "basdpar": 22, "basd631": 32, "basd6631": 32, "basp631": 4,
              "basd6311": 30, "basp6311": 4, "bas2d6311": 45}
    for name, (_, recs) in tables.items():
        if len(recs) != counts[name]:
            sys.exit(f"{name}: {len(recs)} records, want {counts[name]}")

    w = sys.stdout.write
    w("// The built-in basis sets as 40-column basis text records, one table per\n"
      "// data set. Generated by tools/basis_records.py from the published sets\n"
      "// (STO-3G, 3-21G, 6-31G, 6-311G as distributed in psi4-data; 4-31G as in\n"
      "// nwchem-data) and the records the program keeps in its own form. Do not\n"
      "// edit by hand: change the script and run it again.\n")
    w('#include "basis/basis_records.hpp"\n\n#include <array>\n\nnamespace zam {\n\nnamespace {\n')
    for name, (title, recs) in tables.items():
        w(f"\n// {title}\n")
        w(f"constexpr std::array<std::string_view, {len(recs)}> {name}_records{{\n")
        for r in recs:
            w(f'    "{r}",\n')
        w("};\n")
    w("\n} // namespace\n\n")
    for name in tables:
        w(f"std::span<const std::string_view> {name}() {{ return {name}_records; }}\n")
    w("\n} // namespace zam\n")


if __name__ == "__main__":
    main()
