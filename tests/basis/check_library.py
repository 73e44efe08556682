#!/usr/bin/env python3
"""Runs tools/ecp_library.py into a folder of the build tree and compares
what it writes with the committed library files, byte for byte: every file
of BASDIR/, and the small libraries of the end-to-end tests
(tests/driver/data/edge_basis). The committed files are the program's data,
so a change of the generator or of psi4-data that would alter a number shows
here.

  check_library.py <repository> <output folder>

Exits 77 (a skipped test) when psi4-data's basis files are not installed."""
import filecmp
import os
import shutil
import subprocess
import sys

# Folder of committed files, element list (None: all), sets.
LIBRARIES = [
    ("BASDIR", None, None),
    (os.path.join("tests", "driver", "data", "edge_basis"), "b,h,c,n,cl,br,i",
     ["cc-pvdz", "def2-tzvppd", "aug-cc-pvdz"]),
]


def main():
    root, out = sys.argv[1], sys.argv[2]
    tool = os.path.join(root, "tools", "ecp_library.py")
    sys.path.insert(0, os.path.dirname(tool))
    import ecp_library

    if not os.path.isdir(ecp_library.PSI4):
        print(f"no {ecp_library.PSI4}: psi4-data is not installed")
        return 77
    failures = []
    for folder, elements, sets in LIBRARIES:
        target = os.path.join(out, os.path.basename(folder))
        shutil.rmtree(target, ignore_errors=True)
        args = [sys.executable, tool, target] + ([elements] + sets if elements else [])
        subprocess.run(args, check=True)
        committed = os.path.join(root, folder)
        written = sorted(os.listdir(target))
        kept = sorted(f for f in os.listdir(committed) if f.endswith(".bas") or f == ecp_library.MANIFEST)
        for name in sorted(set(written) | set(kept)):
            if name not in written:
                failures.append(f"{folder}/{name}: committed, but the tool writes no such file")
            elif name not in kept:
                failures.append(f"{folder}/{name}: written by the tool, but not committed")
            elif not filecmp.cmp(os.path.join(target, name), os.path.join(committed, name), shallow=False):
                failures.append(f"{folder}/{name}: differs from what the tool writes ({target}/{name})")
        print(f"{folder}: {len(kept)} files compared")
    for failure in failures:
        print(failure)
    if not failures:
        shutil.rmtree(out, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
