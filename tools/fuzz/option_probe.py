#!/usr/bin/env python3
"""Bad option values, card by card: each one run in a small deck of its own.

For every card and option the program reads, the probe writes small decks
(water in STO-3G, two hydrogens for the force field) whose card carries one
bad value of one option:

  word      a word the option does not have (xyzzy)
  empty     the option with "=" and nothing after it
  nan, inf  a number that is not finite (nan, -inf)
  list      more numbers than the option takes (1,2 where one goes)
  negative, zero, huge
            numbers at or beyond the ends of what counts, sizes and
            thresholds can be (-5, 0, 1e300 or 2147483647)
  fraction, past_int4, past_int4_negative
            of an integer option: 1.5, and values beyond a 4-byte
            integer (99999999999, -2147483649)
  below, above
            just past an end of the option's documented range (RANGES)

and, as values that must be taken, the ends of each documented range
themselves (edge_low, edge_high: an end the range excludes is probed as
"below" instead),

and sorts how the run ends:

  named     refused: non-zero status, "ZAM Fatal Error" on the terminal,
            and the message names the option and the deck line it stands on
  unnamed   refused, but the message leaves out the option or its line
  accepted  the run went on with the value (it ended 0, ended otherwise
            without a fatal error, or was still running at the time limit)

A range end is counted apart: taken (the run went on) or refused.

An accepted or unnamed value the table below gives a meaning (`MEANINGFUL`:
prin=-5 is a print level, core=-5 an energy) is listed apart with that
meaning. The counts and the lists are printed and written to
<out>/summary.txt; the deck and the terminal output of every run that is
not "named" are kept under <out>/cases/. Not run by CI: run it by hand,

  tools/fuzz/option_probe.py --zam build/bin/zam --out build/option_probe --jobs 6

(--card scf,opti probes some cards only). Every run works below <out>, its
scratch directory included (ZAM_SCRDIR, TMPDIR), niced and limited in time
(--timeout) and in the size of the files it writes.
"""

import argparse
import concurrent.futures
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

WATER = "geom=zam\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n"
WATER_GEOM_BODY = " o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n"
DOUBLET = "geom=zam mult=2\n o 0 0 0\n h 0 0 0.97\n\n"
STO = WATER + "basi=sto-3g\n"
SCF = STO + "scf\n"
LOCAL = STO + "scf loca=pipe\n"
H2 = "geom=zam symm=0 noor nocm\nH 0 0 0\nH 0 0 0.74\n\n"
QMMM_HEAD = ("geom=zam symm=0 noor nocm\nC 0 0 0\nH 0.63 0.63 0.63\nH -0.63 -0.63 0.63\nH -0.63 0.63 -0.63\n"
             "$molecule\nH 0.63 -0.63 -0.63\n\nffld\n")
QMMM_TAIL = "\nffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\nstop\n"

# Kinds of options and the bad values each is given. A kind's digit is the
# count of numbers the option takes.
BAD = {
    "int": [("word", "xyzzy"), ("empty", ""), ("list", "1,2"), ("negative", "-5"), ("zero", "0"),
            ("huge", "2147483647"), ("fraction", "1.5"), ("past_int4", "99999999999"),
            ("past_int4_negative", "-2147483649")],
    "real": [("word", "xyzzy"), ("empty", ""), ("nan", "nan"), ("inf", "-inf"), ("list", "1,2"),
             ("negative", "-5"), ("zero", "0"), ("huge", "1e300")],
    "int2": [("word", "xyzzy"), ("empty", ""), ("list", "1,2,3"), ("negative", "-5,-5"), ("zero", "0,0"),
             ("huge", "2147483647,2147483647")],
    "int3": [("word", "xyzzy"), ("empty", ""), ("list", "1,2,3,4"), ("negative", "-5,-5,-5"),
             ("zero", "0,0,0"), ("huge", "2147483647,2147483647,2147483647")],
    "real2": [("word", "xyzzy"), ("empty", ""), ("nan", "nan,nan"), ("inf", "-inf,-inf"), ("list", "1,2,3"),
              ("negative", "-5,-5"), ("zero", "0,0"), ("huge", "1e300,1e300")],
    "real3": [("word", "xyzzy"), ("empty", ""), ("nan", "nan,nan,nan"), ("inf", "-inf,-inf,-inf"),
              ("list", "1,2,3,4"), ("negative", "-5,-5,-5"), ("zero", "0,0,0"), ("huge", "1e300,1e300,1e300")],
    # An option with a fixed set of words.
    "choice": [("word", "xyzzy"), ("empty", ""), ("number", "1"), ("nan", "nan")],
    # Free text (a file or job name): only an empty value is wrong.
    "text": [("empty", "")],
    # A switch: no value turns it off.
    "switch": [("value", "no")],
}


