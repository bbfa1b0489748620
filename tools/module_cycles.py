#!/usr/bin/env python3
# Lists the groups of src/ modules that include each other, directly or through other modules. A
# module is a .h/.cpp pair (or a lone header) named by its path without the extension; an include
# of a header of another module is an edge. Prints each group found and exits 1, or says there are
# none and exits 0. Run by hand: ./tools/module_cycles.py [SRC_DIR]
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

edges = {}
for directory, _, files in os.walk(root):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(directory, name)
        module = os.path.relpath(os.path.splitext(path)[0], root)
        targets = edges.setdefault(module, set())
        with open(path, encoding="utf-8") as f:
            for header in include.findall(f.read()):
                if os.path.exists(os.path.join(root, header)):
                    target = os.path.splitext(header)[0]
                    if target != module:
                        targets.add(target)

# Strongly connected components (Tarjan): a component of more than one module is a cycle.
index, low, stack, on_stack, groups = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(edges.get(v, ())):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        group = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            group.append(w)
            if w == v:
                break
        if len(group) > 1:
            groups.append(sorted(group))


sys.setrecursionlimit(10000)
for module in sorted(edges):
    if module not in index:
        visit(module)

edge_count = sum(len(t) for t in edges.values())
print(f"{len(edges)} modules, {edge_count} includes between them")
for group in groups:
    print("modules that include each other: " + ", ".join(group))
if not groups:
    print("no module includes itself through others")
sys.exit(1 if groups else 0)
