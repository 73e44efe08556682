#!/usr/bin/env python3
"""Damaged basis files: does every damage that changes a run end in a
refusal that names the file?

Each case takes a file of the basis library (BASDIR) and a small deck that
reads it, then runs the deck once on the intact file (the reference energy)
and once for each of N seeded damages of the file:

  own-cc      cc-pvdz.bas under a name of its own (not in the manifest: a
              chemist's own file, read as it is), water
  own-def2    def2-tzvpp.bas under a name of its own, HI (iodine's ECP)
  lib-cc-*    cc-pvdz.bas damaged in place in a copied program tree, with
              the manifest present, deleted or emptied, water
  lib-def2-*  the same for def2-tzvpp.bas and HI

A damage is one of: the file cut after a line or inside one, a line
deleted, doubled, swapped with the next or preceded by an empty line, a
number replaced by garbage of its width or of another width, a digit
changed, a number written with another count of digits, a shell letter
changed, an element line deleted, the ECP section line deleted or an
element dropped from it, an ECP block cut, its term count changed, its
header changed, the file emptied. Three of four damages hit the lines that
the deck reads (the blocks of its elements, the section line and their ECP
blocks); the rest fall anywhere.

Each run is sorted:

  named       refused ("ZAM Fatal Error:") with the file's name on the
              terminal (good)
  unnamed     refused without the file's name (bad)
  unchanged   ran to its end with the intact file's energy: the damage did
              not touch what the deck reads
  changed     ran to its end with another energy: a silently wrong number,
              unless the damage is an edit of a number that a chemist may
              make (a digit changed), which the tool cannot tell
  unreached   ended 2, a result not reached named on the end line
  crash, hang, silent (a non-zero exit without the fatal report),
  sanitizer   (bad)

A library file damaged in place must be refused in every run, manifest or
not. Not run by CI; run it by hand, for instance

  tools/fuzz/library_damage.py --zam build/bin/zam --runs 100 --seed 1

Every run works in a directory of its own below a temporary directory that
is removed at the end (kept with --keep DIR, where the bad runs are kept
under findings/).
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

WATER = """geom=zam
o    0.000000    0.000000    0.117300
h    0.000000    0.757200   -0.469200
h    0.000000   -0.757200   -0.469200

"""

HI = """geom=zam
h 0 0 0
i 0 0 1.61

"""

# name: (library file, own name, geometry, elements read, ECP elements)
FILES = {
    "cc": ("cc-pvdz.bas", "mydz.bas", WATER, ["o", "h"], []),
    "def2": ("def2-tzvpp.bas", "mytzvpp.bas", HI, ["h", "i"], ["i"]),
}

CASES = {
    "own-cc": ("cc", "own", None),
    "own-def2": ("def2", "own", None),
    "lib-cc-manifest": ("cc", "library", "present"),
    "lib-cc-nomanifest": ("cc", "library", "deleted"),
    "lib-cc-emptymanifest": ("cc", "library", "emptied"),
    "lib-def2-manifest": ("def2", "library", "present"),
    "lib-def2-nomanifest": ("def2", "library", "deleted"),
    "lib-def2-emptymanifest": ("def2", "library", "emptied"),
}

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eEdD][-+]?\d+)?")
BAD = ("unnamed", "crash", "hang", "silent", "sanitizer")


def blocks(lines, elements, ecp_elements):
    """Indices of the lines the deck reads: its elements' shell blocks, the
    ECP section line and its elements' ECP blocks."""
    wanted = set()
    section = None
    current = None
    for k, line in enumerate(lines):
        low = line.lower()
        if low.startswith("effective core potential"):
            section = k
            current = None
            wanted.add(k)
            continue
        if section is None:
            if low.startswith("for "):
                current = low[10:14].strip()
            if current in elements:
                wanted.add(k)
        else:
            head = low.split()
            if head and head[0].endswith("-ecp"):
                current = head[0][:-4]
            if current in ecp_elements:
                wanted.add(k)
    return sorted(wanted), section


def garbage(width, rng):
    return "".join(rng.choice("xq#?!,;:") for _ in range(max(width, 1)))