class Card:
    """A card's deck: `deck(option text)` gives the whole deck; `fixed`
    options the deck needs (dyna maxc=2) are left out when probed."""

    def __init__(self, deck, options, fixed=None, alone=()):
        self.deck = deck
        self.options = options
        self.fixed = fixed or {}
        # Options that are the card word itself (gues=, semi=): written in
        # place of the card's first word.
        self.alone = alone

    def line(self, word, value):
        given = word if value is None else "%s=%s" % (word, value)
        rest = " ".join("%s=%s" % kv for kv in self.fixed.items() if kv[0] != word)
        return (given + " " + rest).strip()


def opts(text):
    """'iter:int thre:real' -> [("iter", "int"), ("thre", "real")]."""
    return [tuple(item.split(":")) for item in text.split()]


CARDS = {
    "cpu": Card(lambda o: "cpu " + o + "\n" + SCF, opts("ints:int accu:int cach:int memr:int doub:int")),
    "calc": Card(lambda o: "calc " + o + "\n" + SCF,
                 opts("time:real chec:switch meth:choice prec:int dire:int")),
    "mem": Card(lambda o: (o if o.startswith(("mem", "%mem")) else "mem=5 " + o) + "\n" + SCF,
                opts("mem:int %mem:int core:int disk:int"), alone=("mem", "%mem")),
    "file": Card(lambda o: "file " + o + "\n" + SCF, opts("save:text chk:text scr:text basd:text keep:switch")),
    "geom": Card(lambda o: "geom=zam " + o + "\n" + WATER_GEOM_BODY + "basi=sto-3g\nscf\n",
                 opts("geom:choice char:real mult:int prin:int symm:real dist:real fiel:real3 file:text "
                      "bohr:switch noor:switch"), alone=("geom",)),
    "basi": Card(lambda o: WATER + ("basi=sto-3g " + o if not o.startswith("basi") else o) + "\nscf\n",
                 opts("basi:text file:text prin:int segm:switch"), alone=("basi",)),
    "gues": Card(lambda o: STO + (o if o.startswith("gues") else "gues=huckel " + o) + "\nscf\n",
                 opts("gues:choice swap:int2 swab:int2 mix:int2 angl:real prin:int file:text uhfs:switch "
                      "swa1:int2"), alone=("gues",)),
    "scf": Card(lambda o: STO + "scf " + o + "\n",
                opts("gapm:real nodd:int prin:int sthr:real thre:real diis:real ipol:real punc:int iter:int "
                     "lvsh:real virt:int pseu:real nfoc:int loca:choice star:int gran:int dftp:choice "
                     "grid:real core:real dft:choice nbat:int aufb:int pwgd:real2 rang:int2 nomp:switch "
                     "expc:int dmul:real fact:real")),
    "scf_dft": Card(lambda o: STO + "scf dft=b3lyp " + o + "\n", opts("lrad:int lang:int grid:real nbat:int")),
    "scf_ftc": Card(lambda o: "mem=5\n" + WATER + "basi=6-31g\nscf dft=pbe pwav " + o + "\n",
                    opts("pwgd:real2 rang:int2 expc:int")),
    "scf_uhf": Card(lambda o: DOUBLET + "basi=sto-3g\nscf " + o + "\n",
                    opts("anne:real iter:int thre:real lvsh:real")),
    "pop": Card(lambda o: SCF + (o if o.startswith("pop") else "pop " + o) + "\n",
                opts("pop:choice pthr:real prin:int"), alone=("pop",)),
    "semi": Card(lambda o: WATER + (o if o.startswith("semi") else "semi=am1 " + o) + "\n",
                 opts("semi:choice ethr:real dthr:real lvsh:real diis:real iter:int pseu:real prin:int "
                      "nogu:switch"), alone=("semi",)),
    "forc": Card(lambda o: SCF + "forc " + o + "\n", opts("prin:int thr1:real thr2:real ncac:int limi:int3")),
    "hess": Card(lambda o: SCF + "hess " + o + "\n",
                 opts("prin:int thr1:real thr2:real3 thre:real iter:int ncac:int rese:int limi:int3 lvsh:real "
                      "scre:int grid:real")),
    "nmr": Card(lambda o: SCF + "nmr " + o + "\n",
                opts("prin:int for:int2 thr1:real thr2:real2 iter:int thre:real nogi:int ncac:int gaug:int "
                     "trsl:int rese:int limi:int3 lvsh:real malk:choice")),
    "pola": Card(lambda o: SCF + "pola " + o + "\n",
                 opts("prin:int thr1:real thr2:real2 thre:real iter:int ncac:int rese:int limi:int3 lvsh:real")),
    "opti": Card(lambda o: SCF + "opti " + o + "\nscf\nforc\njump\n",
                 opts("coor:choice rege:choice type:choice mode:int gdii:int dmax:real gtol:real dtol:real "
                      "etol:real stol:real upda:choice proj:choice optc:int ctol:real line:real scal:real "
                      "back:choice cuto:real hess:choice prin:int file:text"), fixed={"optc": "3"}),
    "freq": Card(lambda o: SCF + "hess\nfreq " + o + "\n",
                 opts("temp:real3 pres:real3 lowf:real prin:int")),
    "numh": Card(lambda o: STO + "numh " + o + "\nscf\nforc\njump\n",
                 opts("fdst:real file:text prin:int")),
    "path": Card(lambda o: SCF + "hess\npath " + o + "\nscf\nforc\npath\njump\n",
                 opts("coor:choice dmax:real sign:int iter:int dtol:real prin:int"), fixed={"iter": "2"}),
    "dyna": Card(lambda o: SCF + "dyna " + o + "\nscf\nforc\njump\n",
                 opts("step:real temp:real maxc:int seed:int"), fixed={"maxc": "2"}),
    "ffld": Card(lambda o: H2 + (o if o.startswith("ffld") else "ffld " + o) + "\n",
                 opts("ffld:choice cuto:real file:text prin:int hess:switch"), alone=("ffld",)),
    "qmmm": Card(lambda o: QMMM_HEAD + "qmmm " + o + QMMM_TAIL, opts("prin:int")),
    "mp2": Card(lambda o: LOCAL + "mp2 " + o + "\n",
                opts("orbs:int2 thre:real core:real maxd:real prin:int pmij:int2 scs:real2")),
    "lmp2": Card(lambda o: LOCAL + "lmp2 " + o + "\n",
                 opts("prin:int pmij:int2 orbs:int2 thre:real3 core:real epsi:real2 relb:int2 clim:real "
                      "rest:int eqor:real")),
    "prop": Card(lambda o: SCF + (o if o.startswith("prop") else "prop efg " + o) + "\n",
                 opts("prop:choice thre:real fact:real radf:real lmax:int nrad:int nang:int prin:int"),
                 alone=("prop",)),
    "nump": Card(lambda o: STO + "nump " + o + "\nscf\njump\n", opts("fiel:real prin:int")),
    "cosm": Card(lambda o: STO + "cosm " + o + "\nscf\n",
                 opts("epsi:real rsol:real rout:real dise:real lcav:int nppa:int nspa:int ampr:real phsr:real "
                      "radi:choice solv:choice gran:int")),
    "inte": Card(lambda o: STO + "inte " + o + "\nscf\n",
                 opts("thre:real2 prin:int limi:real3 rout:int stab:int ncac:int")),
}

