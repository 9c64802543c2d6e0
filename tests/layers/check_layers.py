#!/usr/bin/python3
"""Fails on an #include (quoted or angle-bracket) or a declared library link that the rules in
layer_rules.py refuse: up a tier, between printing and net, up the order inside printing or net,
or an edge inside a tier that is not listed; and on a cycle between source folders. Unit tests
are held to the folder they test.

Usage: check_layers.py [source root]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_rules  # noqa: E402

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
LIBRARY = re.compile(r'^ps_library\(([^)]*)\)', re.M)
SOURCE_SUFFIXES = ('.cpp', '.h', '.S')
# Where the compiler looks for <...> headers that are not the project's (<net/route.h>).
SYSTEM_INCLUDE_DIRS = ['/usr/include', '/usr/local/include'] + [
    os.path.join('/usr/include', d) for d in ('x86_64-linux-gnu', 'aarch64-linux-gnu',
                                              'arm-linux-gnueabihf')]


def folder_of(path):
    """The source folder a path under src/ belongs to ('net/ipconfig', 'printing/ports/usb')."""
    parts = path.split('/')[:-1]
    if parts[:2] == ['printing', 'ports'] and len(parts) > 2:
        return '/'.join(parts[:3])
    if parts and parts[0] in ('net', 'printing'):
        return '/'.join(parts[:2])
    return '/'.join(parts[:1])


def top_folders(root):
    return {name for name in os.listdir(os.path.join(root, 'src'))
            if os.path.isdir(os.path.join(root, 'src', name))}


def resolve(root, rel, kind, name, tops):
    """The folder an include reaches, or None for a header beside the file, a test helper or a
    system header. Quoted names are looked up beside the file first, then like <...> ones on the
    include path: src/ and, for tests, tests/unit/ (which mirrors src/)."""
    here = os.path.dirname(os.path.join(root, rel))
    bases = ['src'] + (['tests/unit'] if rel.startswith('tests/') else [])
    candidates = ([here] if kind == '"' else []) + [os.path.join(root, b) for b in bases]
    for base in candidates:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            inner = os.path.relpath(path, root)
            for b in bases:
                if inner.startswith(b + '/'):
                    inner = inner[len(b) + 1:]
                    return folder_of(inner) if '/' in inner else None
            return None
    # Not in the tree: a generated header ("ui/ui_ids.h") or a system one (<net/route.h>).
    if '/' not in name or name.split('/')[0] not in tops:
        return None
    if kind == '<' and any(os.path.isfile(os.path.join(d, name)) for d in SYSTEM_INCLUDE_DIRS):
        return None
    return folder_of(name)


def scan(root):
    """(file:line, folder, included folder, is test) for every include between source folders."""
    edges = []
    tops = top_folders(root)
    for base in ('src', 'tests/unit'):
        for dirpath, _, names in sorted(os.walk(os.path.join(root, base))):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                inner = rel[len(base) + 1:]
                if '/' not in inner:
                    continue  # shared test helpers at tests/unit/*.h
                here = folder_of(inner)
                with open(path, encoding='utf-8') as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    there = resolve(root, rel, m.group(1), m.group(2), tops)
                    if there is None or there == here:
                        continue
                    line = text.count('\n', 0, m.start()) + 1
                    edges.append((f'{rel}:{line}', here, there, base != 'src'))
    return edges


def declared_links(root):
    """(CMakeLists.txt:line, library, folder, linked folder) for every link between libraries."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    libraries = {}
    for m in LIBRARY.finditer(text):
        words = m.group(1).split()
        libraries[words[0]] = (words[1], words[2:], text.count('\n', 0, m.start()) + 1)
    links = []
    for name, (folder, linked, line) in libraries.items():
        for other in linked:
            if other in libraries:
                links.append((f'CMakeLists.txt:{line}', name, folder, libraries[other][0]))
    return libraries, links


def cycles(edges):
    graph = {}
    for _, a, b, _ in edges:
        graph.setdefault(a, set()).add(b)
    found, state = [], {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(trail[trail.index(nxt):] + [nxt])
            elif not state.get(nxt):
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if not state.get(node):
            visit(node, [node])
    return found


def check(root):
    """The faults of the tree at root, one line each."""
    faults = list(layer_rules.table_faults())
    edges = scan(root)
    for where, here, there, test in edges:
        reason = layer_rules.judge(here, there, test)
        if reason:
            faults.append(f'{where}: includes {there} from {here}: {reason}')
    _, links = declared_links(root)
    for where, name, folder, other in links:
        reason = layer_rules.judge(folder, other)
        if reason:
            faults.append(f'{where}: {name} links {other}: {reason}')
    for cycle in cycles([e for e in edges if not e[3]]):
        faults.append('cycle: ' + ' -> '.join(cycle))
    return edges, links, faults


def unused_allowed(edges, links):
    """Entries of the allowed tables that no include and no declared link takes."""
    taken = [(a, b, test) for _, a, b, test in edges] + [(a, b, False) for _, _, a, b in links]
    return [(a, b) for table, test in ((layer_rules.SAME_TIER, False),
                                       (layer_rules.TEST_SAME_TIER, True))
            for a, b in table
            if not any(t == test and layer_rules.matches(x, a) and layer_rules.matches(y, b)
                       for x, y, t in taken)]


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
    edges, links, faults = check(root)
    for line in faults:
        print(line)
    for a, b in unused_allowed(edges, links):
        print(f'note: allowed edge {a} -> {b} is not taken (drop it from the table once it '
              'stays unused)')
    print(f'{len(edges)} includes and {len(links)} library links between folders checked, '
          f'{len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
