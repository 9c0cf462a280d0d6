#!/usr/bin/env python3
"""The GUI's floors: each folder of the program includes only itself and the
folders below it,

    library → reader → store → settings → diagnostics → app → core

so core includes none of the others. Reads every .h and .cpp of these folders
and fails naming each file and line that includes upward or outside the
floors, and each circle of includes between folders.

Usage: include_floors_test.py <the gui source folder>
"""

import posixpath
import re
import sys
from pathlib import Path

FLOORS = ("library", "reader", "store", "settings", "diagnostics", "app", "core")
ORDER = " → ".join(FLOORS)

# Both spellings reach the gui folders: the folder is on the include path.
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def folder_includes(root):
    """(place, including floor, include as written, included folder) for each
    include that names a folder of the gui."""
    for floor in FLOORS:
        for path in sorted((root / floor).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            here = path.parent.relative_to(root).as_posix()
            lines = path.read_text(encoding="utf-8").splitlines()
            for number, text in enumerate(lines, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                written = match.group(1)
                # "../x/y.h" and "store/../x/y.h" land in x all the same.
                target = posixpath.normpath(
                    posixpath.join(here, written) if written.startswith(".") else written)
                folder = target.split("/", 1)[0]
                if "/" in target and (root / folder).is_dir():
                    place = f"{path.relative_to(root.parent).as_posix()}:{number}"
                    yield place, floor, written, folder


def shortest_path(edges, start, goal):
    """The folders from start to goal along includes, fewest steps; None when
    goal cannot be reached."""
    paths = {start: [start]}
    todo = [start]
    while todo:
        source = todo.pop(0)
        for target in sorted((t for (s, t) in edges if s == source), key=FLOORS.index):
            if target not in paths:
                paths[target] = paths[source] + [target]
                todo.append(target)
    return paths.get(goal)


def circles(edges):
    """One shortest circle of folders for each upward include that closes
    one, as the list of folders from the includer back to it."""
    found = []
    for (source, target) in edges:
        if FLOORS.index(target) > FLOORS.index(source):
            continue
        back = shortest_path(edges, target, source)
        if back is None:
            continue
        circle = [source] + back
        # The same circle read from another of its folders.
        turns = {tuple(circle[i:-1] + circle[:i]) for i in range(len(circle) - 1)}
        if not any(tuple(c[:-1]) in turns for c in found):
            found.append(circle)
    return found


def allowed(floor):
    below = FLOORS[FLOORS.index(floor) + 1:]
    if not below:
        return f"{floor} may include none of the other folders"
    return f"{floor} may include only " + ", ".join(below)


def check(root):
    """Every broken rule, one text each; none when all is well."""
    problems = [f"{root.name}/{floor}: the floor's folder is missing"
                for floor in FLOORS if not (root / floor).is_dir()]
    edges = {}  # (including floor, included floor) -> its first place
    for place, floor, written, folder in folder_includes(root):
        if folder not in FLOORS:
            problems.append(f'{place}: {floor} includes "{written}", '
                            f"which is outside the program's floors")
        elif folder != floor:
            edges.setdefault((floor, folder), place)
            if FLOORS.index(folder) < FLOORS.index(floor):
                problems.append(f'{place}: {floor} includes "{written}", a floor above it '
                                f"({allowed(floor)})")
    for circle in circles(edges):
        steps = zip(circle, circle[1:])
        problems.append("include circle between folders: " + " → ".join(circle) + "".join(
            f"\n  {edges[step]}: {step[0]} includes {step[1]}" for step in steps))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(Path(sys.argv[1]).resolve())
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} broken floor rule(s); the floors, top to bottom: {ORDER}")
        return 1
    print(f"every include stands on its floor ({ORDER})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