# The documented ranges of the options that take one number:
# (card, option) -> (low, high, integer, low excluded); None: no end there.
RANGES = {
    ("cpu", "accu"): (1, 17, True, False), ("cpu", "ints"): (1, 8, True, False),
    ("cpu", "cach"): (1, None, True, False),
    ("scf", "iter"): (0, 1000000, True, False), ("scf", "virt"): (0, 1000000, True, False),
    ("scf", "gran"): (1, 1000000000, True, False), ("scf", "nbat"): (1, 1000000000, True, False),
    ("scf", "aufb"): (0, 1000000, True, False), ("scf", "nodd"): (0, None, True, False),
    ("scf", "thre"): (1e-3, 30, False, False), ("scf", "sthr"): (1e-3, 30, False, False),
    ("scf", "diis"): (0, 1e6, False, False), ("scf", "gapm"): (0, 1e6, False, False),
    ("scf", "lvsh"): (0, 1e3, False, False), ("scf", "pseu"): (0, 1e6, False, False),
    ("scf", "grid"): (1e-3, 1e3, False, False),
    ("scf_dft", "lrad"): (0, 400, True, False), ("scf_dft", "lang"): (0, 7, True, False),
    ("pop", "pthr"): (0, 100, False, False),
    ("semi", "iter"): (1, None, True, False), ("semi", "lvsh"): (0, 100, False, False),
    ("semi", "ethr"): (0, 1, False, True), ("semi", "dthr"): (0, 1, False, True),
    ("forc", "thr1"): (6, 300, False, False), ("forc", "thr2"): (6, 300, False, False),
    ("forc", "ncac"): (1, 131071, True, False),
    ("hess", "scre"): (1, 2, True, False), ("hess", "ncac"): (1, 131071, True, False),
    ("hess", "rese"): (1, 30, True, False), ("hess", "iter"): (1, None, True, False),
    ("nmr", "trsl"): (0, 3, True, False), ("nmr", "rese"): (1, 30, True, False),
    ("nmr", "iter"): (1, None, True, False), ("nmr", "lvsh"): (0, 1, False, False),
    ("nmr", "gaug"): (0, 3, True, False), ("nmr", "ncac"): (1, 131071, True, False),
    ("pola", "rese"): (1, 30, True, False), ("pola", "iter"): (1, None, True, False),
    ("pola", "ncac"): (1, 131071, True, False),
    ("freq", "lowf"): (0, 1e5, False, False),
    ("numh", "fdst"): (0, 1, False, True),
    ("path", "dmax"): (0.0001, 10, False, False), ("path", "dtol"): (0.000001, 1, False, False),
    ("dyna", "step"): (0, 1000, False, True), ("dyna", "temp"): (0, 100000, False, False),
    ("opti", "optc"): (1, 9999, True, False), ("opti", "mode"): (0, 9999, True, False),
    ("opti", "gdii"): (-1, 9999, True, False), ("opti", "dmax"): (0.001, 10, False, False),
    ("opti", "gtol"): (1e-6, 1, False, False), ("opti", "dtol"): (1e-6, 1, False, False),
    ("opti", "etol"): (1e-8, 1, False, False), ("opti", "prin"): (-9, 99, True, False),
    ("geom", "symm"): (0, 1, False, False), ("geom", "mult"): (1, None, True, False),
    ("geom", "dist"): (0, None, False, False),
    ("ffld", "cuto"): (0, 1000, False, False),
    ("mp2", "maxd"): (0, None, False, True),
    ("prop", "fact"): (0, 10, False, True), ("prop", "radf"): (0, 10, False, True),
    ("prop", "lmax"): (0, 30, True, False), ("prop", "nrad"): (0, 400, True, False),
    ("cosm", "lcav"): (0, 1, True, False),
    ("nump", "fiel"): (1e-5, 0.05, False, False),
    ("lmp2", "clim"): (0, None, False, True), ("lmp2", "eqor"): (0, None, False, False),
}


