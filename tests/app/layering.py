#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header from a folder its
layer may not use. Each folder lists the folders below it that it may include;
a folder not in the table fails too, so a new subsystem states its place.
It also fails when the program reads a setting meant for tests only
(FENNOWICK_…_FOR_TESTS): only the test harness under tools/ may."""
import pathlib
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
    "parquet": {"app", "columnar", "http", "viewer"},
    "convert": {"app", "columnar", "http", "viewer", "parquet"},
    "sql": {"app", "columnar", "http", "viewer", "parquet"},
    "s3": {"app", "http"},
    "notes": {"app"},
    "ai": {"app", "http"},
    "nettools": {"app", "http"},
    "apiclient": {"app", "http", "s3"},
    "disk_usage": {"app"},
    "vault": {"app", "sqlite", "appdb"},
    "mcp": {"app", "sqlite", "appdb", "http", "disk_usage", "nettools", "notes", "s3", "sql", "vault"},
    "webui": {"app"},
    # Start-up composes every subsystem; the shell sits on top of it.
    "startup": "*",
    "platform": {"app", "webui", "startup"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)
TEST_ONLY_SETTING = re.compile(r'"(FENNOWICK_[A-Z0-9_]*_FOR_TESTS)"')


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    problems = []
    for folder in folders:
        if folder not in ALLOWED:
            problems.append(f"src/{folder} has no place in the layer table of tests/app/layering.py")
            continue
        allowed = ALLOWED[folder]
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h", ".cc", ".inc"}:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in (folder, "base") or target not in folders or allowed == "*" or target in allowed:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{path.relative_to(src.parent)}:{line}: src/{folder} may not include src/{target}")
            for match in TEST_ONLY_SETTING.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{path.relative_to(src.parent)}:{line}: the program may not read {match.group(1)}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(folders)} folders keep to their layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
