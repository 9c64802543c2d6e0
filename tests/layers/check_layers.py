#!/usr/bin/python3
"""Fails on an #include that points up a tier, sideways between printing and net, or closes a
cycle between source folders. Unit tests are held to the tier of the folder they test."""
import os
import re
import sys

# Folder (under src/) -> tier; the longest matching prefix wins.
TIERS = {
    'base': 0,
    'platform': 1,
    'kernel': 2,
    'runtime': 3, 'product': 3, 'storage': 3,
    'params': 4, 'ui': 4, 'io': 4, 'codecs': 4,
    'net': 5, 'firmware': 5,
    'printing': 6,
    'snmp': 7, 'web': 7, 'ftp': 7, 'mail': 7, 'usbsrv': 7, 'update': 7, 'pages': 7,
    'app': 8,
}
# Folders that must never include each other although their tiers would allow one way.
APART = [('printing', 'net')]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The source folder a file or include path belongs to ('net/ipconfig', 'printing/lp')."""
    parts = path.split('/')[:-1]
    if parts[:2] == ['printing', 'ports'] and len(parts) > 2:
        return '/'.join(parts[:3])
    return '/'.join(parts[:2]) if parts and parts[0] in ('net', 'printing') else '/'.join(parts[:1])


def tier_of(folder):
    top = folder.split('/')[0]
    return TIERS.get(top)


def apart(a, b):
    ta, tb = a.split('/')[0], b.split('/')[0]
    return any({ta, tb} == {x, y} for x, y in APART)


def scan(root):
    """(file, folder, included folder) for every quoted include of a source folder."""
    edges = []
    for base, strip in (('src', 'src/'), ('tests/unit', 'tests/unit/')):
        for dirpath, _, names in os.walk(os.path.join(root, base)):
            for name in names:
                if not name.endswith(('.cpp', '.h', '.S')):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                inner = rel[len(strip):]
                if '/' not in inner:
                    continue  # shared test helpers at tests/unit/*.h
                here = folder_of(inner)
                with open(path, encoding='utf-8') as f:
                    text = f.read()
                for include in INCLUDE.findall(text):
                    if '/' not in include:
                        continue  # a header beside the file
                    there = folder_of(include)
                    if tier_of(there) is None or there == here:
                        continue
                    edges.append((rel, here, there))
    return edges


def cycles(edges):
    graph = {}
    for _, a, b in edges:
        graph.setdefault(a, set()).add(b)
    found, state = [], {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt])
            elif not state.get(nxt):
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if not state.get(node):
            visit(node, [node])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
    edges = scan(root)
    faults = []
    for rel, here, there in edges:
        th, tt = tier_of(here), tier_of(there)
        if th is None:
            faults.append(f'{rel}: folder "{here}" has no tier')
        elif tt > th:
            faults.append(f'{rel}: includes {there} (tier {tt}) from {here} (tier {th})')
        elif apart(here, there):
            faults.append(f'{rel}: includes {there}; printing and net stay apart')
    src_edges = [e for e in edges if e[0].startswith('src/')]
    for cycle in cycles(src_edges):
        faults.append('cycle: ' + ' -> '.join(cycle))
    for line in sorted(set(faults)):
        print(line)
    print(f'{len(edges)} includes between folders checked, {len(set(faults))} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