def number_text(x, integer):
    return str(int(x)) if integer else "%.10g" % x


def range_cases(name, word):
    """(case, value) pairs at and just past the ends of a documented range."""
    if (name, word) not in RANGES:
        return []
    low, high, integer, low_excluded = RANGES[(name, word)]
    cases = []
    if low is not None:
        step = 1 if integer else max(abs(low) * 0.5, 1e-3 if low == 0 else 0)
        if low_excluded:
            cases.append(("below", number_text(low, integer)))
        else:
            cases.append(("edge_low", number_text(low, integer)))
            cases.append(("below", number_text(low - step, integer)))
    if high is not None:
        step = 1 if integer else max(abs(high) * 0.5, 1e-3)
        cases.append(("edge_high", number_text(high, integer)))
        cases.append(("above", number_text(high + step, integer)))
    return cases


# Accepted values that mean something: (card, option, case) -> meaning.
MEANINGFUL = {}


def meaning(cards, options, cases, why):
    for card in cards.split():
        for option in options.split():
            for case in cases.split():
                MEANINGFUL[(card, option, case)] = why


# Print levels: any integer is a level (below the lowest prints least).
meaning("cpu calc geom basi gues scf scf_dft pop semi forc hess nmr pola freq numh path ffld qmmm mp2 lmp2 prop "
        "nump inte", "prin", "negative zero huge", "a print level: every integer is one")
