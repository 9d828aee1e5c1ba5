#!/usr/bin/env python3
"""Counts host/'s files, lines and circles: strongly connected components of more than one file (or
module, a .h with its .cpp) in the graph of includes and of calls (a file that calls a function
another file defines)."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
host = os.path.join(root, "host")
files = sorted(f for f in os.listdir(host) if f.endswith((".cpp", ".h")))
text = {f: open(os.path.join(host, f), encoding="utf-8").read() for f in files}

def strip(src):
    src = re.sub(r"//[^\n]*", "", src)
    src = re.sub(r"/\*.*?\*/", "", src, flags=re.S)
    return re.sub(r'"(\\.|[^"\\])*"', '""', src)

code = {f: strip(t) for f, t in text.items()}
# Functions defined at the start of a line outside the anonymous namespace, in .cpp files.
defined = {}
for f in files:
    if not f.endswith(".cpp"):
        continue
    body = code[f]
    # Drop anonymous namespaces: their functions are the file's own.
    depth, anon_depth, buf = 0, None, []
    j = 0
    while j < len(body):
        m = re.match(r"namespace\s*\{", body[j:])
        if m and anon_depth is None:
            anon_depth = depth
            depth += 1
            j += m.end()
            continue
        c = body[j]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if anon_depth is not None and depth == anon_depth:
                anon_depth = None
                j += 1
                continue
        if anon_depth is None:
            buf.append(c)
        j += 1
    public = "".join(buf)
    for m in re.finditer(r"^[A-Za-z_][\w:<>,\s\*&]*?\b([a-z_]\w*)\s*\([^;{]*\)\s*(const\s*)?\{", public, re.M):
        name = m.group(1)
        if name not in ("if", "for", "while", "switch", "return"):
            defined.setdefault(name, f)

def edges(module_of):
    g = {}
    for f in files:
        a = module_of(f)
        g.setdefault(a, set())
        for inc in re.findall(r'#include "host/([\w.]+)"', text[f]):
            if inc in text and module_of(inc) != a:
                g[a].add(module_of(inc))
        # A header declares what its .cpp defines: only definitions call.
        for name, d in defined.items() if f.endswith(".cpp") else ():
            if d != f and module_of(d) != a and re.search(r"\b" + re.escape(name) + r"\s*\(", code[f]):
                g[a].add(module_of(d))
    return g

def sccs(g):
    index, low, stack, on, out, n = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(10000)
    def visit(v):
        index[v] = low[v] = n[0]
        n[0] += 1
        stack.append(v)
        on.add(v)
        for w in g.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))
    for v in sorted(g):
        if v not in index:
            visit(v)
    return [c for c in out if len(c) > 1]

lines = sum(t.count("\n") for t in text.values())
print(f"files {len(files)}  lines {lines}")
for label, module_of in (("files", lambda f: f), ("modules", lambda f: os.path.splitext(f)[0])):
    circles = sccs(edges(module_of))
    print(f"circles among {label}: {len(circles)}")
    for c in circles:
        print("  " + " ".join(c))
