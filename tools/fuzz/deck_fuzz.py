#!/usr/bin/env python3
"""Deck fuzzer for the zam program: mutated input decks run one by one.

Seeds are the decks of examples/, the zam decks of tests/*/data/ and a set of
small decks below that reach each module (SCF, DFT, UHF, forces, optimiser,
numerical Hessian, scan, semi-empirical, population, FTC, Z-matrix, ECP,
analytic Hessian, MP2 and its gradient, local MP2, NMR, polarizabilities
analytic and numerical, properties, COSMO energies and forces, force field
and QM/MM).
Each run mutates one seed (lines deleted, doubled, swapped or cut; cards
inserted; numbers and option values replaced by extreme or malformed ones;
carriage returns, tabs and long lines), runs zam on it in a directory of its
own, and sorts the outcome:

  sanitizer   the address or undefined-behaviour sanitizer reported
  crash       the process died of a signal
  hang        the run outlived its time limit
  silent      a non-zero exit without "ZAM Fatal Error:" on the terminal
  suspect     exit 0, but the report holds NaN, Inf or a starred number
  ok          exit 0, exit 2 with the results not reached named, or a
              fatal error with its message
  rerun       (--reruns) a run stopped by a signal and run again ends
              otherwise than the same deck run once without a stop (any
              result it prints: the end line, $energy, $escf and $dipole,
              scan points, tensors, frequencies, the Hessian file and the
              gradient file), and its report names no continuation
  thrice      (--thrice) a deck run a second or third time in the
              directory of its first run ends otherwise than the first
              (a fresh run), and its report names no continuation
  unrepeatable (--reruns, --thrice) two fresh runs of the deck differ
              already (random starting velocities): not held to a rerun

Findings are kept under <out>/findings/<kind>/ with the deck, the report
and the terminal output; a summary of the counts is printed and written to
<out>/summary.txt. Not run by CI: run it by hand on the sanitizer build,

  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON
  cmake --build build-asan --target zam zamgrid
  tools/fuzz/deck_fuzz.py --zam build-asan/bin/zam --runs 500 --jobs 2

add --reruns 50 for the kill-and-rerun cases (--reruns-all draws them from
every seed, mutated or not, not only the rerun_* seeds), --thrice 50 for
decks run three times in one directory, --words 300 for word and number
mutations of the cards' options (an option word or a value word the card
does not have, a value that is not a number: each must be refused, and a
run that ends 0 with one counts as "accepted"), --hidden 300 for decks in a
wide encoding (UTF-16/32, either byte order, with and without a mark) or
with a control byte or an invisible character in a card word (each must be
refused when the deck is read, naming the line: "accepted" if not) and
decks with accented or invisible characters where they are text
("overrefused" if refused), and replay one deck with
--replay <deck>. Every run works below <out>
(scratch directory included); the runs are niced, one process per job slot,
each limited in time (--timeout) and in the size of the files it writes.
"""

import argparse
import concurrent.futures
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAX_SEED_ATOMS = 30

WATER = """geom=zam
o    0.000000    0.000000    0.117300
h    0.000000    0.757200   -0.469200
h    0.000000   -0.757200   -0.469200

"""

WATER_BOHR = """geom=zam bohr
O    0.0             -0.143225816552   0.0
H    1.638036840407   1.136548822547   0.0
H   -1.638036840407   1.136548822547   0.0

"""

ZMAT = """geom=zmat
o
h 1 roh
h 1 roh 2 ahoh

roh 0.96
ahoh 104.5

"""

BUILTIN_SEEDS = {
    "scf": WATER_BOHR + "basi=sto-3g\ngues=core\nscf\nstop\n",
    "guess": WATER + "basi=3-21g\ngues=huckel\nscf thre=6\npop\nstop\n",
    "dft": WATER + "basi=sto-3g\nscf dft=b3lyp\nstop\n",
    "dft_semi": WATER + "basi=sto-3g\nscf dft=pbe semi lrad=30 lang=110\nstop\n",
    "uhf": "geom=zam mult=2\no 0 0 0\nh 0 0 0.97\n\nbasi=sto-3g\nscf\npop=full\nstop\n",
    "forc": WATER + "basi=sto-3g\nscf\nforc\nstop\n",
    "opti": WATER + "basi=sto-3g\nopti\nscf\nforc\njump\nstop\n",
    "opti_cart": WATER + "basi=sto-3g\nopti coor=cart\nscf\nforc\njump\nstop\n",
    "numh": WATER + "basi=sto-3g\nnumh\nscf\nforc\njump\nfreq\nstop\n",
    "scan": WATER + "basi=sto-3g\nscan stre 1 2 range 0.9 1.1 step 0.1\nscf\njump\nstop\n",
    "semi": WATER + "semi\nstop\n",
    "semi_am1": WATER + "semi=am1\nstop\n",
    "zmat": ZMAT + "basi=sto-3g\nscf\nforc\nstop\n",
    "ecp": "geom=zam\nna 0 0 0\ncl 0 0 2.4\n\nbasi=lanl2dz\nscf\nstop\n",
    "ftc": "mem=5\n" + WATER + "basi=6-31g\nscf dft=pbe pwav\nstop\n",
    "loca": WATER + "basi=sto-3g\nscf loca=boys\nstop\n",
    "dyna": WATER + "basi=sto-3g\ndyna\nscf\nforc\njump\nstop\n",
    "basis_file": WATER + "basi=sto-3g file=extra.bas\nscf\nstop\n",
    "basis_next": WATER + "basi next\nfor       o    basis 6-31g*\nfor       h    basis sto-3g\nscf\nstop\n",
    "chelp": WATER + "basi=sto-3g\nscf\npop=chelp\nstop\n",
    "uks": "geom=zam mult=3\no 0 0 0\no 0 0 1.21\n\nbasi=sto-3g\nscf dft=blyp\nforc\nstop\n",
    "semi_uhf": "geom=zam mult=2\nc 0 0 0\nh 0 0 1.08\nh 0 1.0 -0.3\nh 0 -1.0 -0.3\n\nsemi=pm3\nstop\n",
    "def2": WATER + "basi=def2-svp\nscf dft=pbe\nstop\n",
    "keep": "file keep\n" + WATER + "basi=sto-3g\nscf dft=svwn\nforc\nstop\n",
    "route": "%mem=5\n#p hf/sto-3g\n\nwater\n\n0 1\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\n",
    "hess": WATER + "basi=sto-3g\nscf\nhess\nfreq\nstop\n",
    "hess_dft": WATER + "basi=sto-3g\nscf dft=svwn\nhess grid=1.0 nowd\nfreq\nstop\n",
    "hess_vcd": WATER + "basi=sto-3g\nscf\nnmr vcd\nhess\nfreq\nstop\n",
    "mp2": WATER + "basi=6-31g*\nscf loca=boys\nmp2\nstop\n",
    "mp2_grad": WATER + "basi=6-31g*\nscf thre=9 loca=boys\nmp2\nforc\nstop\n",
    "mp2_keep": WATER + "basi=6-31g*\nscf loca=boys\nmp2 keep\nmp2 rest\nstop\n",
    "lmp2": WATER + "basi=6-31g*\nscf thre=9 loca=boys\nlmp2\nstop\n",
    "nmr": WATER + "basi=6-31g*\nscf\nnmr prin=1 hydr\nstop\n",
    "nmr_lvsh": WATER + "basi=sto-3g\nscf\nnmr lvsh=0.2\nstop\n",
    "pola": WATER + "basi=6-31g*\ngues=core\nscf thre=10\npola thre=8 lvsh=0.2\nstop\n",
    "prop": WATER + "basi=6-31g*\ngues=core\nscf\nprop spin efg\nstop\n",
    "nump": WATER + "basi=sto-3g\ngues=core\nscf thre=8\nnump fiel=0.005\nscf thre=8\njump\nstop\n",
    "nump_dipd": WATER + "basi=sto-3g\nnump dipd\nscf thre=8\nforc\njump\nstop\n",
    "cosm": WATER + "basi=6-31g*\ncosm\nscf\nforc\nstop\n",
    "cosm_opts": WATER + "basi=sto-3g\ncosm solv=water rout=0.85 rsol=1.3 nspa=92 nppa=1082 lcav=0\nscf\nstop\n",
    "cosm_user": WATER + "basi=sto-3g\ncosm radi=user\n$radi o=1.72 h=1.3\nscf\nforc\nstop\n",
    "cosm_file": WATER + "basi=sto-3g\ncosm radi=extra.radii\nscf\nstop\n",
    "cosm_nmr": WATER + "basi=sto-3g\ncosm\nscf\nnmr\nstop\n",
    "ffld": "geom=zam symm=0 noor nocm\nH 0 0 0\nH 0 0 0.74\n\nffld hess\nstop\n",
    "qmmm": "geom=zam symm=0 noor nocm\nC 0 0 0\nH 0.63 0.63 0.63\nH -0.63 -0.63 0.63\nH -0.63 0.63 -0.63\n"
            "$molecule\nH 0.63 -0.63 -0.63\n\nffld\nqmmm prin=5\nffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\nstop\n",
    # Loops inside loops of the same kind and around other loops.
    "opti_in_opti": WATER + "basi=sto-3g\nopti optc=2\nopti optc=2\nscf\nforc\njump\njump\nstop\n",
    "dyna_in_dyna": WATER + "basi=sto-3g\ndyna maxc=2\ndyna maxc=2\nscf\nforc\njump\njump\nstop\n",
    "dyna_cosm": WATER + "basi=sto-3g\ndyna maxc=2 step=20\ncosm\nscf\nforc\njump\nstop\n",
    "scan_opti": WATER + "basi=sto-3g\nscan bend 2 1 3 range 100 110 5\nopti\nscf\nforc\njump\njump\nstop\n",
    "numh_opti": WATER + "basi=sto-3g\nopti optc=2\nnumh\nscf\nforc\njump\nscf\nforc\njump\nstop\n",
    # Cards whose reals and counts are written into job files.
    "dyna_opts": WATER + "basi=sto-3g\ndyna step=20 temp=300 maxc=3\nscf\nforc\njump\nstop\n",
    "path_opts": WATER + "basi=sto-3g\nnumh\nscf\nforc\njump\npath iter=3 dmax=0.1\nscf\nforc\npath\njump\nstop\n",
    "opti_optc": WATER + "basi=sto-3g\nopti optc=3\nscf\nforc\njump\nstop\n",
    "prop_opts": WATER + "basi=sto-3g\nscf\nprop spin efg lmax=4 nrad=50 fact=1.0\nstop\n",
    "ffld_cuto": WATER + "ffld=uff cuto=10\nstop\n",
    "hess_limi": WATER + "basi=sto-3g\nscf\nhess limi=100000,0,100\nstop\n",
}

