"""The link check, on listings in the form `nm -A -g -P` prints them for static libraries."""
import os
import stat
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402
from test_check_layers import LIBRARIES, write_tree  # noqa: E402

FOLDERS = {
    'base': 'base', 'kernel': 'kernel', 'io': 'io', 'net_frame': 'net/frame',
    'net_interface': 'net/interface', 'net_dns': 'net/dns', 'net_time': 'net/time',
    'printing_ports': 'printing/ports', 'printing_jobs': 'printing/jobs',
    'printing_protocols': 'printing/protocols', 'printing_serial': 'printing/ports/serial',
}


def listing(name, *entries):
    """nm lines of lib<name>.a: entries are 'object symbol type'."""
    lines = []
    for entry in entries:
        obj, symbol, kind = entry.split()
        value = '' if kind in ('U', 'w') else ' 0 10'
        lines.append(f'lib{name}.a[{obj}]: {symbol} {kind}{value}')
    return '\n'.join(lines) + '\n'


# Each library defines one function; the clean set uses only what it may, the C library's memcpy,
# an inline function that two libraries emit, and one of its own functions from another object.
CLEAN = {
    'base': listing('base', 'text.cpp.o _Z9text_copy T', 'text.cpp.o memcpy U'),
    'kernel': listing('kernel', 'task.cpp.o _Z10task_start T', 'task.cpp.o _Z9text_copy U',
                      'task.cpp.o _ZN4Node4linkEv W', 'timer.cpp.o _Z10task_start U'),
    'io': listing('io', 'net.cpp.o _Z8net_openv T', 'net.cpp.o _Z10task_start U',
                  'net.cpp.o _ZN4Node4linkEv W', 'net.cpp.o __asan_report_load8 U'),
    'net_frame': listing('net_frame', 'frame.cpp.o _Z10frame_send T'),
    'net_interface': listing('net_interface', 'link.cpp.o _Z7link_up T',
                             'link.cpp.o _Z10frame_send U', 'link.cpp.o _Z8net_openv U'),
    'net_dns': listing('net_dns', 'resolve.cpp.o _Z7resolve T', 'resolve.cpp.o _Z8net_openv U'),
    'net_time': listing('net_time', 'sntp.cpp.o _Z9sntp_poll T'),
    'printing_ports': listing('printing_ports', 'portd.cpp.o _Z10port_write T',
                              'portd.cpp.o _Z10task_start U'),
    'printing_jobs': listing('printing_jobs', 'jobs.cpp.o _Z9job_claim T',
                             'jobs.cpp.o _Z10port_write U'),
    'printing_protocols': listing('printing_protocols', 'lpd.cpp.o _Z8lpd_recv T',
                                  'lpd.cpp.o _Z9job_claim U'),
    'printing_serial': listing('printing_serial', 'serial.cpp.o _Z11serial_open T',
                               'serial.cpp.o _Z10port_write U'),
}


def with_use(name, obj, symbol, kind='U'):
    listings = dict(CLEAN)
    listings[name] = CLEAN[name] + f'lib{name}.a[{obj}]: {symbol} {kind}\n'
    return listings


def test_clean_libraries_pass():
    assert check_links.judge_symbols(FOLDERS, CLEAN) == []


PLANTED = [
    # (what, library, object, symbol it now uses, library defining it, reason)
    ('upward call without an include', 'kernel', 'task.cpp.o', '_Z8net_openv', 'io',
     'io (core services) is above kernel (kernel)'),
    ('weak upward reference', 'base', 'text.cpp.o', '_Z10task_start', 'kernel',
     'kernel (kernel) is above base (base)'),
    ('printing calls net', 'printing_jobs', 'jobs.cpp.o', '_Z7resolve', 'net_dns',
     'printing and network stay apart'),
    ('wrong order inside printing', 'printing_ports', 'portd.cpp.o', '_Z9job_claim',
     'printing_jobs', 'printing/jobs comes before printing/ports in the order'),
    ('port layer calls its driver', 'printing_ports', 'portd.cpp.o', '_Z11serial_open',
     'printing_serial', 'printing/ports/serial comes before printing/ports'),
    ('wrong order inside net', 'net_frame', 'frame.cpp.o', '_Z7link_up', 'net_interface',
     'net/interface comes before net/frame in the order net/ipconfig -> net/interface'),
    ('unlisted edge inside a tier', 'net_dns', 'resolve.cpp.o', '_Z9sntp_poll', 'net_time',
     'net/dns -> net/time is not an allowed edge inside the network tier'),
]


@pytest.mark.parametrize('what,name,obj,symbol,owner,reason', PLANTED, ids=[p[0] for p in PLANTED])
def test_planted_call_is_reported(what, name, obj, symbol, owner, reason):
    kind = 'w' if what.startswith('weak') else 'U'
    faults = check_links.judge_symbols(FOLDERS, with_use(name, obj, symbol, kind))
    assert len(faults) == 1, faults
    assert faults[0][:4] == (name, obj, symbol, owner)
    assert faults[0][4].startswith(reason)


def test_symbol_also_defined_where_allowed_passes():
    # An inline function emitted by a higher library as well as by the one the user may use.
    listings = with_use('kernel', 'task.cpp.o', '_ZN4Node4sizeEv')
    listings['base'] += 'libbase.a[node.cpp.o]: _ZN4Node4sizeEv W 0 10\n'
    listings['io'] += 'libio.a[net.cpp.o]: _ZN4Node4sizeEv W 0 10\n'
    assert check_links.judge_symbols(FOLDERS, listings) == []


@pytest.fixture
def build(tmp_path):
    """A source root with the libraries' CMake lines, a build folder of (empty) archives and a
    fake nm that prints the listing stored beside each archive."""
    root = write_tree(tmp_path / 'src', {'CMakeLists.txt': LIBRARIES})
    out = tmp_path / 'build'
    out.mkdir()
    nm = tmp_path / 'fake-nm'
    nm.write_text('#!/bin/sh\n# -A -g -P <archive>\ncat "$4.nm"\n')
    nm.chmod(nm.stat().st_mode | stat.S_IXUSR)

    def make(listings):
        for name, text in listings.items():
            (out / f'lib{name}.a').write_text('')
            (out / f'lib{name}.a.nm').write_text(text)
        return ['check_links.py', str(out), '--source', root, '--nm', str(nm)]
    return make


def test_main_passes_a_clean_build(build, capsys):
    assert check_links.main(build(CLEAN)) == 0
    assert capsys.readouterr().out.splitlines()[-1] .endswith(' checked, 0 faults')


def test_main_fails_and_names_library_object_and_symbol(build, capsys):
    assert check_links.main(build(with_use('kernel', 'task.cpp.o', '_Z8net_openv'))) == 1
    out = capsys.readouterr().out.splitlines()
    assert out[0] == ('libkernel.a(task.cpp.o): uses net_open() of libio.a: io (core services) '
                      'is above kernel (kernel)')
    assert out[-1] .endswith(' checked, 1 faults')


def test_main_fails_when_a_library_is_not_built(build, capsys):
    argv = build({k: v for k, v in CLEAN.items() if k != 'io'})
    assert check_links.main(argv) == 1
    assert 'not built in' in capsys.readouterr().out


def test_main_skips_without_nm(build, capsys):
    argv = build(CLEAN)
    argv[-1] = '/nonexistent/arm-linux-gnueabihf-nm'
    assert check_links.main(argv) == 0
    assert capsys.readouterr().out.startswith('skipped: ')
