#!/usr/bin/env python3
"""Every C and C++ file of the tree is formatted as .clang-format says (includes grouped by layer),
and .clang-format's include blocks keep the layers' order of tools/layers.txt.

Run by CTest; by hand: python3 tests/tools/tst_format.py [--fix]. --fix rewrites the files in place.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIP_DIRS = {".git", ".demo"}
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_layers  # noqa: E402


def include_blocks(text):
    """(regex, priority) of each IncludeCategories entry of a .clang-format text, in order."""
    return [(m.group(1), int(m.group(2)))
            for m in re.finditer(r"-\s*Regex:\s*'([^']*)'\s*\n\s*Priority:\s*(\d+)", text)]


def block_order_errors(text, layers):
    """Why the include blocks disagree with the layers (highest layer first, one layer never split)."""
    blocks = include_blocks(text)
    priority = {}
    errors = []
    for rank, group in enumerate(layers):
        for folder in group:
            # clang-format takes the first entry whose expression matches; it must name the folder.
            match = next(((rx, p) for rx, p in blocks if re.search(rx, '"%s/x.h"' % folder)), None)
            if match is None or folder not in match[0]:
                errors.append("no include block of its own names %s/" % folder)
                continue
            priority[folder] = (rank, match[1])
    for a, (rank_a, p_a) in priority.items():
        for b, (rank_b, p_b) in priority.items():
            if rank_a == rank_b and p_a != p_b:
                errors.append("%s/ and %s/ share a layer but not an include block" % (a, b))
            elif rank_a > rank_b and p_a > p_b:
                errors.append("%s/ stands above %s/ but its include block comes after" % (a, b))
    return errors


def sources():
    for folder, dirs, files in os.walk(ROOT):
        # Build folders (build, build-tests, build-demo-new, ...) and hidden ones hold generated code.
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(("build", ".")))
        for name in sorted(files):
            if name.endswith((".c", ".cpp", ".h")):
                yield os.path.join(folder, name)


def main():
    with open(os.path.join(ROOT, ".clang-format"), encoding="utf-8") as f:
        errors = block_order_errors(f.read(), check_layers.LAYERS)
    if errors:
        print(".clang-format's include blocks disagree with tools/layers.txt:")
        for line in sorted(set(errors)):
            print("  " + line)
        return 1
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