# Library damage: decks that read damaged copies of library files, written
# into each run's directory by write_library_damage (a cut file beside its
# manifest, a def2 file without iodine's potential, an unknown shell letter,
# a doubled element block, a device as the basis file). Every one must end
# in a fatal error that names the file, never in an energy.
HI = "geom=zam\nh 0 0 0\ni 0 0 1.61\n\n"
LIBRARY_DAMAGE_SEEDS = {
    "lib_cut": "file basd=lib_cut\n" + WATER + "basi=cc-pvdz\nscf\nstop\n",
    "lib_ecp_block": "file basd=lib_ecp\n" + HI + "basi=def2-tzvpp\nscf\nstop\n",
    "lib_ecp_cut": "file basd=lib_ecp_cut\n" + HI + "basi=def2-tzvpp\nscf\nstop\n",
    "lib_ecp_next": "file basd=lib_ecp\n" + HI + "basi next\nfor       i    basis def2-tzvpp\n"
                    "for       h    basis def2-tzvpp\nscf\nstop\n",
    "lib_letter": WATER + "basi=sto-3g file=letter.bas\nscf\nstop\n",
    "lib_double": WATER + "basi file=double.bas\nscf\nstop\n",
    "lib_device": WATER + "basi=sto-3g file=/dev/zero\nscf\nstop\n",
}
BUILTIN_SEEDS.update(LIBRARY_DAMAGE_SEEDS)


def write_library_damage(work):
    basdir = ROOT / "BASDIR"
    manifest = (basdir / "library.manifest").read_text()
    cc = (basdir / "cc-pvdz.bas").read_text()
    def2 = (basdir / "def2-tzvpp.bas").read_text()
    oxygen = cc.index("for       o")
    for folder, name, text in [
        ("lib_cut", "cc-pvdz.bas", cc[:oxygen + 200]),
        ("lib_ecp", "def2-tzvpp.bas", re.sub(r"\ni-ecp .*?(?=\n[a-z]+-ecp )", "", def2, flags=re.S)),
        ("lib_ecp_cut", "def2-tzvpp.bas", def2[:def2.index("\n", def2.index("\neffective core potential") + 1) + 1]),
    ]:
        (work / folder).mkdir(exist_ok=True)
        (work / folder / name).write_text(text)
        (work / folder / "library.manifest").write_text(manifest)
    (work / "letter.bas").write_text(EXTRA_BASIS.replace("d   ", "q   "))
    water_block = cc[oxygen:cc.index("for       f")]
    hydrogen = cc[cc.index("for       h"):cc.index("for       he")]
    (work / "double.bas").write_text(hydrogen + water_block + water_block)


# Shells in the library's fixed columns for O and H (polarisation functions).
EXTRA_BASIS = """for       o
d                 .8       1.0
for       h
p                1.1       1.0
"""

# Radii for the COSMO seed that names a file.
EXTRA_RADII = "o=1.72\nh=1.3\n"

CARDS = [
    "hess", "hess grid=1.0", "hess save", "hess rest", "mp2", "mp2 grad", "mp2 keep", "mp2 rest", "mp2 nofr",
    "lmp2", "nmr", "nmr vcd", "nmr lvsh=0.1", "pola", "pola lvsh=0.1", "prop spin", "prop efg", "nump",
    "nump fiel=0.001", "nump pold", "cosm", "cosm off", "cosm rout", "cosm rsol=1.3", "cosm nspa=362",
    "cosm nppa=362", "cosm radi=bondi", "cosm radi=extra.radii", "cosm solv=methanol", "ffld", "ffld=uff",
    "qmmm", "geom fiel=0.001,0,0", "mem=0",
    "titl fuzz", "text a line", "stop", "jump", "rest", "nbo", "clea", "clean all", "pop", "pop=full",
    "pop=chelp", "forc", "freq", "freq temp=100,300,100", "semi", "semi=mndo", "semi=mindo", "opti",
    "opti coor=zmat", "opti type=ts", "numh", "numh fdst=0.05", "scan", "path", "path sign=-1", "dyna",
    "scf", "scf dft=b3lyp", "scf dft=svwn", "scf dft=pbe pwav", "scf iter=3", "scf thre=12", "scf lvsh=0",
    "gues=core", "gues=huckel", "gues=read", "gues=atom", "gues=pm3", "gues=read swap=1,2",
    "basi=sto-3g", "basi=6-31g*", "basi=3-21g", "basi=def2-svp", "basi=sto-3g segm", "basi=sto-3g dumm",
    "inte thre=8,6", "mem=1", "mem=5", "%mem=3", "core=1", "file save=renamed", "file keep",
    "cpu ints=1", "calc time=1", "geom", "geom=read", "geom symm=0", "geom=zam noor", "geom char=1 mult=2",
]

