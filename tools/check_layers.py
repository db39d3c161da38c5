#!/usr/bin/env python3
"""Checks that the folders' layers run one way.

Every folder is a layer (LAYERS, bottom first, read from tools/layers.txt). Code of a folder may use its own folder and the
folders of lower layers only: an #include of one of our headers, a custom-widget header in a .ui
file and a link in a CMake file must not point up, nor sideways to another folder of the same layer
(the pages never reach into each other). tests/<folder> stands where <folder> stands and may also use
the tests of lower layers; tests/support is the floor of the tests. Production code never uses tests.
The upgrade helper stands alone. bench/ is a client of everything and is not checked.

The pages, the widgets and the shell show, ask and call: no string literal of their C and C++ files
may hold a SQL statement (SELECT ... FROM, INSERT/REPLACE INTO, UPDATE ... SET, DELETE FROM, in any
letter case; literals that follow each other in one expression count as one text). Statements live
below them, in model/ and database/.

Usage: check_layers.py [ROOT]   (exit status 1 and one line per violation when the order is broken)
"""

import os
import re
import sys

LAYERS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.txt")


def read_layers(path=LAYERS_FILE):
    """(layers bottom first, each a tuple of folders; the folders that stand alone) from the layers file."""
    layers, alone = [], set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line.startswith("alone:"):
                alone.update(line[len("alone:"):].split())
            elif line:
                layers.append(tuple(line.split()))
    return layers, alone


