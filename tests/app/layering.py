#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header from a folder its
layer may not use. Each folder lists the folders below it that it may include;
a folder not in the table fails too, so a new subsystem states its place, and
the table itself fails when two folders may include each other, directly or
round a circle. An include is judged by the file it names, whichever way it
is written: in quotes or angle brackets, from src/ or from the including
file's own folder, with . and .. resolved.
It also fails when the program reads a setting meant for tests only
(FENNOWICK_…_FOR_TESTS): only the test harness under tools/ may."""
import pathlib
import posixpath
import re
import sys

# folder -> folders it may include (besides itself). Lower layers first.
# src/base sits under everything: every folder may include it, and it
# includes no other folder.
ALLOWED = {
    "base": set(),
    "app": set(),
    "sqlite": {"app"},
    "columnar": {"app"},
    "http": {"app"},
    "viewer": {"app", "http"},
    "appdb": {"app", "sqlite"},
    "csv": {"app", "http", "viewer"},
    "jsonl": {"app", "http", "viewer"},
    "jsonlarge": {"app", "http", "viewer", "jsonl"},
    "parquet": {"app", "columnar"},
    "parquet_viewer": {"app", "columnar", "http", "viewer", "parquet"},
    "convert": {"app", "columnar", "http", "viewer", "parquet"},
    "sql": {"app", "columnar", "http", "viewer", "parquet", "parquet_viewer"},
    "s3": {"app", "http"},
    "notes": {"app"},
    "ai": {"app", "http"},
    "nettools": {"app", "http"},
    "apiclient": {"app", "http", "s3"},
    "disk_usage": {"app"},
    "vault": {"app", "sqlite", "appdb"},
    "mcp": {"app", "sqlite", "appdb", "http", "disk_usage", "nettools", "notes", "s3", "sql", "vault"},
    "webui": {"app"},
    "platform": {"app", "http", "webui", "startup"},
}
# Start-up composes every subsystem; only the shell sits on top of it.
ALLOWED["startup"] = set(ALLOWED) - {"platform"}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
TEST_ONLY_SETTING = re.compile(r'"(FENNOWICK_[A-Z0-9_]*_FOR_TESTS)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}


def table_cycles(table):
    """Each circle of folders that the table lets include one another, as a
    list that starts and ends with the same folder."""
    cycles = []
    state = {}  # folder -> "open" while on the path, "done" after
    path = []

    def visit(folder):
        state[folder] = "open"
        path.append(folder)
        for below in sorted(table.get(folder, ())):
            if below == folder:
                continue
            if state.get(below) == "open":
                cycles.append(path[path.index(below):] + [below])
            elif below not in state:
                visit(below)
        path.pop()
        state[folder] = "done"

    for folder in sorted(table):
        if folder not in state:
            visit(folder)
    return cycles


def included_folder(src, path, quoted, name, folders):
    """The src/ folder of the header an include names, "" for one outside
    src/, or None for a header of no src/ folder (a library's, a generated
    one). Quotes look beside the including file first, as the compiler does."""
    candidates = []
    if quoted:
        candidates.append(posixpath.normpath(posixpath.join(path.parent.relative_to(src).as_posix(), name)))
    candidates.append(posixpath.normpath(name))
    for candidate in candidates:
        if (src / candidate).is_file():
            break
    else:
        # No such file: judge it by what it names; a name written relative to
        # its own folder counts from there.
        relative = quoted and (name.startswith("./") or name.startswith("../"))
        candidate = candidates[0] if relative else candidates[-1]
    if candidate == ".." or candidate.startswith("../"):
        return ""
    first, _, rest = candidate.partition("/")
    if not rest:
        return None
    return first if first in folders else None


def problems_in(src, table):
    src = pathlib.Path(src)
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    problems = []
    for cycle in table_cycles(table):
        problems.append("the layer table of tests/app/layering.py lets " + " → ".join(f"src/{f}" for f in cycle) +
                        " include each other")
    for folder in folders:
        if folder not in table:
            problems.append(f"src/{folder} has no place in the layer table of tests/app/layering.py")
            continue
        allowed = table[folder]
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                quoted = match.group(1) is not None
                name = match.group(1) if quoted else match.group(2)
                target = included_folder(src, path, quoted, name.strip(), folders)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(src.parent)}:{line}"
                if target == "":
                    problems.append(f"{where}: src/{folder} may not include {name}, which is outside src/")
                elif target is not None and target not in (folder, "base") and target not in allowed:
                    problems.append(f"{where}: src/{folder} may not include src/{target}")
            for match in TEST_ONLY_SETTING.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{path.relative_to(src.parent)}:{line}: the program may not read {match.group(1)}")
    return folders, problems


def main() -> int:
    folders, problems = problems_in(sys.argv[1] if len(sys.argv) > 1 else "src", ALLOWED)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(folders)} folders keep to their layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
