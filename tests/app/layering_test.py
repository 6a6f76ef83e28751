#!/usr/bin/env python3
"""The include-layering check over small planted source trees: every way of
writing an include that runs up a layer is caught, the allowed ones pass, and
a layer table that lets folders include each other fails."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import layering  # noqa: E402

TABLE = {"base": set(), "app": set(), "notes": {"app"}, "mcp": {"app", "notes"}}


def plant(root, includes_of):
    """src/ with a header in each folder of TABLE, and a source file in
    notes/ (below a subfolder too) that holds the given include lines."""
    src = pathlib.Path(root) / "src"
    for folder in TABLE:
        (src / folder).mkdir(parents=True)
        (src / folder / f"{folder}.hpp").write_text("#pragma once\n")
    (src / "notes" / "deep").mkdir()
    (src / "notes" / "deep" / "inner.hpp").write_text("#pragma once\n")
    (pathlib.Path(root) / "outside.hpp").write_text("#pragma once\n")
    for relative, lines in includes_of.items():
        (src / relative).write_text("\n".join(lines) + "\n")
    return src


class IncludeForms(unittest.TestCase):
    def problems(self, includes_of, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            return layering.problems_in(plant(root, includes_of), table)[1]

    def test_includes_up_a_layer_fail_however_written(self):
        cases = [
            ("notes/n.cpp", '#include <mcp/mcp.hpp>', "src/notes may not include src/mcp"),
            ("notes/n.cpp", '#  include<mcp/mcp.hpp>', "src/notes may not include src/mcp"),
            ("notes/n.cpp", '#include "../mcp/mcp.hpp"', "src/notes may not include src/mcp"),
            ("notes/n.cpp", '#include "./../mcp/mcp.hpp"', "src/notes may not include src/mcp"),
            ("notes/n.cpp", '#include "app/../mcp/mcp.hpp"', "src/notes may not include src/mcp"),
            ("notes/deep/d.cpp", '#include "../../mcp/mcp.hpp"', "src/notes may not include src/mcp"),
            ("notes/n.cpp", '#include "../mcp/missing.hpp"', "src/notes may not include src/mcp"),
            ("base/b.hpp", '#include <app/app.hpp>', "src/base may not include src/app"),
            ("base/b.hpp", '#include "../app/app.hpp"', "src/base may not include src/app"),
            ("notes/n.cpp", '#include "../../outside.hpp"', "which is outside src/"),
        ]
        for relative, line, expected in cases:
            with self.subTest(line=line, file=relative):
                problems = self.problems({relative: [line]})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f"src/{relative}:1: ", problems[0])
                self.assertIn(expected, problems[0])

    def test_allowed_includes_pass(self):
        lines = [
            '#include "app/app.hpp"',
            '#include <app/app.hpp>',
            '#include "../app/app.hpp"',
            '#include "notes.hpp"',
            '#include "deep/inner.hpp"',
            '#include "notes/deep/inner.hpp"',
            '#include "base/base.hpp"',
            '#include "../base/base.hpp"',
            '#include <sys/types.h>',
            '#include <nlohmann/json.hpp>',
            '#include "generated_js.hpp"',
        ]
        self.assertEqual(self.problems({"notes/n.cpp": lines, "notes/deep/d.cpp": ['#include "../notes.hpp"']}), [])


class Table(unittest.TestCase):
    def test_folders_that_may_include_each_other_fail(self):
        cases = [
            ({"startup": {"platform", "app"}, "platform": {"startup"}, "app": set()},
             [["platform", "startup", "platform"]]),
            ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, [["a", "b", "c", "a"]]),
            ({"a": {"b", "a"}, "b": set()}, []),  # a folder includes itself freely
            (TABLE, []),
            (layering.ALLOWED, []),
        ]
        for table, cycles in cases:
            with self.subTest(table=sorted(table)):
                self.assertEqual(layering.table_cycles(table), cycles)

    def test_a_circle_in_the_table_fails_the_check(self):
        table = dict(TABLE, app={"notes"})
        with tempfile.TemporaryDirectory() as root:
            problems = layering.problems_in(plant(root, {}), table)[1]
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("src/app → src/notes → src/app include each other", problems[0])


if __name__ == "__main__":
    unittest.main()
