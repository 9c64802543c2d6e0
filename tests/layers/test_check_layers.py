"""The include check and the rule tables, on small source trees written for each case."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402
import layer_rules  # noqa: E402

LIBRARIES = """\
ps_library(base base)
ps_library(kernel kernel base)
ps_library(io io kernel)
ps_library(net_frame net/frame kernel)
ps_library(net_interface net/interface net_frame io)
ps_library(net_dns net/dns io)
ps_library(net_time net/time io)
ps_library(printing_ports printing/ports io)
ps_library(printing_jobs printing/jobs printing_ports)
ps_library(printing_protocols printing/protocols printing_jobs)
ps_library(printing_serial printing/ports/serial printing_ports)
"""

# A tree that keeps every rule: includes down the tiers and along the allowed edges, quoted and
# angle-bracket, a system header named like a source folder, and a test's relative include.
CLEAN = {
    'src/base/text.h': '',
    'src/kernel/kernel.h': '#include "base/text.h"\n',
    'src/io/net.h': '#include <kernel/kernel.h>\n',
    'src/net/frame/frame.h': '#include "kernel/kernel.h"\n',
    'src/net/interface/interface.h': '#include "net/frame/frame.h"\n#include "io/net.h"\n',
    'src/net/interface/bring_up.cpp': '#include <net/route.h>\n#include "interface.h"\n',
    'src/net/dns/dns.h': '#include "io/net.h"\n',
    'src/net/time/time.h': '#include "io/net.h"\n',
    'src/printing/ports/ports.h': '#include "io/net.h"\n',
    'src/printing/ports/serial/serial_port.h': '#include "printing/ports/ports.h"\n',
    'src/printing/jobs/jobs.h': '#include <printing/ports/ports.h>\n',
    'src/printing/protocols/lpd.cpp': '#include "printing/jobs/jobs.h"\n#include "ui/ui_ids.h"\n',
    'src/ui/ui.h': '',
    'tests/unit/kernel_clock.h': '#include "kernel/kernel.h"\n',
    'tests/unit/io/net_fixture.h': '#include "io/net.h"\n',
    'tests/unit/net/dns/dns_test.cpp':
        '#include "../../io/net_fixture.h"\n#include "net/dns/dns.h"\n',
    'tests/unit/printing/ports/tables_test.cpp': '#include "printing/ports/serial/serial_port.h"\n',
    'CMakeLists.txt': LIBRARIES,
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return str(root)


def faults_of(tmp_path, changes):
    files = dict(CLEAN)
    files.update(changes)
    _, _, faults = check_layers.check(write_tree(tmp_path, files))
    return faults


def test_clean_tree_passes(tmp_path):
    edges, links, faults = check_layers.check(write_tree(tmp_path, CLEAN))
    assert faults == []
    found = {(where, a, b) for where, a, b, _ in edges}
    assert ('src/io/net.h:1', 'io', 'kernel') in found  # an angle-bracket include counts
    assert ('tests/unit/net/dns/dns_test.cpp:1', 'net/dns', 'io') in found  # a relative one
    assert ('src/printing/protocols/lpd.cpp:2', 'printing/protocols', 'ui') in found  # generated
    assert not any(b == 'net' or where.startswith('src/net/interface/bring_up')
                   for where, _, b in found)  # <net/route.h> is the system's
    assert len(links) == 11


PLANTED = [
    # (what, changed files, expected fault)
    ('upward include', {'src/kernel/kernel.h': '\n#include "io/net.h"\n'},
     'src/kernel/kernel.h:2: includes io from kernel: io (core services) is above kernel (kernel)'),
    ('angle-bracket upward include', {'src/kernel/kernel.h': '#include <io/net.h>\n'},
     'src/kernel/kernel.h:1: includes io from kernel: io (core services) is above kernel'),
    ('angle-bracket include between printing and net',
     {'src/printing/jobs/jobs.h': '#include <net/dns/dns.h>\n'},
     'src/printing/jobs/jobs.h:1: includes net/dns from printing/jobs: printing and network '
     'stay apart'),
    ('net includes printing', {'src/net/dns/dns.h': '#include "printing/ports/ports.h"\n'},
     'src/net/dns/dns.h:1: includes printing/ports from net/dns: printing/ports (printing) is '
     'above net/dns (network)'),
    ('printing uses net', {'src/net/time/time.h': '', 'src/printing/jobs/jobs.h':
                           '#include "printing/ports/ports.h"\n  #  include "net/time/time.h"\n'},
     'src/printing/jobs/jobs.h:2: includes net/time from printing/jobs: printing and network '
     'stay apart'),
    ('wrong order inside printing',
     {'src/printing/ports/ports.h': '#include "printing/jobs/jobs.h"\n'},
     'src/printing/ports/ports.h:1: includes printing/jobs from printing/ports: printing/jobs '
     'comes before printing/ports in the order printing/protocols -> printing/jobs'),
    ('port layer reaching into a driver',
     {'src/printing/ports/ports.h': '#include "printing/ports/serial/serial_port.h"\n'},
     'src/printing/ports/ports.h:1: includes printing/ports/serial from printing/ports: '
     'printing/ports/serial comes before printing/ports'),
    ('wrong order inside net', {'src/net/frame/frame.h': '#include <net/interface/interface.h>\n'},
     'src/net/frame/frame.h:1: includes net/interface from net/frame: net/interface comes before '
     'net/frame in the order net/ipconfig -> net/interface -> net/frame'),
    ('unlisted edge inside a tier', {'src/net/dns/dns.h': '#include "net/time/time.h"\n'},
     'src/net/dns/dns.h:1: includes net/time from net/dns: net/dns -> net/time is not an allowed '
     'edge inside the network tier'),
    ('test above the folder it tests',
     {'tests/unit/kernel/clock_test.cpp': '#include "io/net.h"\n'},
     'tests/unit/kernel/clock_test.cpp:1: includes io from kernel: io (core services) is above'),
    ('test-only edge taken by the daemon',
     {'src/printing/protocols/raw.cpp': '#include "printing/ports/serial/serial_port.h"\n'},
     'src/printing/protocols/raw.cpp:1: includes printing/ports/serial from printing/protocols: '
     'printing/protocols -> printing/ports/serial is not an allowed edge inside the printing '
     'tier'),
    ('folder without a tier', {'src/spool/spool.h': '#include "kernel/kernel.h"\n'},
     'src/spool/spool.h:1: includes kernel from spool: folder "spool" has no tier'),
    ('declared upward link', {'CMakeLists.txt': LIBRARIES + 'ps_library(ui ui io net_dns)\n'},
     'CMakeLists.txt:12: ui links net/dns: net/dns (network) is above ui (core services)'),
]


@pytest.mark.parametrize('what,changes,expected', PLANTED, ids=[p[0] for p in PLANTED])
def test_planted_violation_is_reported(tmp_path, what, changes, expected):
    faults = faults_of(tmp_path, changes)
    assert any(f.startswith(expected) for f in faults), faults


def test_main_exits_nonzero_and_prints_the_faults(tmp_path, capsys):
    root = write_tree(tmp_path, dict(CLEAN, **{'src/base/text.h': '#include <kernel/kernel.h>\n'}))
    assert check_layers.main(['check_layers.py', root]) == 1
    out = capsys.readouterr().out
    assert 'src/base/text.h:1: includes kernel from base' in out
    assert 'cycle: base -> kernel -> base' in out
    assert 'note: allowed edge net/tls -> net/certs is not taken' in out  # not in this tree
    assert out.splitlines()[-1].endswith(', 2 faults')


def test_rule_tables_are_consistent():
    assert layer_rules.table_faults() == []


@pytest.mark.parametrize('table,edge,expected', [
    ('SAME_TIER', ('printing/ports', 'printing/lp'), 'goes up the order of printing'),
    ('SAME_TIER', ('net/frame', 'net/ipconfig'), 'goes up the order of network'),
    ('SAME_TIER', ('net/dns', 'io'), 'is not inside one tier'),
    ('TEST_SAME_TIER', ('web', 'kernel'), 'is not inside one tier'),
])
def test_bad_table_entry_is_reported(monkeypatch, table, edge, expected):
    monkeypatch.setattr(layer_rules, table, getattr(layer_rules, table) + [edge])
    assert [f for f in layer_rules.table_faults() if expected in f] == [
        f'allowed edge {edge[0]} -> {edge[1]} {expected}']


@pytest.mark.parametrize('user,used,test,allowed', [
    ('printing/protocols', 'printing/lp', False, True),  # down the order, listed
    ('printing/ports/usb', 'printing/usb', False, True),
    ('printing/ports/serial', 'printing/ports', False, True),  # any driver on the port layer
    ('printing/ports', 'printing/usb', False, False),  # down the order, but not listed
    ('printing/lp', 'printing/jobs', False, False),
    ('printing/ports', 'printing/ports/serial', True, True),  # a test's assembly
    ('printing/ports', 'printing/ports/serial', False, False),
    ('net/tls', 'net/certs', False, True),
    ('net/certs', 'net/tls', False, False),
    ('net/ipconfig', 'printing/jobs', False, False),
    ('printing/jobs', 'net/ipconfig', False, False),
    ('pages', 'printing/jobs', False, True),
    ('app', 'web', False, True),
    ('web', 'app', False, False),
])
def test_allowed_table(user, used, test, allowed):
    assert layer_rules.allowed(user, used, test) is allowed