INTERESTING = [
    "0", "-0", "1", "-1", "2", "3", "7", "100", "1000", "99999", "2147483647", "-2147483648", "4294967296",
    "100000000", "1e-300", "1e300", "10", "1082", "1442", "/dev/null", "/dev/zero", "extra.radii", "1e30",
    "9223372036854775807", "1e308", "-1e308", "1e-308", "nan", "inf", "-inf", "0.5", "", "x", "1,2", "1,,",
    ",", "-", "*", "1-", "..", "0x10", "1e", "+", "3.", ".5", "1d3", "12345678901234567890",
]


# Options of the cards that take values, for the mutation that gives one of
# them an extreme or malformed value.
CARD_OPTIONS = {
    "hess": ["prin", "thr1", "thr2", "thre", "iter", "ncac", "rese", "limi", "lvsh", "scre", "grid"],
    "mp2": ["core", "thre", "orbs", "i1", "i2"],
    "lmp2": ["iter", "thre", "relb", "domd"],
    "nmr": ["prin", "for", "thr1", "thr2", "iter", "thre", "gaug", "rese", "limi", "lvsh", "hydr"],
    "pola": ["prin", "thr1", "thr2", "thre", "iter", "ncac", "rese", "limi", "lvsh"],
    "prop": ["nrad", "nang", "fact", "lmax", "radf", "spin", "efg"],
    "dyna": ["step", "temp", "maxc", "seed"],
    "path": ["iter", "dmax", "dtol", "sign"],
    "opti": ["optc", "gtol", "dtol", "etol"],
    "nump": ["fiel", "prin"],
    "cosm": ["epsi", "rsol", "rout", "dise", "lcav", "nppa", "nspa", "ampr", "phsr", "radi", "solv", "gran"],
    "ffld": ["prin", "hess", "thre", "cuto"],
    "qmmm": ["prin"],
    "geom": ["fiel", "char", "mult", "symm"],
    "mem": ["mem", "core", "disk"],
    "scf": ["gapm", "nodd", "prin", "sthr", "thre", "diis", "ipol", "punc", "iter", "lvsh", "virt", "pseu", "nfoc",
            "star", "gran", "grid", "core", "nbat", "aufb", "lrad", "lang", "expc", "dmul", "fact"],
    "semi": ["ethr", "dthr", "lvsh", "diis", "iter", "pseu", "prin"],
    "forc": ["prin", "thr1", "thr2", "thre", "iter", "lvsh", "grid"],
}

# Words the cards take as values, and misspelt or foreign ones that they must
# refuse: a run that ends 0 with one of these ran under a meaning the deck
# does not have.
WORD_OPTIONS = {
    "semi": ("semi", ["pm3", "am1", "mndo", "mindo"], ["pm6", "xyz", "nan", "am1x", "mind", "pm7", "rm1"]),
    "scf": ("dft", ["b3lyp", "pbe", "blyp"], ["b3lypx", "pbe0x", "m06", "xyz"]),
    "gues": ("gues", ["huckel", "pm3", "core", "atom"], ["pm6", "hueckel", "sad", "xyz"]),
    "cosm": ("solv", ["water"], ["wate", "h2oo", "xyz"]),
}


def mutate_option(lines, rng):
    places = [k for k, l in enumerate(lines) if l.split()[:1] and re.split(r"[\s=]", l.strip())[0].lower() in CARD_OPTIONS]
    if not places:
        return
    k = rng.choice(places)
    card = re.split(r"[\s=]", lines[k].strip())[0].lower()
    option = rng.choice(CARD_OPTIONS[card])
    value = rng.choice(INTERESTING)
    lines[k] = lines[k] + " " + (option if rng.random() < 0.15 else option + "=" + value)


def card_places(lines, cards):
    return [k for k, l in enumerate(lines)
            if l.split()[:1] and re.split(r"[\s=]", l.strip())[0].lower() in cards]


def mutate_word(text, rng):
    """One word mutation of a card's options: an option word the card does
    not have, a value word it does not have, or a number written as a word
    or a malformed number. Returns the deck and what was written when the
    card must refuse it (else None)."""
    lines = text.split("\n")
    places = card_places(lines, set(CARD_OPTIONS) | set(WORD_OPTIONS))
    if not places:
        return text, None
    k = rng.choice(places)
    card = re.split(r"[\s=]", lines[k].strip())[0].lower()
    choice = rng.randrange(3)
    if choice == 0 and card in WORD_OPTIONS:
        option, _, wrong = WORD_OPTIONS[card]
        word = option + "=" + rng.choice(wrong)
        if card == option:
            # The card word carries the value: semi=pm6, gues=pm6.
            rest = re.sub(r"^\s*\w+(=\S*)?", "", lines[k])
            lines[k] = word + rest
        else:
            lines[k] = lines[k] + " " + word
        return "\n".join(lines), word
    if choice == 1 or card not in CARD_OPTIONS:
        known = set(CARD_OPTIONS.get(card, [])) | {WORD_OPTIONS.get(card, ("",))[0]}
        while True:
            word = "".join(rng.choice("bjkqvwxz") for _ in range(4))
            if word not in known:
                break
        word += "=" + rng.choice(["1", "2.5", "x"])
        lines[k] = lines[k] + " " + word
        return "\n".join(lines), word
    option = rng.choice(CARD_OPTIONS[card])
    word = option + "=" + rng.choice(["fine", "1e1x", "0.05x", "1,x", "--1", "1..2", "one", "0x10", "1e", "nan0"])
    lines[k] = lines[k] + " " + word
    return "\n".join(lines), word


