#!/usr/bin/env python3
"""Job-file fuzzer: damages the files one zam run leaves for the next and
classifies what the next run makes of them.

Every base job runs a first deck that stops with job files on disk (an
optimizer checkpoint, a numerical-Hessian checkpoint, a reaction-path file,
a Hessian with its derivatives, a scan state, and the molecule's .control,
.coord, .sym, .basis and .mos), then a second deck that reads them. The
second deck is run once on the undamaged files for the reference result and
then on copies with one file damaged (bytes flipped or overwritten with
extreme integers and reals, records cut short, numbers in text files
replaced by nan, huge or negative values, lines dropped or doubled).

Outcomes counted:
  sanitizer   an AddressSanitizer or UndefinedBehaviorSanitizer report
  hang        the run did not end within the time limit
  signal      the run was killed by a signal
  silent      a non-zero exit without "ZAM Fatal Error:" or an
              "***ERROR***" line in the report
  wrong       exit 0 with a result other than the reference (only where
              the result does not depend on the damaged file: optimizations
              reach the same minimum from any checkpoint, a numerical Hessian
              resumed from a damaged checkpoint must still be the Hessian)
  refused     the fatal path with its reason (the good outcome)
  accepted    exit 0 with the reference result

Not run by CI. Use a sanitizer build and a work directory of your own:
  tools/fuzz/jobfiles.py --zam build-asan/bin/zam --work build-asan/fuzz \\
      --cases 200 --jobs 2 --timeout 120 --seed 1
Cases that need a look are kept under <work>/findings/<outcome>-<n>/ with
the damaged file, the decks and the run's report and standard error.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys

WATER_C1 = "geom=zam symm=0\nO 0.0 0.0 0.1\nH 0.0 0.75 -0.5\nH 0.1 -0.8 -0.45\n\n"
WATER = "geom=zam\nO 0.0 0.0 0.1\nH 0.0 0.75 -0.5\nH 0.0 -0.75 -0.5\n\n"

# name: (first deck, second deck, files to damage, whether the result must
# not depend on them, extra files put beside the first deck)
BASES = {
    "opti_cart": (WATER_C1 + "basi=sto-3g\nopti coor=cart optc=1\nscf\nforc\njump\nstop\n",
                  WATER_C1 + "basi=sto-3g\nopti coor=cart\nscf\nforc\njump\nstop\n",
                  [".optchk", ".opt", ".hess", ".control", ".coord", ".sym", ".basis", ".mos"], True, {}),
    "opti_int": (WATER_C1 + "basi=sto-3g\nopti optc=1\nscf\nforc\njump\nstop\n",
                 WATER_C1 + "basi=sto-3g\nopti\nscf\nforc\njump\nstop\n",
                 [".optchk", ".opt", ".hess", ".control", ".mos"], True, {}),
    "opti_bare_geom": (WATER_C1 + "basi=sto-3g\nopti optc=1\nscf\nforc\njump\nstop\n",
                       "geom\nbasi=sto-3g\nopti\nscf\nforc\njump\nstop\n",
                       [".optchk", ".coord", ".sym", ".control"], True, {}),
    "numh": (WATER + "basi=sto-3g\nnumh fdst=0.005\nscf thre=8\nforc\nnumh fdst=0.005\nstop\n",
             WATER + "basi=sto-3g\nnumh fdst=0.005\nscf thre=8\nforc\njump\nfreq\nstop\n",
             [".hesschk", ".coord", ".control", ".mos"], False, {}),
    "freq": (WATER + "basi=sto-3g\nstop\n",
             "geom\nfreq\nstop\n",
             [".hess", ".deriv", ".coord", ".sym", ".control"], False,
             {".hess": "$hessian\nDimension      9\n" + "".join(
                 " ".join("0.5" if i == j else "0.01" for j in range(i + 1)) + "\n" for i in range(9)) + "$end\n",
              ".deriv": "$dipole derivatives\n" + "".join(
                  " " * 10 + "%20.10f%20.10f%20.10f\n" % (0.1 * k, -0.05 * k, 0.2) for k in range(9)) + "$end\n"}),
    "path": (WATER + "basi=sto-3g\nstop\n",
             WATER + "basi=sto-3g\npath iter=2\nscf\nforc\npath\njump\nstop\n",
             [".path", ".hess"], False,
             {".hess": "$hessian\nDimension      9\n" + "".join(
                 " ".join("-0.5" if i == j == 4 else ("0.5" if i == j else "0.0") for j in range(i + 1)) + "\n"
                 for i in range(9)) + "$end\n"}),
    "scan": (WATER_C1 + "basi=sto-3g\nscan stre 1 2 range 0.9 1.1 0.1\nscf\nstop\n",
             WATER_C1 + "basi=sto-3g\nscan stre 1 2 range 0.9 1.1 0.1\nscf\njump\nstop\n",
             [".scan", ".control"], False, {}),
}

# The path base needs its file from a first pass; the deck above only sets
# the molecule up: a middle run makes the path file.
MIDDLE = {"path": WATER + "basi=sto-3g\npath iter=2\nstop\n"}

INTS = [0x7FFFFFFF, -0x80000000, -1, 0, 1 << 30, 0xFFFF]
REALS = [float("nan"), float("inf"), -float("inf"), 1e300, -1e300, 0.0, 5e-324]
TEXT_VALUES = ["nan", "inf", "-2147483648", "2147483647", "1e300", "-1e300", "", "0", "-7", "x"]


def damage_binary(data, rng):
    data = bytearray(data)
    if not data:
        return bytes(data), "empty"
    kind = rng.choice(["flip", "int", "real", "cut", "zero", "dup"])
    # Counts, flags and scalars sit near the front: half the hits go there.
    at = rng.randrange(min(len(data), 400) if rng.random() < 0.5 else len(data))
    if kind == "flip":
        data[at] ^= 1 << rng.randrange(8)
    elif kind == "int":
        at = at - at % 4
        data[at:at + 4] = struct.pack("<i", rng.choice(INTS) if rng.random() < 0.9 else rng.randrange(-2**31, 2**31))
    elif kind == "real":
        at = at - at % 4
        data[at:at + 8] = struct.pack("<d", rng.choice(REALS))
    elif kind == "cut":
        data = data[:at]
    elif kind == "zero":
        data[at:at + 16] = bytes(min(16, len(data) - at))
    else:
        data = data[:at] + data[at:at + 64] + data[at:]
    return bytes(data), "%s@%d" % (kind, at)


NUMBER = re.compile(r"[-+]?\d+\.?\d*(?:[eEdD][-+]?\d+)?")


def damage_text(text, rng):
    lines = text.split("\n")
    kind = rng.choice(["number", "number", "number", "drop", "double", "cut"])
    if kind in ("drop", "double") and len(lines) > 1:
        k = rng.randrange(len(lines))
        if kind == "drop":
            del lines[k]
        else:
            lines.insert(k, lines[k])
        return "\n".join(lines), "%s line %d" % (kind, k + 1)
    if kind == "cut":
        at = rng.randrange(max(len(text), 1))
        return text[:at], "cut@%d" % at
    spots = [(i, m) for i, line in enumerate(lines) for m in NUMBER.finditer(line)]
    if not spots:
        return text + "\nnan\n", "appended"
    i, m = rng.choice(spots)
    value = rng.choice(TEXT_VALUES)
    lines[i] = lines[i][:m.start()] + value + lines[i][m.end():]
    return "\n".join(lines), "line %d: %r -> %r" % (i + 1, m.group(0), value)


def run(zam, directory, deck, timeout, env):
    with open(os.path.join(directory, "w.inp"), "w") as f:
        f.write(deck)
    try:
        p = subprocess.run([zam, "w.inp"], cwd=directory, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return None, (e.stderr or b"").decode(errors="replace")


def result_of(directory):
    """The numbers a good second run leaves: the final energy, the Hessian."""
    out = {}
    try:
        hess = open(os.path.join(directory, "w.hess")).read().split()
        out["hessian"] = [float(x.replace("D", "E")) for x in hess if NUMBER.fullmatch(x)]
    except (OSError, ValueError):
        pass
    try:
        control = open(os.path.join(directory, "w.control")).read()
        m = re.search(r"\$energy\s+(\S+)", control)
        if m:
            out["energy"] = float(m.group(1).replace("D", "E"))
    except (OSError, ValueError):
        pass
    return out


def report_text(directory):
    try:
        return open(os.path.join(directory, "w.out"), errors="replace").read()
    except OSError:
        return ""


def same_hessian(a, b):
    return a is not None and b is not None and len(a) == len(b) and all(
        abs(x - y) <= 1e-6 * max(1.0, abs(y)) for x, y in zip(a, b))


def classify(status, err, report, result, reference, result_fixed):
    if "AddressSanitizer" in err or "runtime error:" in err or "LeakSanitizer" in err:
        return "sanitizer"
    if status is None:
        return "hang"
    if status < 0:
        return "signal"
    if status != 0:
        if "ZAM Fatal Error:" in report or "***ERROR***" in report or "ERROR" in report[-3000:]:
            return "refused"
        return "silent"
    if result_fixed == "energy":
        e, r = result.get("energy"), reference.get("energy")
        if e is None or r is None or abs(e - r) > 1e-5:
            return "wrong"
    if result_fixed == "hessian" and not same_hessian(result.get("hessian"), reference.get("hessian")):
        return "wrong"
    return "accepted"


def scratch_env(work):
    env = {k: v for k, v in os.environ.items() if not k.startswith("OPENBLAS_")}
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    env.update({"ZAM_SCRDIR": scratch, "TMPDIR": scratch,
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0", "UBSAN_OPTIONS": "print_stacktrace=1"})
    env.pop("ZAM_ROOT", None)
    env.pop("ZAM_BASDIR", None)
    return env


def prepare(zam, work, name, timeout, env):
    first, second, files, fixed, extra = BASES[name]
    base = os.path.join(work, "base-" + name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    if extra and name in ("freq", "path"):
        run(zam, base, first, timeout, env)
        for ext, text in extra.items():
            with open(os.path.join(base, "w" + ext), "w") as f:
                f.write(text)
    else:
        for ext, text in extra.items():
            with open(os.path.join(base, "w" + ext), "w") as f:
                f.write(text)
        run(zam, base, first, timeout, env)
    if name in MIDDLE:
        run(zam, base, MIDDLE[name], timeout, env)
    ref = os.path.join(work, "ref-" + name)
    shutil.rmtree(ref, ignore_errors=True)
    shutil.copytree(base, ref)
    status, err = run(zam, ref, second, timeout, env)
    present = [ext for ext in files if os.path.exists(os.path.join(base, "w" + ext))]
    return base, result_of(ref), status, present


def one_case(args):
    zam, work, name, base, reference, ext, seed, timeout, env = args
    rng = random.Random(seed)
    directory = os.path.join(work, "case-%s-%d" % (name, seed))
    shutil.rmtree(directory, ignore_errors=True)
    shutil.copytree(base, directory)
    path = os.path.join(directory, "w" + ext)
    data = open(path, "rb").read()
    binary = ext in (".optchk", ".hesschk", ".path", ".scan") or b"\0" in data[:256]
    if binary:
        damaged, how = damage_binary(data, rng)
    else:
        text, how = damage_text(data.decode(errors="replace"), rng)
        damaged = text.encode()
    with open(path, "wb") as f:
        f.write(damaged)
    status, err = run(zam, directory, BASES[name][1], timeout, env)
    report = report_text(directory)
    # An optimization reaches its minimum whatever state it starts from; a
    # numerical Hessian resumed from its checkpoint is the Hessian itself.
    fixed = None
    if BASES[name][3]:
        fixed = "energy"
    elif name == "numh" and ext == ".hesschk":
        fixed = "hessian"
    outcome = classify(status, err, report, result_of(directory), reference, fixed)
    return outcome, name, ext, how, directory, err, status


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zam", required=True)
    ap.add_argument("--work", required=True, help="work directory (not shared, not /tmp)")
    ap.add_argument("--cases", type=int, default=100, help="damaged runs per base")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds per run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bases", default=",".join(b for b in BASES if b != "path"),
                    help="the path base needs a Hessian with one negative mode after projection; "
                         "its diagonal stand-in does not give one yet")
    a = ap.parse_args()
    zam = os.path.abspath(a.zam)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    env = scratch_env(work)
    counts = {}
    findings = os.path.join(work, "findings")
    os.makedirs(findings, exist_ok=True)
    kept = 0
    for name in a.bases.split(","):
        base, reference, status, present = prepare(zam, work, name, a.timeout, env)
        if status != 0 or not present:
            print("base %s: reference run ended %s, files %s - skipped" % (name, status, present), flush=True)
            continue
        rng = random.Random(a.seed * 7919 + hash(name) % 1000)
        jobs = [(zam, work, name, base, reference, rng.choice(present), a.seed * 100000 + k, a.timeout, env)
                for k in range(a.cases)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for outcome, bname, ext, how, directory, err, st in pool.map(one_case, jobs):
                counts[outcome] = counts.get(outcome, 0) + 1
                if outcome in ("refused", "accepted"):
                    shutil.rmtree(directory, ignore_errors=True)
                    continue
                kept += 1
                target = os.path.join(findings, "%s-%d" % (outcome, kept))
                shutil.rmtree(target, ignore_errors=True)
                shutil.move(directory, target)
                with open(os.path.join(target, "DAMAGE"), "w") as f:
                    f.write("%s %s %s status=%s\n%s\n" % (bname, ext, how, st, err[-4000:]))
                print("%-9s %-14s %-8s %s  -> %s" % (outcome, bname, ext, how, target), flush=True)
        print("base %s done: %s" % (name, counts), flush=True)
    print("TOTAL", " ".join("%s=%d" % kv for kv in sorted(counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