meaning("scf scf_uhf semi", "prin", "negative zero huge", "a print level: every integer is one")
meaning("geom", "char", "negative zero", "a charge: negative and zero are charges")
meaning("scf mp2 lmp2", "core", "negative zero huge", "an orbital-energy limit in hartree: any finite value")
meaning("scf", "gapm diis", "zero", "no gap to aim at, DIIS never")
meaning("geom", "fiel", "negative zero", "an external field: any direction and zero")
meaning("geom", "symm", "zero", "symm=0 switches symmetry off")
meaning("dyna", "seed", "negative zero huge", "a seed: every integer, 0 from the clock")
meaning("dyna", "temp", "zero", "0 K: no initial velocities")
meaning("path", "sign", "negative", "the direction of the path (the sign is taken)")
meaning("opti", "mode", "zero", "mode 0: the lowest mode")
meaning("cosm", "phsr", "negative zero", "a phase offset of the random shift")
meaning("cosm", "ampr", "zero", "no random shift")
meaning("cosm", "lcav", "zero", "lcav=0 an open cavity")
meaning("nmr", "gaug", "zero", "gauge 0: the GIAO gauge")
meaning("freq", "lowf", "zero", "a frequency cut-off: every mode above it is kept")
meaning("hess", "grid", "zero", "grid=0: the SCF's grid")
meaning("scf scf_dft", "lrad lang", "zero", "0: from the grid factor")
meaning("scf", "lvsh pseu virt aufb iter", "zero", "0: no shift, no pseudo-diagonalisation, none printed, "
        "no aufbau cycles, no iterations beyond the first")
meaning("nmr pola hess", "lvsh", "zero", "no level shift")
meaning("prop", "nrad nang lmax", "zero", "0: by atom, by default, the lowest order")
meaning("opti", "gdii", "zero", "0: the default subspace")
meaning("mem", "core", "zero", "core=0: full-direct builds")
meaning("hess nmr pola forc", "limi", "zero", "limi=0,0,0: the card's own limits")