def unclosed_loop_seeds():
    """Loops that cannot reach their result: a loop card without its jump
    (also one whose jump comes after a stop card, or is indented), a reaction
    path without its lower path card, an empty scan range, and loops of
    different kinds nested. Each must be refused when the deck is read; a
    mutation that closes one must run it to its result."""
    body = "scf\nforc\n"
    return {
        "unclosed_opti": WATER + "basi=sto-3g\nopti\n" + body + "stop\n",
        "unclosed_dyna": WATER + "basi=sto-3g\ndyna maxc=2\n" + body + "stop\n",
        "unclosed_numh": WATER + "basi=sto-3g\nnumh\n" + body + "freq\nstop\n",
        "unclosed_nump": WATER + "basi=sto-3g\nscf\nnump\nscf\nstop\n",
        "unclosed_scan": WATER + "basi=sto-3g\nscan bend 2 1 3 range 100 110 5\nscf\nstop\n",
        "unclosed_inner": WATER + "basi=sto-3g\nscan bend 2 1 3 range 100 110 5\nopti\n" + body + "jump\nstop\n",
        "jump_after_stop": WATER + "basi=sto-3g\nnumh\n" + body + "stop\njump\n",
        "jump_indented": WATER + "basi=sto-3g\nnumh\n" + body + " jump\nstop\n",
        "path_one_card": WATER + "basi=sto-3g\nnumh\n" + body + "jump\npath\n" + body + "jump\nstop\n",
        "scan_empty": WATER + "basi=sto-3g\nscan bend 2 1 3 range 110 100 5\nscf\njump\nstop\n",
        "dyna_opti": WATER + "basi=sto-3g\ndyna maxc=2\nopti\n" + body + "jump\n" + body + "jump\nstop\n",
        "nump_opti": WATER + "basi=sto-3g\nscf\nnump\nopti\n" + body + "jump\njump\nstop\n",
        "numh_opti_inner": WATER + "basi=sto-3g\nnumh\nopti\n" + body + "jump\n" + body + "jump\nstop\n",
        "dyna_numh": WATER + "basi=sto-3g\ndyna maxc=2\nnumh\n" + body + "jump\n" + body + "jump\nstop\n",
        "numh_unconverged_scf": WATER + "basi=sto-3g\ngues=core\nscf iter=2\nnumh\n" + body + "jump\nfreq\nstop\n",
        "nump_unconverged_scf": WATER + "basi=sto-3g\ngues=core\nscf iter=2\nnump\nscf\njump\nstop\n",
    }


def seeds():
    found = dict(BUILTIN_SEEDS)
    found.update(unclosed_loop_seeds())
    for path in sorted((ROOT / "examples").glob("*.inp")):
        found["example_" + path.stem] = path.read_text(errors="replace")
    for path in sorted((ROOT / "tests").glob("*/data/*.inp")):
        text = path.read_text(errors="replace")
        # Only the program's own decks (the grid suites keep other inputs).
        if not re.match(r"\s*(geom|titl|basi|stop|mem|%mem|!)", text, re.I):
            continue
        # A molecule this large runs for minutes on the sanitizer build, so
        # every one of its mutants would end at the time limit as a "hang".
        atoms = sum(1 for line in text.splitlines() if re.match(r"\s*[A-Za-z]{1,2}\d*\s+[-+\d.]+\s+[-+\d.]+\s+[-+\d.]+\s*$", line))
        if atoms > MAX_SEED_ATOMS:
            continue
        found[path.parent.parent.name + "_" + path.stem] = text
    return found


def mutate_token(line, rng):
    tokens = re.split(r"(\s+)", line)
    places = [i for i, t in enumerate(tokens) if t and not t.isspace()]
    if not places:
        return line
    i = rng.choice(places)
    token = tokens[i]
    if "=" in token and rng.random() < 0.6:
        key, _, _ = token.partition("=")
        tokens[i] = key + "=" + rng.choice(INTERESTING)
    elif re.fullmatch(r"[-+]?[\d.]+([eEdD][-+]?\d+)?", token) or rng.random() < 0.5:
        tokens[i] = rng.choice(INTERESTING)
    else:
        chars = list(token)
        k = rng.randrange(len(chars))
        chars[k] = rng.choice("aZ9=,.-*/ \t!")
        tokens[i] = "".join(chars)
    return "".join(tokens)


def mutate(text, rng):
    lines = text.split("\n")
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(14)
        n = len(lines)
        k = rng.randrange(max(n, 1))
        if op == 0 and n > 1:
            del lines[k]
        elif op == 1 and n:
            lines.insert(k, lines[k])
        elif op == 2 and n > 1:
            j = rng.randrange(n)
            lines[k], lines[j] = lines[j], lines[k]
        elif op == 3:
            lines.insert(k, rng.choice(CARDS))
        elif op in (4, 5, 6) and n:
            lines[k] = mutate_token(lines[k], rng)
        elif op == 7 and n:
            lines[k] = lines[k] + " " + rng.choice(["prin=5", "symm=0", "bohr", "x=1", "thre=1", "iter=0"])
        elif op == 8:
            cut = rng.randrange(len("\n".join(lines)) + 1)
            lines = "\n".join(lines)[:cut].split("\n")
        elif op == 9 and n:
            lines[k] = lines[k] + " " * rng.choice([60, 80, 300]) + "tail"
        elif op == 10 and n:
            lines[k] = lines[k].replace(" ", "\t") if rng.random() < 0.5 else lines[k] + "\r"
        elif op >= 11:
            mutate_option(lines, rng)
    return "\n".join(lines)


# ---- decks that are no text ---------------------------------------------------
#
# A deck saved in a wide encoding, or with a byte or character an editor
# does not show in a card word or the text the cards read, must be refused
# when the deck is read, naming the line (and for a wide encoding the
# encoding and its conversion). Text a chemist writes (accented letters and
# invisible characters in titles, text cards and comments, the UTF-8 mark)
# must still run. Each case is bytes: one seed, one such change.

# The card words of the card table (their first four characters).
CARD_WORDS = ["titl", "file", "cpu", "text", "calc", "geom", "basi", "inte", "gues", "scf", "forc", "intc", "freq",
              "nbo", "pop", "semi", "opti", "mass", "nmr", "lmp2", "numh", "rest", "nucl", "mp2", "mem=", "%mem",
              "jump", "clea", "stop", "hess", "dyna", "anfc", "corr", "ffld", "prop", "scan", "path", "qmmm", "nump",
              "pola", "cosm"]

WIDE_ENCODINGS = [("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff"), ("utf-32-le", b"\xff\xfe\x00\x00"),
                  ("utf-32-be", b"\x00\x00\xfe\xff")]

# Control bytes (tab, line feed and carriage return are a deck's own) and
# characters no editor shows, as UTF-8, and the no-break space and soft
# hyphen of Latin-1.
CONTROL_BYTES = [bytes([b]) for b in list(range(0, 9)) + [11, 12] + list(range(14, 32)) + [127]]
INVISIBLE = [c.encode() for c in ["\u200b", "\u200c", "\u200d", "\u2060", "\ufeff", "\u00a0", "\u00ad", "\u2009",
                                  "\u202f", "\u3000", "\u202e", "\u200e", "\u180e", "\u0085", "\u009f"]]
LATIN1_INVISIBLE = [b"\xa0", b"\xad"]

# What a chemist's deck may hold: accented letters (UTF-8 and Latin-1) and
# the characters above in printed text.
WRITTEN_TEXT = ["\u00c5".encode(), "\u00f6".encode(), "\u2013".encode(), "\u00b0".encode(), b"\xc5", b"\xe9",
                "\u00a0".encode(), "\u200b".encode()]


def card_word_lines(lines):
    """The lines (bytes) whose first word is a card word, with where it
    begins."""
    found = []
    for k, line in enumerate(lines):
        stripped = line.lstrip(b" \t")
        if stripped[:4].lower().rstrip(b" =").decode(errors="replace") in CARD_WORDS or \
                stripped[:4].lower().decode(errors="replace") in CARD_WORDS:
            found.append((k, len(line) - len(stripped)))
    return found


