#!/usr/bin/env python3
"""Reads every #include "..." of src/ and checks the module layers (docs/architecture.md).

A module is a folder of src/ (the files directly in src/ are the start-up). A module includes
only modules at its own layer or below, the module graph has no cycle, and platform-specific
code is included by portable code only from the start-up.

check_layering.py SRC_DIR            checks the tree, prints the module graph, fails on a fault
check_layering.py --self-test        checks the checker against small planted trees
"""
import re
import sys
import tempfile
from pathlib import Path

LAYERS = {
    "common": 1,
    "runtime": 2,
    "platform": 3,
    "app": 3,
    "store": 4,
    "settings": 4,
    "secrets": 4,
    "history": 4,
    "app_config": 4,
    "logging": 4,
    "audio": 5,
    "hotkey": 5,
    "transcription": 5,
    "notifications": 5,
    "paste": 5,
    "http": 5,
    "state": 6,
    "state_machine": 6,
    "tray": 7,
    "update": 7,
    "windows": 7,
    "publication": 7,
    "commands": 8,
    "shell": 9,
    "startup": 10,
}
PLATFORM_SPECIFIC = {"platform/linux", "platform/windows", "shell/gtk", "shell/win32"}

# Edges (module, module) of the tree that break the rules; none are left, and none may come.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c"}


def module_of(relative):
    parts = Path(relative).parts
    if len(parts) == 1:
        return "startup"
    two = "/".join(parts[:2])
    if len(parts) > 2 and two in PLATFORM_SPECIFIC:
        return two
    return parts[0]


def layer_of(module):
    # Platform-specific code sits at its parent's layer.
    return LAYERS.get(module.split("/")[0])


def read_graph(src):
    """{(from, to): first file that makes the edge}, over every source file of src."""
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        source = module_of(relative)
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            if not (src / included).exists():
                continue  # generated or third-party headers
            target = module_of(included)
            if target != source:
                edges.setdefault((source, target), relative)
    return edges


def find_cycle(edges):
    graph = {}
    for source, target in edges:
        graph.setdefault(source, set()).add(target)
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def faults(edges, allowed=frozenset()):
    found = []
    for (source, target), file in sorted(edges.items()):
        if (source, target) in allowed:
            continue
        for module in (source, target):
            if layer_of(module) is None:
                found.append(f"{file}: module {module} has no layer in check_layering.py")
        if source == "startup" or source in PLATFORM_SPECIFIC:
            continue
        if target in PLATFORM_SPECIFIC:
            found.append(f"{file}: portable code includes platform-specific {target}")
        elif (layer_of(source) or 0) < (layer_of(target) or 0):
            found.append(f"{file}: {source} (layer {layer_of(source)}) includes {target} "
                         f"(layer {layer_of(target)})")
    cycle = find_cycle({e: f for e, f in edges.items() if e not in allowed})
    if cycle:
        found.append("module cycle: " + " -> ".join(cycle))
    return found


def check(src):
    edges = read_graph(src)
    graph = {}
    for source, target in edges:
        graph.setdefault(source, []).append(target)
    for source in sorted(graph, key=lambda m: (layer_of(m) or 99, m)):
        print(f"{source} -> {' '.join(sorted(graph[source]))}")
    for source, target in sorted(ALLOWED - set(edges)):
        print(f"NOTE allowed edge {source} -> {target} is gone: drop it from ALLOWED")
    problems = faults(edges, ALLOWED)
    for problem in problems:
        print("FAULT " + problem)
    return 1 if problems else 0


def self_test():
    cases = [
        # (files {path: includes}, expected fault text or None)
        ({"store/a.h": ["common/b.h"], "common/b.h": []}, None),
        ({"store/a.h": ["shell/b.h"], "shell/b.h": []}, "store (layer 4) includes shell (layer 9)"),
        ({"tray/a.h": ["update/b.h"], "update/b.h": ["tray/a.h"]},
         "module cycle: tray -> update -> tray"),
        ({"shell/a.cpp": ["platform/linux/b.h"], "platform/linux/b.h": []},
         "shell/a.cpp: portable code includes platform-specific platform/linux"),
        ({"startup/main.cpp": ["platform/linux/b.h", "shell/gtk/c.h"], "platform/linux/b.h": [],
          "shell/gtk/c.h": ["shell/d.h"], "shell/d.h": []}, None),
        ({"gadgets/a.h": ["common/b.h"], "common/b.h": []}, "module gadgets has no layer"),
    ]
    failed = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            src = Path(folder)
            for name, includes in files.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text("".join(f'#include "{i}"\n' for i in includes))
            found = faults(read_graph(src))
        ok = (not found) if expected is None else any(expected in f for f in found)
        if not ok:
            failed += 1
            print(f"self-test: {sorted(files)} expected {expected!r}, got {found}")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(Path(sys.argv[1])))