meaning("calc", "time prec dire", "negative zero huge", "read and kept, used by no card")
meaning("calc", "time", "zero huge", "a time allowance: 0 and any size")
meaning("scf", "ipol punc nfoc star dmul", "negative zero huge", "accepted and changing nothing (README)")
meaning("semi", "pseu", "negative zero huge", "read and not used by the semi-empirical SCF")
meaning("prop", "thre", "negative zero huge", "read and not used by the prop card")
meaning("mp2 lmp2", "pmij", "negative zero huge", "read and not used")
meaning("hess", "lvsh", "negative zero huge", "read and not used: the Hessian's CPHF has no level shift (README)")
meaning("cpu", "cach doub memr", "huge", "a size within the 4-byte count")
meaning("cpu", "memr", "zero", "no memory request (kept, not used)")
meaning("mem", "mem %mem disk", "huge", "a size within the 4-byte count")
meaning("mem", "disk", "zero", "no disk allowance")
meaning("hess nmr pola scf semi", "iter", "huge", "an iteration limit: any size")
meaning("scf", "nodd", "zero huge", "no incremental build / every build incremental")
meaning("semi", "diis", "zero huge", "DIIS never / from the start")
meaning("semi", "lvsh", "zero", "no level shift")
meaning("cosm", "epsi", "negative zero", "0 or below: a conductor (README)")
meaning("cosm", "rout", "zero", "0 keeps the default, as the bare rout (README)")
meaning("cosm", "rout", "huge", "an outer-sphere factor: any positive value")
meaning("cosm", "dise", "huge", "no cut-off of the segment interactions")
meaning("cosm", "gran", "huge", "a granularity: any count")
meaning("ffld", "cuto", "zero", "0 to 1000 (README)")
meaning("geom", "dist", "huge", "every distance printed")
meaning("gues", "angl", "negative zero", "a mixing angle in degrees")
meaning("gues", "swap swab", "zero", "a first orbital of 0: the default pair")
meaning("inte", "rout", "zero", "the default route")
meaning("inte", "stab", "negative zero huge", "its sign: unstable below 0, stable from 0")
meaning("lmp2", "epsi", "zero huge", "no pair neglected (a value above 1 means 10^-x)")
meaning("lmp2", "eqor", "huge", "10^-x: exact equivalence only")
meaning("lmp2", "rest", "negative zero huge", "restart points: 1 or less, 2, 3 or more (as the card tells them)")
meaning("mp2", "scs", "zero", "scaled parts of 0 (SOS-MP2 for p2=0)")
meaning("nmr", "nogi trsl", "zero", "the default")
meaning("pop", "pthr", "zero", "every bond order listed")
meaning("scf_uhf", "iter lvsh", "zero", "no cycle beyond the first (status 2: not converged) / no shift")
meaning("opti", "prin", "negative zero", "a print level (-9 to 99); status 2: water not converged in 3 cycles")
meaning("path", "prin", "negative zero", "a print level; the water minimum is no transition state")
meaning("geom", "char", "negative huge", "a charge: refused as impossible for the molecule")
meaning("geom", "mult", "huge", "refused as impossible for the molecule's electrons")
meaning("mem", "core", "huge", "in range; refused as a total beyond a 4-byte word count")
meaning("forc hess nmr pola", "limi", "huge", "in range; refused as a block larger than any work array")
meaning("mp2", "core", "zero huge", "an energy limit; refused as leaving no orbital to correlate")
meaning("mp2 lmp2", "orbs", "huge", "refused against the occupied count, after the SCF is read")
meaning("lmp2", "relb", "zero", "refused against the orbital and basis counts, after the SCF is read")
meaning("gues", "mix", "zero", "a first orbital of 0: the default pair; refused for gues=core")
meaning("geom", "dist", "zero", "0 (and the bare dist): the default table of 4 angstrom")
meaning("hess nmr pola", "rese", "huge", "at most 30 are used (README: at most 30)")
meaning("inte", "limi thre", "negative zero huge", "replaced by the default with a warning")
meaning("inte", "ncac rout", "huge", "beyond a 4-byte integer: the default with a warning")
meaning("lmp2", "clim", "huge", "taken as given")
meaning("lmp2", "eqor", "zero", "exact equivalence only")
meaning("mp2", "scs", "negative", "a factor of either sign (-100 to 100)")
meaning("nmr", "nogi", "negative huge", "any nonzero value switches the GIAO part off")
meaning("scf", "expc pwgd rang", "negative zero huge", "FTC words: not used without pwav (with it, refused)")
meaning("hess inte", "ncac", "huge", "refused against the cache size it multiplies")
meaning("lmp2", "orbs", "negative zero", "refused against the occupied count, without the deck line")
meaning("hess nmr pola", "rese", "above", "at most 30 are used (README: at most 30)")
meaning("inte", "ncac prin rout stab", "past_int4 past_int4_negative",
        "beyond a 4-byte integer: the default with a warning (README)")