def mutate_hidden(text, rng):
    """One change of a seed into bytes that are no deck text, or into text
    a deck may hold. Returns the bytes and what the run must do: "wide" and
    "hidden" refused when the deck is read, "text" not refused for it."""
    raw = text.encode("utf-8", "replace")
    lines = raw.split(b"\n")
    choice = rng.randrange(6)
    if choice == 0:
        encoding, mark = rng.choice(WIDE_ENCODINGS)
        body = text.encode(encoding, "replace")
        return (mark + body if rng.random() < 0.5 else body), "wide"
    cards = card_word_lines(lines)
    hidden = rng.choice(CONTROL_BYTES + INVISIBLE + LATIN1_INVISIBLE)
    if choice in (1, 2, 3) and cards:
        k, start = rng.choice(cards)
        line = lines[k]
        word_end = start + len(line[start:].split(b" ")[0][:4])
        printed = line[start:start + 4].lower() in (b"titl", b"text")
        where = rng.choice(["before", "inside", "after"] if not printed else ["before", "inside"])
        if where == "before":
            at = start if rng.random() < 0.7 else rng.randrange(start + 1)
        elif where == "inside":
            at = rng.randrange(start + 1, max(word_end, start + 2))
        else:
            at = word_end
        at = min(at, len(line))
        if k == 0 and at == 0 and hidden == "\ufeff".encode():
            # The UTF-8 mark at the start of a deck is no part of it.
            hidden = b"\x00"
        lines[k] = line[:at] + hidden + line[at:]
        return b"\n".join(lines), "hidden"
    if choice == 4:
        # A control byte anywhere, comments and titles included.
        at = rng.randrange(len(raw) + 1)
        return raw[:at] + rng.choice(CONTROL_BYTES) + raw[at:], "hidden"
    # Text that runs: in a title, a text card, a comment, after the UTF-8
    # mark.
    written = b"".join(rng.choice(WRITTEN_TEXT) for _ in range(rng.randint(1, 4)))
    place = rng.randrange(4)
    if place == 0:
        lines.insert(0, b"titl fuzz " + written + b" title")
    elif place == 1:
        lines.insert(rng.randrange(len(lines) + 1) if cards else 0, b"text a line " + written)
    elif place == 2 and cards:
        k, _ = rng.choice(cards)
        if b"!" not in lines[k] and b'"' not in lines[k] and b"'" not in lines[k]:
            lines[k] = lines[k] + b" ! " + written
    else:
        lines.insert(0, b"! a comment " + written)
    deck = b"\n".join(lines)
    return (b"\xef\xbb\xbf" + deck if rng.random() < 0.3 else deck), "text"


def classify_hidden(status, report, terminal, expected):
    """A deck of mutate_hidden: beyond the ordinary kinds, a deck that is no
    text and was not refused for it when read is "accepted", and text that
    was refused as no text is "overrefused"."""
    kind, detail = classify(status, report, terminal)
    if kind != "ok":
        return kind, detail
    named = " of the input deck f.inp holds " in terminal and "cat -A f.inp shows it as" in terminal
    wide = " is written in UTF-" in terminal and "iconv -f " in terminal
    if expected == "wide" and not (status == 1 and wide):
        return "accepted", "wide encoding, exit %s" % status
    if expected == "hidden" and not (status == 1 and named):
        return "accepted", "hidden character, exit %s" % status
    if expected == "text" and (named or wide):
        line = next((l for l in terminal.split("\n") if " of the input deck " in l), "")
        return "overrefused", line[:200]
    return "ok", ""


def hidden_campaign(zam, out, runs, jobs, timeout, seed, deadline, only, counts, details):
    corpus = seeds()
    names = sorted(n for n in corpus if not only or re.search(only, n))
    if not names or runs <= 0:
        return
    rng = random.Random(seed + 11)
    plan = []
    for i in range(runs):
        name = rng.choice(names)
        deck, expected = mutate_hidden(corpus[name], random.Random(rng.random()))
        plan.append((i, name, deck, expected))

    def case(item, work):
        status, report, terminal, _ = run_one(zam, item[2], work, timeout)
        kind, detail = classify_hidden(status, report, terminal, item[3])
        return kind, detail, report, terminal

    run_campaign(out, "hidden", "h", plan, jobs, deadline, case, counts, details, "hidden:")


def write_deck(path, deck):
    """A deck as text (UTF-8), or the bytes a mutation made of it."""
    path.write_bytes(deck if isinstance(deck, bytes) else deck.encode("utf-8", "replace"))


def limit_child():
    os.nice(10)
    # No run writes more than 1 GB into one file.
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


SANITIZER = re.compile(r"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer)")
# A number too wide for its field; rules and boxes of stars are not numbers.
STARRED = re.compile(r"(?<![*\w])\*{4,20}(?![*\w])")
NONFINITE = re.compile(r"(?<![A-Za-z])(nan|NaN|NAN|inf|Inf|INF|Infinity)(?![A-Za-z])")


def classify(status, report, terminal, deck=""):
    hit = SANITIZER.search(terminal)
    if hit:
        line = terminal[hit.start():].split("\n", 1)[0]
        return "sanitizer", line
    if status is None:
        return "hang", ""
    if status < 0:
        return "crash", "signal %d" % -status
    # Status 2: the run got to its end but a card stopped at its limit; the
    # report names what it did not reach.
    if status == 0 or (status == 2 and "Result not reached:" in report and " JOB FINISHED" in terminal):
        # The echo of the deck repeats what the mutation wrote.
        typed = [l.strip() for l in deck.split("\n") if l.strip()]
        for line in report.split("\n"):
            if not (NONFINITE.search(line) or STARRED.search(line)) or not line.strip(" *"):
                continue
            text = line.strip()
            if any(t in text for t in typed):
                continue
            return "suspect", text[:200]
        return "ok", ""
    if "ZAM Fatal Error:" not in terminal and "ZAM Fatal Error:" not in report:
        return "silent", "exit %d" % status
    return "ok", ""


def classify_word(status, report, terminal, deck, word):
    """A word mutation: beyond the ordinary kinds, a run that ends 0 with a
    word the card does not have is "accepted"."""
    kind, detail = classify(status, report, terminal, deck)
    if kind == "ok" and word and status == 0:
        return "accepted", word
    return kind, detail


