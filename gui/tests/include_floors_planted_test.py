#!/usr/bin/env python3
"""The floor check against small planted trees: a clean one passes, and each
planted fault is named with its file, line and rule."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from include_floors_test import FLOORS, check  # noqa: E402


def clean_chain():
    """One header per floor, each including the floor just below it."""
    files = {}
    for floor, below in zip(FLOORS, FLOORS[1:] + (None,)):
        include = f'"{below}/{below}_part.h"' if below else '"shelvix.h"'
        files[f"{floor}/{floor}_part.h"] = f"#pragma once\n#include {include}\n"
    return files


# (name, files planted over the clean chain, floors removed, the expected problems)
CASES = [
    ("downward, same-folder, system, relative and commented-out includes pass", {
        "library/window.cpp": '#include "library/library_part.h"\n#include "core/core_part.h"\n'
                              '#include <sys/stat.h>\n#include <QtCore/QString>\n',
        "store/pipeline.cpp": '#include "../settings/settings_part.h"\n',
        "core/calls.cpp": '// #include "library/library_part.h"\n#include "shelvix.h"\n',
        "core/notes.txt": '#include "library/library_part.h"\n',
    }, [], []),
    ("an upward include that closes a circle", {
        "diagnostics/error_log.cpp": '#include "diagnostics/diagnostics_part.h"\n\n'
                                     '#include "settings/settings_part.h"\n',
    }, [], [
        'gui/diagnostics/error_log.cpp:3: diagnostics includes "settings/settings_part.h", '
        "a floor above it (diagnostics may include only app, core)",
        "include circle between folders: diagnostics → settings → diagnostics\n"
        "  gui/diagnostics/error_log.cpp:3: diagnostics includes settings\n"
        "  gui/settings/settings_part.h:2: settings includes diagnostics",
    ]),
    ("core reaching up through angle brackets", {
        "core/calls.cpp": '#include "core/core_part.h"\n  #  include <app/app_part.h>\n',
    }, [], [
        'gui/core/calls.cpp:2: core includes "app/app_part.h", a floor above it '
        "(core may include none of the other folders)",
        "include circle between folders: core → app → core\n"
        "  gui/core/calls.cpp:2: core includes app\n"
        "  gui/app/app_part.h:2: app includes core",
    ]),
    ("relative paths that climb a floor", {
        "reader/sneak.h": '#include "core/../library/library_part.h"\n',
        "app/paths.cpp": '#include "../store/store_part.h"\n',
    }, [], [
        'gui/reader/sneak.h:1: reader includes "core/../library/library_part.h", '
        "a floor above it (reader may include only store, settings, diagnostics, app, core)",
        'gui/app/paths.cpp:1: app includes "../store/store_part.h", a floor above it '
        "(app may include only core)",
        "include circle between folders: reader → library → reader\n"
        "  gui/reader/sneak.h:1: reader includes library\n"
        "  gui/library/library_part.h:2: library includes reader",
        "include circle between folders: app → store → settings → diagnostics → app\n"
        "  gui/app/paths.cpp:1: app includes store\n"
        "  gui/store/store_part.h:2: store includes settings\n"
        "  gui/settings/settings_part.h:2: settings includes diagnostics\n"
        "  gui/diagnostics/diagnostics_part.h:2: diagnostics includes app",
    ]),
    ("the program including the tests' helpers", {
        "tests/support/helper.h": "#pragma once\n",
        "store/pipeline.cpp": '#include "store/store_part.h"\n#include "tests/support/helper.h"\n',
    }, [], [
        'gui/store/pipeline.cpp:2: store includes "tests/support/helper.h", '
        "which is outside the program's floors",
    ]),
    ("a floor's folder gone", {}, ["reader"], ["gui/reader: the floor's folder is missing"]),
]


class PlantedTrees(unittest.TestCase):
    def test_cases(self):
        for name, planted, removed, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as temp:
                root = Path(temp) / "gui"
                for path, text in {**clean_chain(), **planted}.items():
                    (root / path).parent.mkdir(parents=True, exist_ok=True)
                    (root / path).write_text(text, encoding="utf-8")
                for floor in removed:
                    shutil.rmtree(root / floor)
                self.assertEqual(check(root), expected)


if __name__ == "__main__":
    unittest.main()
