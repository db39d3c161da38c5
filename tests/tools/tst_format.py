#!/usr/bin/env python3
"""Every C and C++ file of the tree is formatted as .clang-format says (includes grouped by layer).

Run by CTest; by hand: python3 tests/tools/tst_format.py [--fix]. --fix rewrites the files in place.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIP_DIRS = {".git", ".demo"}


def sources():
    for folder, dirs, files in os.walk(ROOT):
        # Build folders (build, build-tests, build-demo-new, ...) and hidden ones hold generated code.
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(("build", ".")))
        for name in sorted(files):
            if name.endswith((".c", ".cpp", ".h")):
                yield os.path.join(folder, name)


def main():
    fix = "--fix" in sys.argv[1:]
    files = list(sources())
    if not files:
        print("no sources found under", ROOT)
        return 1
    args = ["clang-format", "--style=file"] + (["-i"] if fix else ["--dry-run", "--Werror"])
    bad = []
    for start in range(0, len(files), 100):
        batch = files[start:start + 100]
        run = subprocess.run(args + batch, cwd=ROOT, capture_output=True, text=True)
        if run.returncode != 0:
            for line in run.stderr.splitlines():
                if ": error:" in line:
                    bad.append(os.path.relpath(line.split(":", 1)[0], ROOT))
            if not bad:
                print(run.stderr)
                return 1
    if bad:
        print("not formatted as .clang-format says (python3 tests/tools/tst_format.py --fix):")
        for name in sorted(set(bad)):
            print("  " + name)
        return 1
    print(f"{len(files)} files formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
