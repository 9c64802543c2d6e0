#!/usr/bin/python3
"""Fails when a static library of a build uses a symbol that only a library it may not use
defines (layer_rules.py): a call up a tier or across a tier without an edge, caught even where no
#include shows it. Symbols that no project library defines (the C and C++ runtimes, OpenSSL,
libiptc, the sanitizers) are not judged.

Usage: check_links.py <build dir> [--source <root>] [--nm <nm program>]
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402
import layer_rules  # noqa: E402

UNDEFINED_TYPES = {'U', 'w', 'v'}


def parse_nm(text):
    """(defined symbols, [(object, undefined symbol)]) from `nm -A -g -P` of one archive."""
    defined, undefined = set(), []
    for line in text.splitlines():
        where, _, rest = line.rpartition(': ')
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        obj = where[where.find('[') + 1:-1] if where.endswith(']') else where
        if kind in UNDEFINED_TYPES:
            undefined.append((obj, name))
        else:
            defined.add(name)
    return defined, undefined


def uses(listings):
    """(library, object, symbol, [libraries defining it]) for every symbol a library takes from
    other project libraries, given their nm listings {library: text}."""
    tables = {name: parse_nm(text) for name, text in listings.items()}
    owners = {}
    for name, (defined, _) in tables.items():
        for symbol in defined:
            owners.setdefault(symbol, []).append(name)
    found = []
    for name in sorted(tables):
        defined, undefined = tables[name]
        for obj, symbol in sorted(set(undefined)):
            if symbol not in defined and symbol in owners:
                found.append((name, obj, symbol, sorted(owners[symbol])))
    return found


def judge_symbols(folders, listings):
    """Faults (library, object, symbol, defining library, reason) for libraries {name: folder}:
    a use is fine when one library that defines the symbol is one the user may use."""
    faults = []
    for name, obj, symbol, where in uses(listings):
        reasons = [layer_rules.judge(folders[name], folders[o]) for o in where]
        if all(reasons):
            faults.append((name, obj, symbol, where[0], reasons[0]))
    return faults


def demangle(symbols):
    tool = shutil.which('c++filt')
    if not tool or not symbols:
        return {s: s for s in symbols}
    out = subprocess.run([tool], input='\n'.join(symbols), capture_output=True, text=True).stdout
    return dict(zip(symbols, out.splitlines()))


def archives(build):
    """lib<name>.a -> path for the archives of a build folder (the top folder first)."""
    found = {}
    for dirpath, dirs, names in os.walk(build):
        dirs.sort()
        for name in names:
            if name.startswith('lib') and name.endswith('.a'):
                found.setdefault(name, os.path.join(dirpath, name))
    return found


def read_symbols(nm, paths):
    """({library: nm listing}, error text) for the archives {library: path}, read in parallel."""
    runs = {name: subprocess.Popen([nm, '-A', '-g', '-P', path], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            for name, path in sorted(paths.items())}
    listings, errors = {}, []
    for name, run in runs.items():
        out, err = run.communicate()
        if run.returncode != 0:
            errors.append(f'{paths[name]}: {nm} failed: {err.strip()}')
        listings[name] = out
    return listings, '\n'.join(errors)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build')
    parser.add_argument('--source', default=os.path.join(here, '..', '..'))
    parser.add_argument('--nm', default=os.environ.get('NM', 'nm'))
    args = parser.parse_args(argv[1:])
    if not shutil.which(args.nm):
        print(f'skipped: no {args.nm} to read the libraries with')
        return 0
    libraries, _ = check_layers.declared_links(args.source)
    folders = {name: folder for name, (folder, _, _) in libraries.items()}
    built = archives(args.build)
    missing = [name for name in sorted(folders) if f'lib{name}.a' not in built]
    if missing:
        # A library not built would hide every symbol it defines.
        print(f'not built in {args.build}: ' + ', '.join(f'lib{n}.a' for n in missing))
        return 1
    listings, failed = read_symbols(args.nm, {name: built[f'lib{name}.a'] for name in folders})
    if failed:
        print(failed)
        return 1
    faults = judge_symbols(folders, listings)
    taken = len({(u[0], u[2]) for u in uses(listings)})
    names = demangle(sorted({f[2] for f in faults}))
    for name, obj, symbol, owner, reason in faults:
        print(f'lib{name}.a({obj}): uses {names[symbol]} of lib{owner}.a: {reason}')
    print(f'{len(listings)} libraries and {taken} symbols they take from each other checked, '
          f'{len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