# Bottom first; folders in one tuple share a layer and must not use each other.
LAYERS, ALONE = read_layers()
# Test folders that mirror no source folder, and the layer they stand on.
TEST_ONLY_FOLDERS = {"support": "base", "schema": "database"}
# The helper's tests compare it with its copy embedded in the program's resources.
ALONE_TESTS_STAND_ON = {"upgrade_helper": "resources"}
SKIPPED = {"bench", ".git", ".ci", "cmake"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")

RANK = {folder: rank for rank, group in enumerate(LAYERS) for folder in group}


class Unit:
    """Where a file or a target stands: a source folder, or tests/<folder>."""

    def __init__(self, folder, is_test):
        self.folder = folder
        self.is_test = is_test

    def __str__(self):
        return ("tests/" if self.is_test else "") + self.folder

    def rank(self):
        return RANK.get(TEST_ONLY_FOLDERS.get(self.folder, self.folder))


def unit_of(rel_path):
    parts = rel_path.replace(os.sep, "/").split("/")
    if parts[0] == "tests":
        return Unit(parts[1], True) if len(parts) > 2 else None
    return Unit(parts[0], False) if len(parts) > 1 else None


def may_use(user, used):
    """None when user may use used, otherwise why not."""
    if used.folder == user.folder and (user.is_test or not used.is_test):
        return None
    if used.is_test and not user.is_test:
        return "production code uses tests"
    if user.folder in ALONE or used.folder in ALONE:
        if user.folder == used.folder:
            return None
        if user.is_test and user.folder in ALONE and used.folder not in ALONE and not used.is_test:
            if RANK[used.folder] <= RANK[ALONE_TESTS_STAND_ON[user.folder]]:
                return None
        return "the upgrade helper stands alone"
    if user.rank() is None or used.rank() is None:
        return "folder %s has no layer" % (used if used.rank() is None else user)
    if used.rank() > user.rank():
        return "points up"
    if used.rank() == user.rank() and TEST_ONLY_FOLDERS.get(used.folder, used.folder) != TEST_ONLY_FOLDERS.get(
            user.folder, user.folder):
        return "points sideways"
    return None


def walk(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        top = rel_dir.split(os.sep)[0]
        if top in SKIPPED or top.startswith("build") or top.startswith("."):
            if rel_dir != ".":
                dirnames[:] = []
                continue
        dirnames[:] = [d for d in dirnames
                       if not (rel_dir == "." and (d in SKIPPED or d.startswith("build") or d.startswith(".")))]
        for name in filenames:
            yield os.path.join(rel_dir, name) if rel_dir != "." else name


def ui_headers(root, files):
    """ui_<form>.h -> the folder of <form>.ui (the generated header stands where its form does)."""
    return {"ui_" + os.path.basename(f)[:-3] + ".h": unit_of(f) for f in files if f.endswith(".ui")}


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
UI_HEADER = re.compile(r"<header>([^<]+)</header>")


def check_includes(root, files, violations):
    forms = ui_headers(root, files)
    for rel in files:
        user = unit_of(rel)
        if user is None:
            continue
        if rel.endswith(SOURCE_SUFFIXES):
            pattern = INCLUDE
        elif rel.endswith(".ui"):
            pattern = UI_HEADER
        else:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in pattern.finditer(text):
            header = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            if "/" in header:
                used = unit_of(header)
                if used is None or not os.path.exists(os.path.join(root, header)):
                    continue  # a system header written with quotes, or a generated one
            elif header in forms:
                used = forms[header]
            else:
                continue  # beside the file itself
            why = may_use(user, used)
            if why:
                violations.append("%s:%d: includes %s: %s" % (rel, line, header, why))


COMMAND = re.compile(r"\b(add_library|add_executable|tk_add_qtest|target_link_libraries)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)",
                     re.S)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT", "EXCLUDE_FROM_ALL", "DATABASE",
            "SOURCES", "LIBS", "WIN32"}


def cmake_commands(root, files):
    for rel in files:
        if os.path.basename(rel) != "CMakeLists.txt" and not rel.endswith(".cmake"):
            continue
        unit = unit_of(rel)
        if unit is None:
            continue
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for match in COMMAND.finditer(text):
            args = match.group(2).split()
            if args and not args[0].startswith("$"):
                yield rel, unit, match.group(1), args


def check_links(root, files, violations):
    targets = {}
    commands = list(cmake_commands(root, files))
    for rel, unit, command, args in commands:
        if command in ("add_library", "add_executable", "tk_add_qtest"):
            targets[args[0]] = unit
    for rel, unit, command, args in commands:
        if command == "target_link_libraries":
            user, libraries = targets.get(args[0]), args[1:]
        elif command == "tk_add_qtest" and "LIBS" in args:
            user, libraries = unit, args[args.index("LIBS") + 1:]
            libraries = libraries[:libraries.index("DATABASE")] if "DATABASE" in libraries else libraries
        else:
            continue
        if user is None:
            continue
        for library in libraries:
            used = targets.get(library)
            if library in KEYWORDS or used is None:
                continue  # Qt, the system, a keyword
            why = may_use(user, used)
            if why:
                violations.append("%s: %s links %s (%s): %s" % (rel, args[0], library, used, why))


# Folders whose code holds no SQL of its own.
NO_SQL_FOLDERS = {"catalogue", "process_sheet", "statistics", "rewound", "distribution", "shell", "widgets"}
SQL_STATEMENT = re.compile(
    r"\b(?:SELECT\b.*?\bFROM|(?:INSERT|REPLACE)(?:\s+IGNORE)?\s+INTO|UPDATE\b.*?\bSET|DELETE\s+FROM)\b",
    re.I | re.S)
# What may stand between two literals of one text: blanks, commas, braces, parentheses, +, and the
# Qt and C++ wrappers and suffixes of string literals.
LITERAL_GAP = re.compile(r"^(?:\s|[,(){}+]|QStringLiteral|QLatin1String(?:View)?|QString(?:::fromUtf8)?|"
                         r"QStringView|QByteArray(?:Literal)?|_s\b|_L1\b|_ba\b)*$")


def string_literals(text):
    """(line, contents, end offset, start offset) of every string literal, comments and characters skipped."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            raw = re.search(r'(?:^|[^A-Za-z0-9_])(?:u8|u|U|L)?R$', text[max(0, i - 3):i])
            start = i
            if raw:
                m = re.compile(r'"([^()\\ ]{0,16})\(').match(text, i)
                if m:
                    end = text.find(")" + m.group(1) + '"', m.end())
                    end = n if end < 0 else end
                    out.append((text.count("\n", 0, start) + 1, text[m.end():end], end + len(m.group(1)) + 2, start))
                    i = end + len(m.group(1)) + 2
                    continue
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append((text.count("\n", 0, start) + 1, text[i + 1:j], j + 1, start))
            i = j + 1
        else:
            i += 1
    return out


def joined_literals(text):
    """(line, text) of each run of literals that make one text (adjacent, in a list, or added)."""
    runs = []
    for line, contents, end, start in string_literals(text):
        if runs and LITERAL_GAP.match(text[runs[-1][2]:start]):
            runs[-1] = (runs[-1][0], runs[-1][1] + " " + contents, end)
        else:
            runs.append((line, contents, end))
    return [(line, contents) for line, contents, _ in runs]


def check_sql(root, files, violations):
    for rel in files:
        unit = unit_of(rel)
        if unit is None or unit.is_test or unit.folder not in NO_SQL_FOLDERS or not rel.endswith(SOURCE_SUFFIXES):
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = [(line, m.group(0)) for line, contents in joined_literals(text)
                 for m in [SQL_STATEMENT.search(contents)] if m]
        for line, statement in found:
            violations.append("%s:%d: SQL in %s/ (%s): statements belong to model/ or database/"
                              % (rel, line, unit.folder, " ".join(statement.split())[:60]))


def readme_order_errors(text, layers=None, alone=None):
    """Why the README's Layout, which names the folders as `folder/` bottom first, disagrees with the layers."""
    layers, alone = (LAYERS, ALONE) if layers is None else (layers, alone)
    rank = {folder: -1 for folder in alone}
    rank.update({folder: r for r, group in enumerate(layers) for folder in group})
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        return ["README.md has no Layout section"]
    named = []
    for folder in re.findall(r"`([a-z_]+)/`", section.group(1)):
        if folder in rank and folder not in named:
            named.append(folder)
    errors = ["README.md's Layout does not name %s/" % f for f in sorted(set(rank) - set(named))]
    for before, after in zip(named, named[1:]):
        if rank[after] < rank[before]:
            errors.append("README.md's Layout names %s/ after %s/, which stands above it" % (after, before))
    return errors


def check(root):
    files = sorted(walk(root))
    violations = []
    check_includes(root, files, violations)
    check_links(root, files, violations)
    check_sql(root, files, violations)
    return violations


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    violations = check(root)
    readme = os.path.join(root, "README.md")
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as f:
            violations += readme_order_errors(f.read())
    for line in violations:
        print(line)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