def limit_child():
    os.nice(10)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 28, 1 << 28))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_deck(zam, deck, work, timeout):
    if work.exists():
        shutil.rmtree(work)
    (work / "scr").mkdir(parents=True)
    (work / "w.inp").write_text(deck)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZAM_", "OPENBLAS_"))}
    env.update({"ZAM_SCRDIR": str(work / "scr"), "TMPDIR": str(work / "scr"), "OMP_NUM_THREADS": "1",
                "OPENBLAS_NUM_THREADS": "1"})
    proc = subprocess.Popen([str(zam), "w.inp"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=limit_child,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        status = None
    return status, out.decode(errors="replace")


def sort_run(status, terminal, word, card_line):
    if status is None:
        return "accepted", "still running at the time limit"
    fatal = "ZAM Fatal Error" in terminal
    if status == 0 or not fatal:
        return "accepted", "exit %s" % status
    # The message: the lines from the first fatal-error line on.
    message = terminal[terminal.find("ZAM Fatal Error") - 2000:] if fatal else ""
    names_word = re.search(r"(?<![A-Za-z])%s(?![A-Za-z])" % re.escape(word.lstrip("%")), message, re.I)
    names_line = card_line.strip() in terminal
    if names_word and names_line:
        return "named", ""
    return "unnamed", ("no option word" if not names_word else "no deck line")


def plan(cards):
    for name in cards:
        card = CARDS[name]
        for word, kind in card.options:
            for case, value in BAD[kind] + range_cases(name, word):
                if kind == "switch":
                    text = "%s=%s" % (word, value)
                else:
                    text = "%s=%s" % (word, value)
                line = card.line(word, value) if kind != "switch" else card.line(text, None)
                yield name, word, case, text, card.deck(line), line


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zam", default=str(ROOT / "build" / "bin" / "zam"))
    parser.add_argument("--out", default=str(ROOT / "build" / "option_probe"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--card", default="", help="comma-separated card names (default: all)")
    args = parser.parse_args()
    zam = Path(args.zam).resolve()
    out = Path(args.out).resolve()
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    cards = [c for c in args.card.split(",") if c] or list(CARDS)
    runs = list(plan(cards))
    started = time.monotonic()
    results = []

    def one(index, run):
        name, word, case, text, deck, line = run
        work = out / "runs" / ("%04d" % index)
        status, terminal = run_deck(zam, deck, work, args.timeout)
        # What the card line looks like in the deck: the line the value sits on.
        card_line = next(l for l in deck.split("\n") if text in l)
        kind, detail = sort_run(status, terminal, word, card_line)
        if case.startswith("edge"):
            # A stop that does not name the option is the deck's own (a
            # semi-empirical SCF of one cycle, a path from no transition
            # state): the value itself was taken.
            kind = "edge_refused" if kind == "named" else "edge_taken"
        if kind not in ("named", "edge_taken"):
            keep = out / "cases" / kind / ("%s_%s_%s" % (name, word.lstrip("%"), case))
            keep.mkdir(parents=True, exist_ok=True)
            (keep / "deck.inp").write_text(deck)
            (keep / "terminal.txt").write_text(terminal[-20000:])
        shutil.rmtree(work, ignore_errors=True)
        return name, word, case, text, kind, detail

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda p: one(*p), enumerate(runs)):
            results.append(result)
    shutil.rmtree(out / "runs", ignore_errors=True)

    counts = {"named": 0, "unnamed": 0, "accepted": 0, "edge_taken": 0, "edge_refused": 0}
    # The values past an end: beyond a 4-byte integer, fractions of an
    # integer, just past a documented range.
    past_cases = ("fraction", "past_int4", "past_int4_negative", "below", "above")
    past = {"named": 0, "unnamed": 0, "accepted": 0}
    lines = []
    meaningful = []
    for name, word, case, text, kind, detail in results:
        counts[kind] += 1
        if case in past_cases:
            past[kind] += 1
        if kind.startswith("edge"):
            if kind == "edge_refused":
                lines.append("  %-8s %-28s %-9s %s" % (name, text, "edge refused", detail))
            continue
        if kind != "named" and (name, word, case) in MEANINGFUL:
            meaningful.append("  %-8s %-28s %s" % (name, text, MEANINGFUL[(name, word, case)]))
        elif kind != "named":
            lines.append("  %-8s %-28s %-9s %s" % (name, text, kind, detail))
    total = len(results) - counts["edge_taken"] - counts["edge_refused"]
    summary = ["%d bad values in %d cards, %.0f s" % (total, len(cards), time.monotonic() - started),
               "  named     %d (refused naming the option and its deck line)" % counts["named"],
               "  unnamed   %d (refused without naming the option or the line)" % counts["unnamed"],
               "  accepted  %d" % counts["accepted"],
               "  of the unnamed and accepted, %d are values with a meaning (listed apart)" % len(meaningful),
               "  of them past an end (fractions, beyond 4 bytes, past a documented range): %d, named %d, "
               "unnamed %d, accepted %d" % (sum(past.values()), past["named"], past["unnamed"], past["accepted"]),
               "%d range ends: taken %d, refused %d" % (counts["edge_taken"] + counts["edge_refused"],
                                                        counts["edge_taken"], counts["edge_refused"]),
               "", "Accepted or unnamed, no meaning known:"] + sorted(lines) + \
              ["", "Accepted or unnamed with a meaning:"] + sorted(meaningful)
    text = "\n".join(summary) + "\n"
    (out / "summary.txt").write_text(text)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
