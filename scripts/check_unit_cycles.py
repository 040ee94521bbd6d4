#!/usr/bin/env python3
"""Finds include cycles between units (a unit is a .hpp/.cpp pair, named by its path without
the ending) in the program's folders. Prints each cycle; exits 1 when there is one."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["app", "server", "transfer", "http", "net", "qr", "support", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def units():
    graph = {}
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if not name.endswith((".hpp", ".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), ROOT)
                unit = os.path.splitext(path)[0]
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                    targets = {os.path.splitext(t)[0] for t in INCLUDE.findall(f.read())}
                graph.setdefault(unit, set()).update(t for t in targets if t != unit)
    return graph


def cycles(graph):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in graph:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    found = cycles(units())
    for component in found:
        print("units include each other: " + " <-> ".join(component))
    if found:
        return 1
    print("no include cycles between units")
    return 0


if __name__ == "__main__":
    sys.exit(main())
