#!/usr/bin/env python3
"""The logic folders' includes point downwards only.

Reads the #include "..." lines of every source file of the given library
folders, except the window folders (gui/ folders, views/ and shell/), makes
the graph of which top folder includes which (a sub-folder such as
overlaytool/import counts as its top folder), and fails naming each cycle and
each include of automation/ by geostationary/.

Usage: FolderIncludes.py <source root> <library folder>...
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Folders that may include any other: the dialogs, the views and the shell.
WINDOW_FOLDERS = ("views", "shell")
# Includes a folder must not make even without a cycle.
FORBIDDEN = {("geostationary", "automation")}


def is_window_folder(folder):
    parts = folder.split("/")
    return "gui" in parts or parts[0] in WINDOW_FOLDERS


def subsystem(folder):
    # A sub-folder (overlaytool/import) is part of its subsystem's room.
    return folder.split("/")[0]


def folder_edges(root, folders):
    """{subsystem folder: {included subsystem folder: first file that includes it}}"""
    known = set(folders)
    edges = {}
    for folder in sorted(known):
        if is_window_folder(folder):
            continue
        path = os.path.join(root, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                continue
            file = os.path.join(folder, name)
            with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.dirname(m.group(1))
                    if target in known and subsystem(target) != subsystem(folder):
                        edges.setdefault(subsystem(folder), {}).setdefault(subsystem(target), file)
    return edges


def find_cycles(edges):
    """One cycle through each back edge of a depth-first walk, as folder lists."""
    cycles = []
    state = {}  # 1 on the walk's path, 2 done
    path = []

    def walk(node):
        state[node] = 1
        path.append(node)
        for target in sorted(edges.get(node, {})):
            if state.get(target) == 1:
                cycles.append(path[path.index(target):] + [target])
            elif target not in state:
                walk(target)
        path.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            walk(node)
    return cycles


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    root, folders = argv[1], argv[2:]
    edges = folder_edges(root, folders)
    faults = []
    for cycle in find_cycles(edges):
        steps = [f"  {a} -> {b} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:])]
        faults.append("the folders form a cycle: " + " -> ".join(cycle) + "\n" + "\n".join(steps))
    for folder, targets in sorted(edges.items()):
        for target, file in sorted(targets.items()):
            if (folder, target) in FORBIDDEN:
                faults.append(f"{folder}/ includes {target}/ ({file})")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(edges)} folders, {sum(len(t) for t in edges.values())} folder includes, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