def other_width(token, rng):
    """Another number with another count of characters."""
    choices = [token + rng.choice("0123456789"), token[:-1] if len(token) > 1 else token + "5",
               "1" + token.lstrip("-+"), rng.choice(["1.5", "0.25", "12.125", "3"])]
    for value in rng.sample(choices, len(choices)):
        if len(value) != len(token) and NUMBER.fullmatch(value):
            return value
    return token + "1"


def damage(text, elements, ecp_elements, rng):
    """One damage of the file: the new text and what was done."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    wanted, section = blocks(lines, elements, ecp_elements)
    n = len(lines)
    k = rng.choice(wanted) if wanted and rng.random() < 0.75 else rng.randrange(n)
    where = f"line {k + 1}"
    kinds = ["cut_line", "cut_byte", "delete", "duplicate", "swap", "blank", "garbage_same", "garbage_other",
             "digit", "number_width", "shell_letter", "delete_for", "empty"]
    if section is not None:
        kinds += ["delete_section", "drop_from_section", "cut_ecp", "ecp_count", "ecp_header"]
    kind = rng.choice(kinds)

    def joined(new_lines):
        return "\n".join(new_lines) + "\n"

    if kind == "empty":
        return "", "file emptied"
    if kind == "cut_line":
        return joined(lines[:k]), f"cut after line {k}"
    if kind == "cut_byte":
        offset = sum(len(l) + 1 for l in lines[:k]) + rng.randrange(max(len(lines[k]), 1))
        return text[:offset], f"cut at byte {offset} ({where})"
    if kind == "delete":
        return joined(lines[:k] + lines[k + 1:]), f"{where} deleted"
    if kind == "duplicate":
        return joined(lines[:k + 1] + lines[k:]), f"{where} doubled"
    if kind == "swap" and k + 1 < n:
        return joined(lines[:k] + [lines[k + 1], lines[k]] + lines[k + 2:]), f"{where} swapped with the next"
    if kind == "blank":
        return joined(lines[:k] + [""] + lines[k:]), f"empty line before {where}"
    if kind in ("garbage_same", "garbage_other", "digit", "number_width"):
        numbers = list(NUMBER.finditer(lines[k]))
        if numbers:
            m = rng.choice(numbers)
            token = m.group(0)
            if kind == "garbage_same":
                new = garbage(len(token), rng)
            elif kind == "garbage_other":
                new = garbage(len(token) + rng.choice([-2, -1, 1, 3]), rng)
            elif kind == "number_width":
                new = other_width(token, rng)
            else:
                digits = [i for i, c in enumerate(token) if c.isdigit()]
                i = rng.choice(digits)
                new = token[:i] + rng.choice([d for d in "0123456789" if d != token[i]]) + token[i + 1:]
            line = lines[k][:m.start()] + new + lines[k][m.end():]
            return joined(lines[:k] + [line] + lines[k + 1:]), f"{kind}: {token!r} -> {new!r} ({where})"
    if kind == "shell_letter" and lines[k][:1] in "spdfghl" and lines[k][:1] != "":
        letter = rng.choice([c for c in "spdfgq" if c != lines[k][0]])
        return joined(lines[:k] + [letter + lines[k][1:]] + lines[k + 1:]), f"shell letter {lines[k][0]} -> {letter} ({where})"
    if kind == "delete_for":
        fors = [j for j in range(n) if lines[j].lower().startswith("for ")]
        near = [j for j in fors if j in set(wanted)] or fors
        if near:
            j = rng.choice(near)
            return joined(lines[:j] + lines[j + 1:]), f"element line {j + 1} ({lines[j].strip()}) deleted"
    if kind == "delete_section":
        return joined(lines[:section] + lines[section + 1:]), f"ECP section line {section + 1} deleted"
    if kind == "drop_from_section" and ecp_elements:
        words = lines[section].split(" ")
        element = rng.choice(ecp_elements)
        kept = [w for w in words if w != element]
        return (joined(lines[:section] + [" ".join(kept)] + lines[section + 1:]),
                f"{element} dropped from the ECP section line")
    ecp_lines = [j for j in wanted if section is not None and j > section]
    if kind == "cut_ecp" and ecp_lines:
        j = rng.choice(ecp_lines)
        return joined(lines[:j]), f"cut inside the ECP block after line {j}"
    if kind == "ecp_count" and ecp_lines:
        counts = [j for j in ecp_lines if re.match(r"\s*\d+\s+\S*\s*potential", lines[j])]
        if counts:
            j = rng.choice(counts)
            m = re.match(r"(\s*)(\d+)(.*)", lines[j])
            new = str(max(0, int(m.group(2)) + rng.choice([-2, -1, 1, 2])))
            return (joined(lines[:j] + [m.group(1) + new + m.group(3)] + lines[j + 1:]),
                    f"ECP term count {m.group(2)} -> {new} (line {j + 1})")
    if kind == "ecp_header" and ecp_lines:
        headers = [j for j in ecp_lines if lines[j].split()[:1] and lines[j].split()[0].endswith("-ecp")]
        if headers:
            j = headers[0]
            words = lines[j].split()
            i = rng.randrange(1, len(words))
            words[i] = rng.choice(["x", str(int(words[i]) + 1) if words[i].isdigit() else "1", "-2", "9"])
            return joined(lines[:j] + [" ".join(words)] + lines[j + 1:]), f"ECP header -> {' '.join(words)!r}"
    # The damage drawn does not fit the line: delete it instead.
    return joined(lines[:k] + lines[k + 1:]), f"{where} deleted"


def make_root(work, zam, case):
    """A program tree for one run: zam.x, BASDIR with the manifest as the
    case has it, and the file of the case (intact for now)."""
    key, kind, manifest = CASES[case]
    library, own, _, _, _ = FILES[key]
    basdir = work / "root" / "BASDIR"
    basdir.mkdir(parents=True)
    os.symlink(zam, work / "root" / "zam.x")
    source = ROOT / "BASDIR"
    if manifest != "deleted":
        text = (source / "library.manifest").read_text() if manifest in ("present", None) else ""
        (basdir / "library.manifest").write_text(text)
    target = basdir / (own if kind == "own" else library)
    shutil.copyfile(source / library, target)
    return target


def run_deck(zam, work, deck, timeout):
    (work / "scr").mkdir(exist_ok=True)
    (work / "w.inp").write_text(deck)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZAM_", "OPENBLAS_"))}
    env.update({"ZAM_ROOT": str(work / "root"), "ZAM_SCRDIR": str(work / "scr"), "TMPDIR": str(work / "scr"),
                "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1",
                "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1:abort_on_error=0",
                "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"})
    proc = subprocess.Popen([str(zam), "w"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=lambda: os.nice(5))
    try:
        out, err = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        status = None
    return status, out.decode(errors="replace"), err.decode(errors="replace")


ENERGY = re.compile(r"energy\s+(-?\d+\.\d+)\s+Eh")
SANITIZER = re.compile(r"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer)")


def energy_of(out):
    found = ENERGY.findall(out)
    return float(found[-1]) if found else None


def classify(status, out, err, file_name, reference, edit):
    if SANITIZER.search(err):
        return "sanitizer"
    if status is None:
        return "hang"
    if status < 0:
        return "crash"
    if status in (0, 2):
        energy = energy_of(out)
        if status == 2:
            return "unreached"
        if energy is not None and reference is not None and abs(energy - reference) < 1e-8:
            return "unchanged"
        return "changed-edit" if edit else "changed-suspect"
    if "ZAM Fatal Error" not in err:
        return "silent"
    return "named" if file_name in err else "unnamed"


def fatal_lines(err):
    lines = [l.strip() for l in err.splitlines() if l.strip()]
    return " | ".join(lines[:4])[:300]


def run_case(zam, case, runs, seed, jobs, timeout, base, keep):
    key, kind, manifest = CASES[case]
    library, own, geometry, elements, ecp_elements = FILES[key]
    stem = (own if kind == "own" else library)[:-4]
    deck = geometry + f"basi={stem}\nscf\nstop\n"
    intact = (ROOT / "BASDIR" / library).read_text()

    ref_dir = base / case / "intact"
    make_root(ref_dir, zam, case)
    status, out, err = run_deck(zam, ref_dir, deck, timeout)
    reference = energy_of(out) if status == 0 else None
    if reference is None:
        sys.exit(f"{case}: the intact file does not run (status {status}): {fatal_lines(err)}")

    rng = random.Random(f"{seed}:{key}")
    plans = []
    for i in range(runs):
        text, what = damage(intact, elements, ecp_elements, rng)
        while text == intact:
            text, what = damage(intact, elements, ecp_elements, rng)
        plans.append((i, text, what))

    def one(plan):
        i, text, what = plan
        work = base / case / f"run{i:03d}"
        target = make_root(work, zam, case)
        target.write_text(text)
        status, out, err = run_deck(zam, work, deck, timeout)
        edit = what.startswith("digit")
        outcome = classify(status, out, err, target.name, reference, edit)
        energy = energy_of(out)
        if (outcome in BAD or outcome.startswith("changed")) and keep:
            where = keep / "findings" / case / f"run{i:03d}-{outcome}"
            where.mkdir(parents=True, exist_ok=True)
            (where / target.name).write_text(text)
            (where / "w.inp").write_text(deck)
            (where / "terminal.txt").write_text(out + "\n--- stderr ---\n" + err)
            (where / "damage.txt").write_text(what + "\n")
        shutil.rmtree(work, ignore_errors=True)
        return i, what, outcome, status, energy, fatal_lines(err)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = sorted(pool.map(one, plans))
    shutil.rmtree(ref_dir, ignore_errors=True)
    return reference, results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zam", default=str(ROOT / "build" / "bin" / "zam"))
    parser.add_argument("--runs", type=int, default=100, help="damages per case")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated, from: " + ", ".join(CASES))
    parser.add_argument("--keep", help="directory for the bad runs (findings/) and summary.txt")
    parser.add_argument("--verbose", action="store_true", help="one line per run")
    args = parser.parse_args()
    zam = Path(args.zam).resolve()
    if not zam.is_file():
        sys.exit(f"no program {zam}")
    keep = Path(args.keep).resolve() if args.keep else None
    if keep:
        keep.mkdir(parents=True, exist_ok=True)
    base = Path(tempfile.mkdtemp(prefix="library_damage."))
    report = []
    bad_total = 0
    try:
        for case in args.cases.split(","):
            started = time.monotonic()
            reference, results = run_case(zam, case, args.runs, args.seed, args.jobs, args.timeout, base, keep)
            counts = {}
            for _, _, outcome, _, _, _ in results:
                counts[outcome] = counts.get(outcome, 0) + 1
            _, kind, _ = CASES[case]
            if kind == "library":
                # Every damage of the library's own file is to be refused.
                bad = sum(n for o, n in counts.items() if o != "named")
            else:
                bad = sum(counts.get(o, 0) for o in BAD)
            bad_total += bad
            summary = ", ".join(f"{o} {counts[o]}" for o in sorted(counts))
            report.append(f"{case}: {len(results)} damages, reference {reference:.9f}: {summary} "
                          f"({time.monotonic() - started:.0f} s)")
            print(report[-1], flush=True)
            for i, what, outcome, status, energy, message in results:
                flagged = outcome != "named" if kind == "library" else outcome in BAD
                if args.verbose or flagged or outcome.startswith("changed"):
                    mark = "BAD " if flagged else "CHANGED " if outcome.startswith("changed") else ""
                    line = f"  {mark}run{i:03d} {outcome} (status {status}"
                    line += f", energy {energy:.9f})" if energy is not None else ")"
                    line += f": {what}" + (f" -> {message}" if message and outcome not in ("unchanged",) else "")
                    report.append(line)
                    print(line, flush=True)
        if keep:
            (keep / "summary.txt").write_text("\n".join(report) + "\n")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if bad_total else 0


if __name__ == "__main__":
    sys.exit(main())