def run_one(zam, deck, work, timeout):
    work.mkdir(parents=True, exist_ok=True)
    (work / "scr").mkdir(exist_ok=True)
    write_deck(work / "f.inp", deck)
    (work / "extra.bas").write_text(EXTRA_BASIS)
    (work / "extra.radii").write_text(EXTRA_RADII)
    write_library_damage(work)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZAM_", "OPENBLAS_"))}
    env.update({
        "ZAM_SCRDIR": str(work / "scr"), "TMPDIR": str(work / "scr"), "OMP_NUM_THREADS": "1",
        "OPENBLAS_NUM_THREADS": "1",
        "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1:abort_on_error=0",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
    })
    started = time.monotonic()
    proc = subprocess.Popen([str(zam), "f.inp"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=limit_child,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        status = None
    terminal = out.decode(errors="replace")
    report_path = work / "f.out"
    report = report_path.read_text(errors="replace") if report_path.exists() else ""
    return status, report, terminal, time.monotonic() - started


def keep_finding(out, kind, name, deck, report, terminal, detail):
    where = out / "findings" / kind / name
    where.mkdir(parents=True, exist_ok=True)
    write_deck(where / "deck.inp", deck)
    (where / "report.out").write_text(report[-200000:])
    (where / "terminal.txt").write_text(terminal[-200000:])
    (where / "detail.txt").write_text(detail + "\n")


def run_campaign(out, folder, tag, plan, jobs, deadline, case, counts, details, count_prefix=""):
    """Runs case(item, work) for every planned item (i, name, deck, ...) in a
    directory of its own below out/folder, tallies the outcomes and keeps the
    findings."""
    def work_on(item):
        i, name, deck = item[:3]
        if time.monotonic() > deadline:
            return i, name, deck, "skipped", "", "", ""
        # Deep enough that a relative name a mutation made stays below <out>.
        work = out / folder / ("%05d" % i) / "a" / "b" / "c"
        shutil.rmtree(work.parents[2], ignore_errors=True)
        kind, detail, report, terminal = case(item, work)
        shutil.rmtree(work.parents[2], ignore_errors=True)
        return i, name, deck, kind, detail, report, terminal

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for i, name, deck, kind, detail, report, terminal in pool.map(work_on, plan):
            counts[count_prefix + kind] = counts.get(count_prefix + kind, 0) + 1
            if kind not in ("ok", "skipped", "unrepeatable"):
                keep_finding(out, kind, "%s%05d_%s" % (tag, i, name), deck, report, terminal, detail)
                details.setdefault((kind, detail), []).append("%s%05d_%s" % (tag, i, name))
                print("%s%05d %-9s %-20s %s" % (tag, i, kind, name, detail), flush=True)


# ---- reruns after a kill -------------------------------------------------------
#
# A deck (a seed below, mutated or not) runs once to its end in a directory
# of its own; in a second directory it is started again and stopped by a
# signal (KILL, TERM or INT) part of the way through, then run again there to
# its end. The rerun is sorted like any run, and when the uninterrupted run
# ended 0 the rerun must end 0 as well with the same results (answers: the
# end line, $energy, scan points, the printed tensors and frequencies, the
# Hessian file): a rerun that ends 0 with another answer is a status lie
# ("rerun").

RERUN_WATER = WATER + "basi=3-21g\n"

RERUN_SEEDS = {
    "rerun_scan_cart": RERUN_WATER + "scan bend 2 1 3 range 100 110 5\nopti coor=cart\nscf thre=9\nforc\njump\n"
                                     "jump\nstop\n",
    "rerun_scan_deloc": RERUN_WATER + "scan bend 2 1 3 range 100 110 5\nopti\nscf thre=9\nforc\njump\njump\nstop\n",
    "rerun_scan_stre": RERUN_WATER + "scan stre 1 2 range 0.95 1.05 0.05\nopti\nscf\nforc\njump\njump\nstop\n",
    "rerun_opti": RERUN_WATER + "opti gtol=0.00003\nscf\nforc\njump\nstop\n",
    "rerun_opti_forc_after": RERUN_WATER + "opti optc=3\nscf\nforc\njump\nforc\nstop\n",
    "rerun_opti_scf_forc_after": RERUN_WATER + "opti optc=3\nscf\nforc\njump\nscf\nforc\nstop\n",
    "rerun_opti_cart_constraint": RERUN_WATER + "opti coor=cart\n$constraint\nbend 2 1 3 100.0\n$endcons\nscf\n"
                                                "forc\njump\nstop\n",
    "rerun_numh": WATER + "basi=sto-3g\nnumh\nscf\nforc\njump\nfreq\nstop\n",
    "rerun_zero_step": "geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0 -0.467\n\nbasi=sto-3g\nopti\nscf\nforc\n"
                       "jump\nstop\n",
    # A reaction path from planar ammonia, stopped at its point limit.
    "rerun_path": "geom=zam\nn 0 0 0\nh 1.0 0 0\nh -0.5 0.866025 0\nh -0.5 -0.866025 0\n\nbasi=sto-3g\nscf\nhess\n"
                  "path iter=3\nscf\nforc\npath\njump\nstop\n",
    # A force-field optimisation that leaves its approximate Hessian.
    "rerun_hooh_uff": "geom=zam\no 0.000 0.700 -0.050\no 0.000 -0.700 -0.050\nh 0.800 0.900 0.600\n"
                      "h -0.800 -0.900 0.600\n\nffld=uff\nopti coor=cart\nffld=uff\njump\nstop\n",
    # A transition-state search from a Hessian computed in the deck.
    "rerun_ts": WATER + "basi=sto-3g\nscf\nhess\nopti type=ts optc=3\nscf\nforc\njump\nstop\n",
    # A search stopped at its cycle limit.
    "rerun_opti_limit": RERUN_WATER + "opti optc=2\nscf\nforc\njump\nstop\n",
    # Loops whose results are tensors, and the QM/MM cycle (three passes,
    # each replacing the cycle's state and a force-field set-up).
    "rerun_nump": RERUN_WATER + "scf thre=9\nnump\nscf thre=9\njump\nstop\n",
    "rerun_nump_dipd": WATER + "basi=sto-3g\nnump dipd\nscf thre=9\nforc\njump\nstop\n",
    "rerun_numh_freq": RERUN_WATER + "scf thre=9\nforc\nnumh\nscf thre=9\nforc\njump\nfreq\nstop\n",
    "rerun_qmmm": "geom=zam symm=0 noor nocm\nC 0 0 0\nH 1.028 0 -0.363\nH -0.514 0.8903 -0.363\n"
                  "H -0.514 -0.8903 -0.363\n$molecule\nC 0 0 1.54\nH -1.028 0 1.903\nH 0.514 0.8903 1.903\n"
                  "H 0.514 -0.8903 1.903\n\nffld\nqmmm\nffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\nstop\n",
}

# Words by which a report names what it continues from an earlier run.
CONTINUED = re.compile(r"(continued|of an earlier run|Assuming Job is a restart)")

RERUN_SIGNALS = (signal.SIGKILL, signal.SIGTERM, signal.SIGINT)
END_ENERGY = re.compile(r"energy\s+(-?\d+\.\d+) Eh")
SCAN_POINT = re.compile(r"Current value:\s+(\S+)\s+Energy is\s+(\S+)")


def run_stopped(zam, deck, work, after, sig, timeout):
    """Runs the deck in work and sends sig after `after` seconds (if it is
    still running); returns the exit status (negative: the signal)."""
    work.mkdir(parents=True, exist_ok=True)
    (work / "scr").mkdir(exist_ok=True)
    (work / "f.inp").write_text(deck)
    (work / "extra.bas").write_text(EXTRA_BASIS)
    (work / "extra.radii").write_text(EXTRA_RADII)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZAM_", "OPENBLAS_"))}
    env.update({"ZAM_SCRDIR": str(work / "scr"), "TMPDIR": str(work / "scr"), "OMP_NUM_THREADS": "1",
                "OPENBLAS_NUM_THREADS": "1", "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1:abort_on_error=0",
                "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"})
    proc = subprocess.Popen([str(zam), "f.inp"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit_child,
                            start_new_session=True)
    try:
        return proc.wait(timeout=after)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        return proc.wait()


# The results a deck prints beside its end line, each compared between a
# fresh run and a rerun: (name, heading, tolerance). The numbers of a block
# are those of the lines after its last heading up to the first blank line
# or memory report (a blank line right after the heading is passed over); a
# block that only one of the two runs prints is a difference too.
RESULT_BLOCKS = [
    ("polarizability", re.compile(r"<== POLARIZABILITY TENSOR"), 1e-5),
    ("dipole derivatives", re.compile(r"<== DIPOLE MOMENT DERIVATIVES"), 1e-5),
    ("polarizability derivatives", re.compile(r"<== POLARIZABILITY DERIVATIVES"), 1e-5),
    ("nuclear densities", re.compile(r"<== CHARGE AND SPIN DENSITY AT THE NUCLEUS"), 1e-5),
    ("field gradients", re.compile(r"ELECTRIC FIELD GRADIENT COMPONENTS"), 1e-5),
    ("analytic polarizability", re.compile(r"--\s+POLARIZABILITY TENSOR\s+--"), 1e-5),
    ("shielding", re.compile(r"--\s+The Total Shielding Tensor\s+--"), 1e-4),
]
# Vibrational frequencies (cm-1, two decimals) and the computed Hessian
# left in <job>.hess (atomic units).
FREQUENCY = re.compile(r"^ Frequency:(.*)$", re.M)
NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eEdD][-+]?\d+)?")
ENERGY_TOLERANCE = 1e-6
HESSIAN_TOLERANCE = 1e-5
DIPOLE_TOLERANCE = 1e-5
GRADIENT_TOLERANCE = 1e-6
FREQUENCY_TOLERANCE = 0.1


def numbers(text):
    return [float(n.replace("d", "e").replace("D", "e")) for n in NUMBER.findall(text)]


def block_numbers(report, heading):
    hits = list(heading.finditer(report))
    if not hits:
        return None
    lines = report[hits[-1].end():].split("\n")[1:]
    if lines and not lines[0].strip():
        lines = lines[1:]
    values = []
    for line in lines[:400]:
        if not line.strip() or line.startswith(" Memory status"):
            break
        values += numbers(line)
    return values


def control_numbers(work, key, count=1):
    """The first count numbers of the control file's line of key ($energy,
    $escf, the three of $dipole); None without one."""
    path = work / "f.control"
    text = path.read_text(errors="replace") if path.exists() else ""
    found = re.search(r"^" + re.escape(key) + r"\s+(.*)$", text, re.M)
    if not found:
        return None
    try:
        values = [float(v) for v in found.group(1).split()[:count]]
    except ValueError:
        return None
    return values if len(values) == count else None


def control_energy(work):
    values = control_numbers(work, "$energy")
    return values[0] if values else None


def gradient_numbers(work):
    """The forces the run leaves in <job>.grad; None without the file."""
    path = work / "f.grad"
    if not path.exists():
        return None
    values = []
    for line in path.read_text(errors="replace").split("\n"):
        if line.startswith("$"):
            continue
        values += numbers(line)
    return values


def hessian_numbers(work):
    """The computed Hessian the run leaves (hess, numh, a force field's);
    an optimiser's approximate one depends on the path it took and is no
    result."""
    path = work / "f.hess"
    if not path.exists():
        return None
    lines = path.read_text(errors="replace").split("\n")
    if lines[0].strip() not in ("$hessian", "$hessian forcefield"):
        return None
    values = []
    for line in lines[2:]:
        if line.startswith("$end"):
            break
        values += numbers(line)
    return values


def answers(report, terminal, work):
    """Everything a run ends with: the end line (its words and numbers), the
    scan points, $energy of the control file, the result blocks of the
    report, the frequencies and the Hessian file."""
    last = terminal.strip().split("\n")[-1] if terminal.strip() else ""
    log_path = work / "f.log"
    log = log_path.read_text(errors="replace") if log_path.exists() else ""
    found = {
        "end energy": [float(e) for e in END_ENERGY.findall(last)],
        # The end line's words without its numbers: the method it names.
        "end line": NUMBER.sub("#", last.split(" ", 1)[1] if " " in last else last),
        "scan": [(float(v), float(e)) for v, e in SCAN_POINT.findall(log)],
        "$energy": control_energy(work),
        "$escf": control_numbers(work, "$escf"),
        "$dipole": control_numbers(work, "$dipole", 3),
        "gradient": gradient_numbers(work),
        "frequencies": [f for line in FREQUENCY.findall(report) for f in numbers(line)] or None,
        "hessian": hessian_numbers(work),
    }
    for name, heading, _ in RESULT_BLOCKS:
        found[name] = block_numbers(report, heading)
    return found


def differs(status, first, status2, second):
    """Why the second run's results are not the first's; empty when they are."""
    if status2 != status:
        return "exit %s where the first ended %s" % (status2, status)

    def apart(a, b, tol):
        return len(a) != len(b) or any(abs(x - y) > tol for x, y in zip(a, b))

    if apart(first["end energy"], second["end energy"], ENERGY_TOLERANCE):
        return "end energy %s, first %s" % (second["end energy"], first["end energy"])
    if first["end line"] != second["end line"]:
        return "end line %r, first %r" % (second["end line"], first["end line"])
    points, points2 = first["scan"], second["scan"]
    if len(points2) != len(points) or any(abs(a[1] - b[1]) > 1e-5 or abs(a[0] - b[0]) > 1e-9
                                          for a, b in zip(points, points2)):
        return "scan %s, first %s" % (points2, points)
    e, e2 = first["$energy"], second["$energy"]
    if (e is None) != (e2 is None) or (e is not None and abs(e - e2) > ENERGY_TOLERANCE):
        return "$energy %s, first %s" % (e2, e)
    # Every result the run leaves in the job files is the fresh run's: the
    # SCF energy and dipole beside $energy (of a loop's reference point, not
    # its last displaced geometry or field step) and the gradient file (this
    # run's own, never one an earlier run left).
    tolerances = [("$escf", ENERGY_TOLERANCE), ("$dipole", DIPOLE_TOLERANCE), ("gradient", GRADIENT_TOLERANCE),
                  ("frequencies", FREQUENCY_TOLERANCE), ("hessian", HESSIAN_TOLERANCE)]
    tolerances += [(name, tol) for name, _, tol in RESULT_BLOCKS]
    for name, tol in tolerances:
        a, b = first[name], second[name]
        if (a is None) != (b is None):
            return "%s %s, first %s" % (name, "printed" if b is not None else "missing",
                                        "printed" if a is not None else "missing")
        if a is not None and apart(a, b, tol):
            worst = max((abs(x - y) for x, y in zip(a, b)), default=float("inf")) if len(a) == len(b) else None
            return "%s differ (%s)" % (name, "largest difference %.3g" % worst if worst is not None
                                       else "%d numbers, first %d" % (len(b), len(a)))
    return ""


def repeatable(zam, deck, work, timeout, status, first):
    """Whether a fresh run of the deck in a directory of its own gives the
    first fresh run's answer (a molecular dynamics from random velocities
    gives another every time: no rerun can be held to it)."""
    status2, report2, terminal2, _ = run_one(zam, deck, work, timeout)
    return not differs(status, first, status2, answers(report2, terminal2, work))


def thrice_case(zam, deck, work, timeout):
    """One deck run three times in one directory; returns (kind, detail,
    report, terminal) of the first run that is not ok."""
    status, report, terminal, _ = run_one(zam, deck, work, timeout)
    kind, detail = classify(status, report, terminal, deck)
    if kind != "ok":
        return kind, "first run: " + detail, report, terminal
    first = answers(report, terminal, work)
    for again in (2, 3):
        status2, report2, terminal2, _ = run_one(zam, deck, work, timeout)
        kind2, detail2 = classify(status2, report2, terminal2, deck)
        if kind2 != "ok":
            return kind2, "run %d: %s" % (again, detail2), report2, terminal2
        why = differs(status, first, status2, answers(report2, terminal2, work))
        # A run that continues what the last one left may end elsewhere
        # (an optimisation at its cycle limit converges), but must say so.
        if why and not CONTINUED.search(report2):
            if not repeatable(zam, deck, work.parent / "fresh", timeout, status, first):
                return "unrepeatable", "", report, terminal
            return "thrice", "run %d: %s" % (again, why), report2, terminal2
    return "ok", "", report, terminal


def thrice_campaign(zam, out, runs, jobs, timeout, seed, deadline, only, counts, details):
    corpus = dict(seeds())
    corpus.update(RERUN_SEEDS)
    names = sorted(n for n in corpus if not only or re.search(only, n))
    if not names or runs <= 0:
        return
    rng = random.Random(seed + 7)
    plan = []
    for i in range(runs):
        name = rng.choice(names)
        deck = corpus[name] if rng.random() < 0.3 else mutate(corpus[name], random.Random(rng.random()))
        plan.append((i, name, deck))

    run_campaign(out, "thrice", "t", plan, jobs, deadline,
                 lambda item, work: thrice_case(zam, item[2], work, timeout), counts, details, "thrice:")


def rerun_case(zam, deck, work, timeout, rng):
    """One kill-and-rerun case; returns (kind, detail, report, terminal)."""
    clean = work / "clean"
    status, report, terminal, seconds = run_one(zam, deck, clean, timeout)
    kind, detail = classify(status, report, terminal, deck)
    if kind != "ok":
        return kind, "uninterrupted run: " + detail, report, terminal
    results = answers(report, terminal, clean)
    sig = rng.choice(RERUN_SIGNALS)
    after = rng.uniform(0.05, 0.95) * max(seconds, 0.05)
    stopped = work / "stopped"
    first = run_stopped(zam, deck, stopped, after, sig, timeout)
    status2, report2, terminal2, _ = run_one(zam, deck, stopped, timeout)
    kind2, detail2 = classify(status2, report2, terminal2, deck)
    where = "rerun after %s at %.2f s (first run status %s)" % (signal.Signals(sig).name, after, first)
    if kind2 != "ok":
        return kind2, where + ": " + detail2, report2, terminal2
    if status == 0:
        why = differs(status, results, status2, answers(report2, terminal2, stopped))
        if why:
            if not repeatable(zam, deck, work / "fresh", timeout, status, results):
                return "unrepeatable", "", report2, terminal2
            return "rerun", where + ": " + why, report2, terminal2
    elif status2 == 0 and status in (1, 2) and not CONTINUED.search(report2):
        # A success the uninterrupted run did not reach, and no continuation
        # to account for it.
        return "rerun", where + ": exit 0 where the uninterrupted run ended %d" % status, report2, terminal2
    return "ok", "", report2, terminal2


def rerun_campaign(zam, out, runs, jobs, timeout, seed, deadline, only, counts, details, every_seed=False):
    pool_of = dict(RERUN_SEEDS)
    if every_seed:
        pool_of.update(seeds())
    names = sorted(n for n in pool_of if not only or re.search(only, n))
    if not names or runs <= 0:
        return
    rng = random.Random(seed)
    plan = []
    for i in range(runs):
        name = rng.choice(names)
        # Half the cases run the seed as it is, half a mutation of it.
        deck = pool_of[name] if rng.random() < 0.5 else mutate(pool_of[name], random.Random(rng.random()))
        plan.append((i, name, deck, rng.random()))

    run_campaign(out, "reruns", "r", plan, jobs, deadline,
                 lambda item, work: rerun_case(zam, item[2], work, timeout, random.Random(item[3])), counts, details)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zam", default=str(ROOT / "build-asan" / "bin" / "zam"))
    parser.add_argument("--out", default=str(ROOT / "build-asan" / "deck-fuzz"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per run")
    parser.add_argument("--budget", type=float, default=3600.0, help="seconds for the whole campaign")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", help="regular expression: the seeds to mutate")
    parser.add_argument("--replay", help="run this deck once and classify it")
    parser.add_argument("--reruns", type=int, default=0,
                        help="kill-and-rerun cases after the mutated runs (seeds rerun_*)")
    parser.add_argument("--reruns-all", action="store_true",
                        help="draw the kill-and-rerun cases from every seed, not only rerun_*")
    parser.add_argument("--thrice", type=int, default=0,
                        help="decks (every seed, mutated or not) run three times in one directory")
    parser.add_argument("--hidden", type=int, default=0,
                        help="decks in a wide encoding or with hidden bytes, and decks with accented or invisible "
                             "characters in printed text, after the mutated runs")
    parser.add_argument("--words", type=int, default=0,
                        help="word and number mutations of the cards' options after the mutated runs; a run "
                             "that ends 0 with a word its card does not have counts as accepted")
    args = parser.parse_args()

    zam = Path(args.zam).resolve()
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    if args.replay:
        # As bytes: a deck that is no text is replayed as it was run.
        deck = Path(args.replay).read_bytes()
        work = out / "replay" / "a" / "b" / "c"
        shutil.rmtree(work, ignore_errors=True)
        status, report, terminal, seconds = run_one(zam, deck, work, args.timeout)
        kind, detail = classify(status, report, terminal, deck.decode(errors="replace"))
        print("%s %s (status %s, %.1f s)" % (kind, detail, status, seconds))
        return 0 if kind == "ok" else 1

    corpus = seeds()
    names = sorted(n for n in corpus if not args.only or re.search(args.only, n))
    rng = random.Random(args.seed)
    plan = []
    # --only may name rerun seeds alone: then no mutated runs.
    for i in range(args.runs if names else 0):
        name = rng.choice(names)
        plan.append((i, name, mutate(corpus[name], random.Random(rng.random())), None))
    for i in range(args.runs, args.runs + (args.words if names else 0)):
        name = rng.choice(names)
        deck, word = mutate_word(corpus[name], random.Random(rng.random()))
        plan.append((i, name, deck, word))

    deadline = time.monotonic() + args.budget
    counts = {}
    details = {}

    def one_run(item, work):
        deck, word = item[2], item[3]
        status, report, terminal, _ = run_one(zam, deck, work, args.timeout)
        kind, detail = classify_word(status, report, terminal, deck, word)
        return kind, detail, report, terminal

    run_campaign(out, "runs", "", plan, args.jobs, deadline, one_run, counts, details)
    hidden_campaign(zam, out, args.hidden, args.jobs, args.timeout, args.seed, deadline, args.only, counts, details)

    rerun_campaign(zam, out, args.reruns, args.jobs, args.timeout, args.seed, deadline, args.only, counts, details,
                   args.reruns_all)
    thrice_campaign(zam, out, args.thrice, args.jobs, args.timeout, args.seed, deadline, args.only, counts, details)

    lines = ["runs %d, word runs %d, reruns %d, thrice %d (seed %d, timeout %.0f s)"
             % (args.runs, args.words, args.reruns, args.thrice, args.seed, args.timeout)]
    lines += ["%-10s %d" % (kind, n) for kind, n in sorted(counts.items())]
    lines += ["", "distinct findings:"]
    lines += ["%s: %s  (%d, e.g. %s)" % (k, d, len(v), v[0]) for (k, d), v in sorted(details.items())]
    (out / "summary.txt").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
