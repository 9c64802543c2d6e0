"""Bursts of one client against the web and IPP services: HTTPS and IPP-over-TLS clients over
their address's share wait and are then served or get the busy answer inside TLS, never a
handshake cut short; plain clients past their share wait their time for a task before a busy
answer; one host with many IPv6 addresses of its network counts as one client; and another
host's stalled connections leave the busy answers inside TLS to the clients; four hosts whose
silent and one-byte TLS connections hold every task of a service still leave other clients a
page or a whole busy answer, and so do eight hosts' stalls on the plain web, LPD and FTP
services; a TLS client whose pause gave its task to a newcomer is read the busy answer inside
TLS. HTTPS clients of addresses of their own are answered in time beside a host's print uploads
stalled on both web ports and four hosts' stalls on both, also by a daemon held to a small share
of a core; and a refused upload that keeps sending
reads its whole 503 while the device's lingering closes are all taken. One daemon (with IPv4 and
IPv6 addresses) serves the module."""
import collections
import contextlib
import json
import subprocess
import threading
import time

import pytest

from cpu_quota import cpu_quota
from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from ipp_client import HEAD
from raw_print import PtyPrinter, job_rows, start
from test_lpd import lprng

CERT = "/etc/certs/cert_srv.pem"
DEVICE_V6 = "2001:db8::1"
PEER_V6 = [f"2001:db8::{n:x}" for n in range(0x10, 0x18)]  # one host, eight addresses
WAIT_LIMIT = 2.0  # seconds a connection over its share waits for a task
CLIENTS = 16
SILENT_HOST = "192.0.2.3"  # a second host in the peer namespace
SILENT = 24  # its stalled connections to 443
ATTACKERS = [f"192.0.2.{n}" for n in range(30, 34)]  # hosts whose stalls hold every task
PLAIN_ATTACKERS = ATTACKERS + [f"192.0.2.{n}" for n in range(34, 38)]  # eight of them
NEWCOMERS = [f"192.0.2.{n}" for n in range(64, 128)]  # fresh addresses, one after another
SLOW_HOST = "192.0.2.200"  # a client behind a slow path

# Runs in the peer namespace: argv[1] JSON {"host", "port", "clients", "tls", "ipp", "seconds"}.
# Every client makes one connection at the same moment, sends its request (over TLS when asked)
# and reads the answer to its end; then, for "seconds", another and another. Prints per request
# [outcome, seconds, detail]: "ok" (a whole
# answer: 200 with the page, or an IPP answer with the client's request id), "busy" (503 or
# server-error-busy), else what went wrong ("handshake", "cut", ...).
BURST = r"""
import json, socket, ssl, struct, sys, threading, time
cfg = json.loads(sys.argv[1])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
start = threading.Barrier(cfg["clients"])
results = [None] * cfg["clients"]

def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value

def request(n):
    host = cfg["host"]
    if not cfg["ipp"]:
        return f"GET / HTTP/1.0\r\nHost: {host}\r\n\r\n".encode()
    body = (struct.pack(">HHI", 0x0101, 0x000B, n + 1) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") +
            attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", f"ipp://{host}/ipp/lp1".encode()) + b"\x03")
    return (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/ipp\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body

def judge(n, back):
    head, _, body = back.partition(b"\r\n\r\n")
    if b" 503 " in head.split(b"\r\n", 1)[0]:
        return "busy"
    if not head.split(b" ", 2)[1:2] == [b"200"]:
        return "other"
    if not cfg["ipp"]:
        return "ok" if body.rstrip().lower().endswith(b"</html>") else "cut"
    if len(body) < 8 or struct.unpack(">I", body[4:8])[0] != n + 1:
        return "cut"
    return "busy" if struct.unpack(">H", body[2:4])[0] == 0x0507 else "ok"

def client(n):
    start.wait()
    end = time.monotonic() + cfg.get("seconds", 0)
    results[n] = [exchange(n)]
    while time.monotonic() < end:
        results[n].append(exchange(n))

def exchange(n):
    s = socket.socket()
    s.settimeout(30)
    began = time.monotonic()
    stage = "connect"
    back = b""
    try:
        s.connect((cfg["host"], cfg["port"]))
        if cfg["tls"]:
            stage = "handshake"
            s = ctx.wrap_socket(s)
        stage = "answer"
        s.sendall(request(n))
        while chunk := s.recv(65536):
            back += chunk
        outcome = judge(n, back)
    except (OSError, ssl.SSLError) as e:
        outcome = stage if stage != "answer" or not back else "cut"
        back = repr(e).encode()
    finally:
        s.close()
    return [outcome, time.monotonic() - began, back[:60].decode("latin-1")]

threads = [threading.Thread(target=client, args=(n,)) for n in range(cfg["clients"])]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps([r for rs in results for r in rs]))
"""

# Runs in the peer namespace: argv[1] JSON {"host", "port", "sources", "each"}: from every
# source address `each` connections that send nothing; prints "open" once all are made and
# holds them until stdin ends.
STALL = r"""
import json, socket, sys
cfg = json.loads(sys.argv[1])
held = []
for source in cfg["sources"]:
    for _ in range(cfg["each"]):
        s = socket.socket(socket.AF_INET6)
        s.bind((source, 0))
        s.connect((cfg["host"], cfg["port"]))
        held.append(s)
print("open", flush=True)
sys.stdin.readline()
"""

# Runs in the peer namespace: argv[1] JSON {"host", "groups": [[source, port, count, tls,
# opening]]}: from each source `count` connections to `port` that send `opening` (after a TLS
# handshake when `tls`) and then nothing; one that the device closes is opened again. Prints
# "open" once all are made and holds them until stdin ends.
HOLD = r"""
import json, selectors, socket, ssl, sys
cfg = json.loads(sys.argv[1])
sel = selectors.DefaultSelector()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE

def connect(source, port, count, tls, opening):
    s = socket.create_connection((cfg["host"], port), timeout=10, source_address=(source, 0))
    if tls:
        s = ctx.wrap_socket(s)
    s.sendall(opening.encode())
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, (source, port, count, tls, opening))

for group in cfg["groups"]:
    for _ in range(group[2]):
        connect(*group)
print("open", flush=True)
sel.register(sys.stdin, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        if key.fileobj is sys.stdin:
            sys.exit()
        try:
            if key.fileobj.recv(4096):
                continue
        except ssl.SSLWantReadError:  # TLS records with no data for the reader
            continue
        except OSError:
            pass
        sel.unregister(key.fileobj)
        key.fileobj.close()
        connect(*key.data)
"""

IPP_BUSY = "{ NAME \"busy\" OPERATION Get-Printer-Attributes" + HEAD + """
  STATUS server-error-busy
}
"""


@pytest.fixture(scope="module")
def rig():
    rig = Rig(product="serial1")
    rig.printer = None
    try:
        rig.printer = PtyPrinter(rig.path("/dev/ttyS1"))
        rig.net.device_run(["sysctl", "-qw", "net.ipv6.conf.eth0.accept_dad=0"])
        for address in PEER_V6:
            rig.net.peer_run(["ip", "addr", "add", f"{address}/64", "dev", "peer0", "nodad"])
        rig.daemon = start(rig, {"ipv6": "on", "ipv6_addr": DEVICE_V6, "ipv6_plen": "64",
                                 "ipv6_auto": "off"})
        # After the peer's own address, so that the clients keep theirs.
        for address in [SILENT_HOST, *PLAIN_ATTACKERS, *NEWCOMERS, SLOW_HOST]:
            rig.net.peer_run(["ip", "addr", "add", f"{address}/24", "dev", "peer0"])
        # The device makes its key and certificate on its first start.
        wait_for(lambda: rig.path(CERT).exists(), timeout=60, what="device certificate")
        yield rig
    finally:
        if rig.printer:
            rig.printer.close()
        rig.close()


def burst(rig, port, tls, ipp, seconds=0):
    cfg = {"host": DEVICE_ADDR, "port": port, "clients": CLIENTS, "tls": tls, "ipp": ipp,
           "seconds": seconds}
    out = rig.net.peer_run(["/usr/bin/python3", "-c", BURST, json.dumps(cfg)], timeout=120)
    return json.loads(out.stdout)


@pytest.mark.parametrize("port,ipp", [(443, False), (631, True)], ids=["https", "ipps"])
def test_tls_clients_over_their_share_get_a_whole_answer(shared, port, ipp):
    results = burst(shared, port, True, ipp)
    outcomes = [r[0] for r in results]
    assert set(outcomes) <= {"ok", "busy"}, results
    assert outcomes.count("ok") >= 4, results  # the address's share is served at least


def test_curl_parallel_over_https_sees_no_broken_handshake(shared):
    r = shared.net.peer_run(["curl", "-sSk", "--parallel", "--parallel-max", str(CLIENTS),
                             "-o", "/dev/null", "-w", "%{http_code}\n",
                             f"https://{DEVICE_ADDR}/?[1-32]"], check=False, timeout=120)
    codes = r.stdout.split()
    assert r.returncode == 0 and len(codes) == 32, r.stderr
    assert set(codes) <= {"200", "503"}, (codes, r.stderr)


def test_plain_clients_over_their_share_wait_before_a_busy_answer(shared):
    results = burst(shared, 80, False, False, seconds=WAIT_LIMIT)
    outcomes = [r[0] for r in results]
    assert set(outcomes) <= {"ok", "busy"}, results
    # A client past its address's share waits for a task, not answered busy at once.
    early = [r for r in results if r[0] == "busy" and r[1] < WAIT_LIMIT - 0.5]
    assert not early, results


def test_one_host_with_many_ipv6_addresses_counts_once(shared):
    """Stalled connections from eight addresses of one IPv6 network hold at most the share of
    one client: an IPv4 client is served at once."""
    cfg = {"host": DEVICE_V6, "port": 80, "sources": PEER_V6, "each": 3}
    stall = shared.net.peer_popen(["/usr/bin/python3", "-c", STALL, json.dumps(cfg)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert stall.stdout.readline().strip() == b"open"
        wait_for(lambda: shared.daemon.accepted_connections(80) >= 16, 10, "stalls accepted")
        began = time.monotonic()
        r = shared.net.peer_run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                 "--max-time", "20", f"http://{DEVICE_ADDR}/"], check=False)
        assert r.stdout == "200" and time.monotonic() - began < WAIT_LIMIT - 0.5, r.stdout
    finally:
        stall.stdin.close()
        stall.wait(timeout=10)


# An IPP request whose body does not come: it holds a task for a minute.
STALLED_IPP = ("POST /ipp/lp1 HTTP/1.1\r\nContent-Type: application/ipp\r\n"
               "Content-Length: 1000\r\n\r\n")
SHARE = 4  # tasks of the web or IPP service that one address may hold


def https_burst(rig, tmp_path):
    """curl with every client at once; "busy" for a whole 503, else curl's code and status."""
    r = rig.net.peer_run(["curl", "-sk", "--parallel", "--parallel-immediate", "--parallel-max",
                          str(CLIENTS), "--max-time", "60", "-o", "/dev/null",
                          "-w", "%{http_code} %{exitcode} %{errormsg}\n",
                          f"https://{DEVICE_ADDR}/?[1-{CLIENTS}]"], check=False, timeout=120)
    return ["busy" if line.startswith("503 0 ") else line for line in r.stdout.splitlines()]


def ipps_burst(rig, tmp_path):
    """One ipptool run a client, all at once; "busy" for server-error-busy, else its report."""
    test = tmp_path / "busy.test"
    test.write_text(IPP_BUSY)
    runs = [rig.net.peer_popen(["ipptool", "-T", "60", "-t",
                                f"ipps://{DEVICE_ADDR}/ipp/lp1", str(test)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for _ in range(CLIENTS)]
    outcomes = []
    for run in runs:
        out, _ = run.communicate(timeout=120)
        outcomes.append("busy" if run.returncode == 0 else out.strip().splitlines()[-1])
    return outcomes


@pytest.mark.parametrize("opening", ["", "\x16"], ids=["silent", "handshake-byte"])
@pytest.mark.parametrize("port,burst_of", [(443, https_burst), (631, ipps_burst)],
                         ids=["https", "ipps"])
def test_tls_busy_answers_beside_another_hosts_stalled_connections(shared, tmp_path, port,
                                                                   burst_of, opening):
    """Another host's connections to 443 that send nothing (or a handshake's first byte) and
    stall, opened again when closed, beside a burst of TLS clients over their share: every
    client gets a whole busy answer inside TLS (503 for HTTPS, server-error-busy for IPPS)."""
    # The shares are counted from no connection held, whatever the tests before left.
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(443) + daemon.accepted_connections(port) == 0,
             30, "earlier connections closed")
    # The clients' own address first holds its whole share of the service (over TLS on 443), so
    # that every client of the burst is over it.
    cfg = {"host": DEVICE_ADDR, "groups": [[PEER_ADDR, port, SHARE, port == 443, STALLED_IPP],
                                           [SILENT_HOST, 443, SILENT, False, opening]]}
    hold = shared.net.peer_popen(["/usr/bin/python3", "-c", HOLD, json.dumps(cfg)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert hold.stdout.readline().strip() == b"open"
        held = collections.Counter()
        for _, to, count, _, _ in cfg["groups"]:
            held[to] += count
        for to, count in held.items():
            wait_for(lambda to=to, count=count: daemon.accepted_connections(to) >= count, 10,
                     f"held connections to {to} accepted")
        outcomes = burst_of(shared, tmp_path)
        assert outcomes == ["busy"] * CLIENTS, collections.Counter(outcomes)
    finally:
        hold.stdin.close()
        hold.wait(timeout=10)


# Runs in the peer namespace: argv[1] JSON {"host", "ports", "sources", "each", "byte"}: from
# every source, one after another, to every port `each` connections that send nothing and `each`
# that send one byte ("byte" in hex; a TLS handshake's first byte when not given), then stall;
# one that the device ends is opened again. Prints "open" once every connection was made (or its
# connect failed), holds them until stdin ends.
STALL_ALL = r"""
import json, socket, sys, threading, time
cfg = json.loads(sys.argv[1])

def connect(source, port, opening):
    try:
        s = socket.create_connection((cfg["host"], port), timeout=5, source_address=(source, 0))
        s.sendall(opening)
        return s
    except OSError:
        return None

def hold(source, port, opening, first):
    s = connect(source, port, opening)
    first.set()
    while True:
        try:
            if s:
                s.settimeout(None)
                while s.recv(4096):
                    pass
        except OSError:
            pass
        if s:
            s.close()
        else:
            time.sleep(0.2)
        s = connect(source, port, opening)

for source in cfg["sources"]:
    made = []
    for port in cfg["ports"]:
        for opening in (b"", bytes.fromhex(cfg.get("byte", "16"))):
            for _ in range(cfg["each"]):
                first = threading.Event()
                threading.Thread(target=hold, args=(source, port, opening, first),
                                 daemon=True).start()
                made.append(first)
    for first in made:
        first.wait()
print("open", flush=True)
sys.stdin.readline()
"""

ANSWERED_OR_BUSY = "{ NAME \"answered\" OPERATION Get-Printer-Attributes" + HEAD + """
  STATUS successful-ok
  STATUS server-error-busy
}
"""
ANSWER_TIME = 10.0  # seconds a client beside the stalls may take for its page or busy answer


def https_clients(rig, tmp_path):
    """curl with every client at once: per client its outcome ("page" for a whole 200 page,
    "busy" for a whole 503, else curl's code, exit code and message) and its seconds."""
    r = rig.net.peer_run(["curl", "-sk", "--parallel", "--parallel-immediate", "--parallel-max",
                          str(CLIENTS), "--max-time", "30", "-o", "/dev/null",
                          "-w", "%{http_code} %{exitcode} %{time_total} %{errormsg}\n",
                          f"https://{DEVICE_ADDR}/?[1-{CLIENTS}]"], check=False, timeout=120)
    results = []
    for line in r.stdout.splitlines():
        code, exitcode, seconds, *_ = line.split(" ") + [""]
        outcome = {"200": "page", "503": "busy"}.get(code) if exitcode == "0" else None
        results.append((outcome or line, float(seconds)))
    return results


def ipps_clients(rig, tmp_path):
    """One ipptool run a client, all at once: "answered" for successful-ok or server-error-busy,
    else its report; and the seconds until it ended."""
    test = tmp_path / "answered.test"
    test.write_text(ANSWERED_OR_BUSY)
    began = time.monotonic()
    runs = [rig.net.peer_popen(["ipptool", "-T", "30", "-t",
                                f"ipps://{DEVICE_ADDR}/ipp/lp1", str(test)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for _ in range(CLIENTS)]
    results = [None] * len(runs)

    def finish(n):
        out, _ = runs[n].communicate(timeout=90)
        seconds = time.monotonic() - began
        report = out.strip().splitlines() or [f"exit {runs[n].returncode}"]
        results[n] = ("answered" if runs[n].returncode == 0 else report[-1], seconds)

    waits = [threading.Thread(target=finish, args=(n,)) for n in range(len(runs))]
    for wait in waits:
        wait.start()
    for wait in waits:
        wait.join()
    return results


@pytest.mark.parametrize("port,clients_of,served", [(443, https_clients, {"page", "busy"}),
                                                    (631, ipps_clients, {"answered"})],
                         ids=["https", "ipps"])
def test_stalls_of_four_hosts_leave_other_clients_a_page_or_a_busy_answer(shared, tmp_path,
                                                                         port, clients_of,
                                                                         served):
    """Four hosts each keep 24 silent and 24 one-byte TLS connections open to 443 and 631 (their
    shares 4, 2, 1 and 1 hold every task of both services): a client of another address still
    gets a page or a whole busy answer within ANSWER_TIME."""
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(443) + daemon.accepted_connections(631) == 0,
             30, "earlier connections closed")
    cfg = {"host": DEVICE_ADDR, "ports": [443, 631], "sources": ATTACKERS, "each": 24}
    stall = shared.net.peer_popen(["/usr/bin/python3", "-c", STALL_ALL, json.dumps(cfg)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert stall.stdout.readline().strip() == b"open"
        for to in (443, 631):
            wait_for(lambda to=to: daemon.accepted_connections(to) >= 8, 20,
                     f"stalled connections to {to} accepted")
        results = clients_of(shared, tmp_path)
        assert len(results) == CLIENTS, results
        assert {outcome for outcome, _ in results} <= served, results
        assert max(seconds for _, seconds in results) < ANSWER_TIME, results
    finally:
        stall.stdin.close()
        stall.wait(timeout=10)


# Runs in the peer namespace: argv[1] JSON {"host", "port", "clients", "request", "sources"
# (optional: an address for each client)}: every client makes one connection at the same moment,
# sends `request` (hex) and reads to the end. Prints per client [what it read, seconds until its
# end, how it ended: "closed" (in order), "reset", "timeout" or the error].
PLAIN_CLIENTS = r"""
import json, socket, sys, threading, time
cfg = json.loads(sys.argv[1])
start = threading.Barrier(cfg["clients"])
results = [None] * cfg["clients"]

def client(n):
    start.wait()
    began = time.monotonic()
    back, end = b"", "closed"
    try:
        source = (cfg["sources"][n], 0) if "sources" in cfg else None
        s = socket.create_connection((cfg["host"], cfg["port"]), timeout=20,
                                     source_address=source)
        try:
            s.sendall(bytes.fromhex(cfg["request"]))
            while chunk := s.recv(65536):
                back += chunk
        finally:
            s.close()
    except socket.timeout:
        end = "timeout"
    except ConnectionResetError:
        end = "reset"
    except OSError as e:
        end = repr(e)
    results[n] = [back.decode("latin-1"), time.monotonic() - began, end]

threads = [threading.Thread(target=client, args=(n,)) for n in range(cfg["clients"])]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps(results))
"""


def whole_http(answer, status):
    """Whether `answer` is a whole HTTP answer with `status`: its body as long as it says, or
    (a page without a length) ending with its HTML."""
    head, _, body = answer.partition("\r\n\r\n")
    lines = head.split("\r\n")
    if lines[0].split(" ")[1:2] != [status]:
        return False
    lengths = [line.split(":", 1)[1] for line in lines[1:]
               if line.lower().startswith("content-length:")]
    if lengths:
        return len(body.encode("latin-1")) == int(lengths[0])
    return body.rstrip().lower().endswith("</html>")


def ipp_busy_answer(answer):
    """Whether `answer` is a whole HTTP 200 answer whose IPP status is server-error-busy."""
    return whole_http(answer, "200") and answer.partition("\r\n\r\n")[2][2:4] == "\x05\x07"


def http_outcome(answer):
    return "page" if whole_http(answer, "200") else "busy" if whole_http(answer, "503") else None


def lpd_outcome(answer):
    # LPD's busy answer is an orderly close with nothing.
    return "answer" if "lp1" in answer else "busy" if answer == "" else None


def ftp_outcome(answer):
    if answer.startswith("220 ") and "\r\n221 " in answer:
        return "answer"
    return "busy" if answer.startswith("421 ") and answer.count("\r\n") == 1 else None


def https_clients_of_their_own(rig):
    """One curl a client, each from an address of its own, all at once: per client its outcome
    ("page" for a whole 200 page, "busy" for a whole 503, else curl's code, exit code and
    message) and its seconds."""
    runs = [rig.net.peer_popen(["curl", "-sk", "--interface", source, "--max-time", "30",
                                "-o", "/dev/null", "-w",
                                "%{http_code} %{exitcode} %{time_total} %{errormsg}",
                                f"https://{DEVICE_ADDR}/"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for source in NEWCOMERS[:CLIENTS]]
    results = []
    for run in runs:
        line, _ = run.communicate(timeout=90)
        code, exitcode, seconds, *_ = line.split(" ") + ["", "", ""]
        outcome = {"200": "page", "503": "busy"}.get(code) if exitcode == "0" else None
        results.append((outcome or line, float(seconds or "inf")))
    return results


# A print-file upload that stops in its body (inside the header of its first part): each holds
# a task of its web service until the body limit.
STALLED_UPLOAD = (f"POST /cgibin/print_file_en HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\n"
                  "Content-Type: multipart/form-data; boundary=stalled\r\n"
                  "Content-Length: 100000\r\n\r\n--stalled\r\nContent-Disposition: form-dat")


SLOW_BOARD = 5  # percent of one core: the daemon as on a slower board beside other work


@pytest.mark.parametrize("quota", [None, SLOW_BOARD], ids=["full", "slow"])
def test_https_beside_stalled_uploads_on_both_web_ports_is_answered_in_time(shared, quota):
    """One host keeps its share of print uploads stalled in their bodies on 80 and 443 (opened
    again when closed), and four hosts each keep 24 silent and 24 one-byte connections open to
    both ports: every one of CLIENTS HTTPS clients of another address still gets a page or a
    whole busy answer within ANSWER_TIME, also with the daemon held to SLOW_BOARD percent of a
    core."""
    with cpu_quota(shared.daemon.pid, quota) if quota else contextlib.nullcontext():
        https_beside_stalled_uploads(shared)


def https_beside_stalled_uploads(shared):
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(80) + daemon.accepted_connections(443) == 0,
             30, "earlier connections closed")
    with peer_scripts(shared) as start:
        start(HOLD, {"host": DEVICE_ADDR,
                     "groups": [[SILENT_HOST, 80, SHARE, False, STALLED_UPLOAD],
                                [SILENT_HOST, 443, SHARE, True, STALLED_UPLOAD]]})
        start(STALL_ALL, {"host": DEVICE_ADDR, "ports": [80, 443], "sources": ATTACKERS,
                          "each": 24})
        for port in (80, 443):
            wait_for(lambda port=port: established(shared, port) >= 8, 60,
                     f"the stalls hold every task on {port}")
        results = https_clients_of_their_own(shared)
    assert len(results) == CLIENTS, results
    assert {outcome for outcome, _ in results} <= {"page", "busy"}, results
    assert max(seconds for _, seconds in results) < ANSWER_TIME, results


# Runs in the peer namespace: argv[1] JSON {"host", "port", "sources"}: from every source one
# connection that asks for a page and reads its answer to the device's end of it, then sends a
# byte a second and never closes; prints "open" once every answer has come, holds them until stdin
# ends.
LINGERERS = r"""
import json, socket, sys, threading, time
cfg = json.loads(sys.argv[1])
held = []

def linger(source, answered):
    try:
        s = socket.create_connection((cfg["host"], cfg["port"]), timeout=30,
                                     source_address=(source, 0))
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        while s.recv(65536):
            pass
        held.append(s)
    except OSError:
        return
    finally:
        answered.set()
    try:
        while True:
            time.sleep(1)
            s.sendall(b"x")
    except OSError:
        pass

made = []
for source in cfg["sources"]:
    answered = threading.Event()
    threading.Thread(target=linger, args=(source, answered), daemon=True).start()
    made.append(answered)
for answered in made:
    answered.wait()
print("open" if len(held) == len(made) else "failed", flush=True)
sys.stdin.readline()
"""
LINGERING = NEWCOMERS[16:56]  # more peers than the device keeps lingering without their tasks
UPLOAD_BYTES = 32 << 20  # far more than the device reads before its busy answer

# Runs in the peer namespace: argv[1] JSON {"host", "port", "tls", "seconds"}: a client that sends
# a print upload's head, then its body in small pieces over `seconds` (longer than the device waits
# for input that stops, far shorter than it drains an answered client), and only then reads its
# answer, as simple clients do; prints the answer's status line, or the error that ended it.
SLOW_UPLOAD = r"""
import json, socket, ssl, sys, time
cfg = json.loads(sys.argv[1])
PIECE = 16384
pieces = int(cfg["seconds"] * 10)
try:
    s = socket.create_connection((cfg["host"], cfg["port"]), timeout=60)
    if cfg["tls"]:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        s = ctx.wrap_socket(s)
    s.sendall(("POST /printer/lp1 HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n\r\n"
               % (cfg["host"], PIECE * pieces)).encode())
    for _ in range(pieces):
        s.sendall(b"p" * PIECE)
        time.sleep(0.1)
    answer = b""
    while b"\r\n" not in answer:
        got = s.recv(4096)
        if not got:
            break
        answer += got
    print(answer.split(b"\r\n")[0].decode(errors="replace"), flush=True)
except OSError as e:
    print(f"failed: {e!r}", flush=True)
"""


def curl_upload(rig, scheme, port, tmp_path):
    """curl, which reads its answer while it sends: its code, exit code and error."""
    upload = tmp_path / "upload.prn"
    upload.write_bytes(b"print data line\n" * (UPLOAD_BYTES // 16))
    r = rig.net.peer_run(["curl", "-sk", "--max-time", "60", "-o", "/dev/null",
                          "-H", "Expect:", "--data-binary", f"@{upload}",
                          "-w", "%{http_code} %{exitcode} %{errormsg}",
                          f"{scheme}://{DEVICE_ADDR}:{port}/printer/lp1"],
                         check=False, timeout=120)
    return r.stdout


def slow_upload(rig, scheme, port, tmp_path):
    """A client that sends for 12 s before it reads: its answer's status line."""
    cfg = {"host": DEVICE_ADDR, "port": port, "tls": scheme == "https", "seconds": 12}
    r = rig.net.peer_run(["/usr/bin/python3", "-c", SLOW_UPLOAD, json.dumps(cfg)], check=False,
                         timeout=120)
    return r.stdout.strip()


# Per client: how it uploads, and how its whole busy answer shows.
REFUSED_UPLOADS = {
    "curl": (curl_upload, "503 0 "),
    "sends-before-it-reads": (slow_upload, ("HTTP/1.0 503 ", "HTTP/1.1 503 ")),
}


@pytest.mark.parametrize("client", REFUSED_UPLOADS)
@pytest.mark.parametrize("scheme,port", [("http", 80), ("https", 443)])
def test_a_refused_upload_that_keeps_sending_reads_its_busy_answer(shared, tmp_path, scheme,
                                                                   port, client):
    """Peers that keep their answered connections open and sending fill the device's lingering
    closes, and four hosts hold every task of the web service with stalled request bodies; a
    client uploads a print file meanwhile: it is refused, and it reads the whole 503 while it
    still sends (or once it has sent all, for seconds), not a reset under its upload."""
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(80) + daemon.accepted_connections(port) == 0,
             30, "earlier connections closed")
    upload, refused = REFUSED_UPLOADS[client]
    with peer_scripts(shared) as start:
        start(LINGERERS, {"host": DEVICE_ADDR, "port": 80, "sources": LINGERING})
        shares = [SHARE, SHARE // 2, SHARE // 4, SHARE // 4]  # all eight tasks
        start(HOLD, {"host": DEVICE_ADDR, "groups": [[host, port, count, port == 443, STALLED_IPP]
                                                     for host, count in zip(ATTACKERS, shares)]})
        wait_for(lambda: daemon.accepted_connections(port) >= sum(shares), 10, "bodies held")
        answer = upload(shared, scheme, port, tmp_path)
    assert answer.startswith(refused), answer


def ftp_outcome_of_an_idle_address(answer):
    # A client whose address holds no connection is not told that its address has too many.
    return None if "your address" in answer else ftp_outcome(answer)


# A request body that never comes: it holds a task of the web service for a minute.
STALLED_BODY = [SILENT_HOST, 80, SHARE, False, STALLED_IPP]
# Per case: the port, the stalling hosts, the byte their one-byte connections send, the stalled
# bodies beside them, what each client sends, how its answer is judged, and whether every client
# comes from an address of its own (else all from the peer's).
PLAIN_STALLS = {
    "http": (80, PLAIN_ATTACKERS, "16", None, b"GET / HTTP/1.0\r\n\r\n", http_outcome, False),
    "http-beside-stalled-bodies": (80, ATTACKERS, "16", STALLED_BODY, b"GET / HTTP/1.0\r\n\r\n",
                                   http_outcome, False),
    "lpd": (515, PLAIN_ATTACKERS, "02", None, b"\x03lp1\n", lpd_outcome, False),
    "ftp": (21, PLAIN_ATTACKERS, "16", None, b"QUIT\r\n", ftp_outcome, False),
    "ftp-clients-of-their-own": (21, PLAIN_ATTACKERS, "16", None, b"QUIT\r\n",
                                 ftp_outcome_of_an_idle_address, True),
}


# Where the busy answer says nothing of the daemon serving (LPD's is a close with nothing), a
# client must be served: bursts one after another until one of their clients gets its answer.
# A burst has had one at least in most runs; all SERVED_BURSTS without one is no chance.
SERVED_BY_SOME = {"lpd": "answer"}
SERVED_BURSTS = 10


@contextlib.contextmanager
def peer_scripts(rig):
    """`start(code, cfg, ready=b"open")` runs a script in the peer namespace with `cfg` (JSON) and
    returns its process once its first line says `ready`; at the end every script's input is
    closed (which ends it) and it is waited for."""
    procs = []

    def start(code, cfg, ready=b"open"):
        procs.append(rig.net.peer_popen(["/usr/bin/python3", "-c", code, json.dumps(cfg)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE))
        assert procs[-1].stdout.readline().strip() == ready
        return procs[-1]

    try:
        yield start
    finally:
        for proc in procs:
            proc.stdin.close()
            proc.wait(timeout=30)


def established(rig, port):
    """Established connections to the device's `port`, counted in one dump of the kernel's."""
    out = rig.net.device_run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"])
    return len(out.stdout.splitlines())


@pytest.mark.parametrize("case", PLAIN_STALLS)
def test_stalls_on_plain_services_leave_other_clients_an_answer_or_a_busy_answer(shared, case):
    """Eight hosts each keep 24 silent and 24 one-byte connections open to a plain service (or
    four beside a host that holds its share with stalled request bodies), which fill its tasks:
    every one of CLIENTS clients of another address (or of addresses of their own) still gets its
    page or answer (the FTP greeting and goodbye, LPD's queue) or the service's whole busy answer
    within ANSWER_TIME, which blames the client's address only where it holds its share."""
    port, attackers, byte, bodies, request, outcome_of, own_sources = PLAIN_STALLS[case]
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(port) == 0, 30, "earlier connections closed")
    with peer_scripts(shared) as start:
        if bodies:
            start(HOLD, {"host": DEVICE_ADDR, "groups": [bodies]})
            wait_for(lambda: daemon.accepted_connections(port) >= SHARE, 10, "bodies held")
        start(STALL_ALL, {"host": DEVICE_ADDR, "ports": [port], "sources": attackers, "each": 24,
                          "byte": byte})
        # Counted by the kernel at once: the daemon's own sockets churn too fast under this load
        # for a count over its descriptors to see them all.
        wait_for(lambda: established(shared, port) >= 8, 60, "the stalls hold every task")
        cfg = {"host": DEVICE_ADDR, "port": port, "clients": CLIENTS, "request": request.hex()}
        if own_sources:
            cfg["sources"] = NEWCOMERS[:CLIENTS]
        served = SERVED_BY_SOME.get(case)
        outcomes = collections.Counter()
        for _ in range(SERVED_BURSTS if served else 1):
            out = shared.net.peer_run(["/usr/bin/python3", "-c", PLAIN_CLIENTS,
                                       json.dumps(cfg)], timeout=120)
            results = json.loads(out.stdout)
            assert len(results) == CLIENTS, results
            for answer, seconds, end in results:
                assert end == "closed" and outcome_of(answer), results
                assert 0 <= seconds < ANSWER_TIME, results
            outcomes.update(outcome_of(answer) for answer, _, _ in results)
            if outcomes[served]:
                break
    assert not served or outcomes[served], outcomes


# Runs in the peer namespace: argv[1] JSON {"host", "port", "sources", "every"}: from the next of
# `sources` every `every` seconds a connection that sends nothing (a newcomer the full service
# takes in while its tasks are held), closed 6 s later; prints "open" after the first, stops
# when stdin ends.
NEWCOMER_STREAM = r"""
import json, select, socket, sys, time
cfg = json.loads(sys.argv[1])
made = []
n = 0
while True:
    try:
        made.append((time.monotonic(), socket.create_connection(
            (cfg["host"], cfg["port"]), timeout=2,
            source_address=(cfg["sources"][n % len(cfg["sources"])], 0))))
    except OSError:
        pass
    if n == 0:
        print("open", flush=True)
    n += 1
    while made and made[0][0] < time.monotonic() - 6:
        made.pop(0)[1].close()
    if select.select([sys.stdin], [], [], cfg["every"])[0]:
        break
"""

# Runs in the peer namespace: argv[1] JSON {"host", "port", "before", "after", "pause"}: a TLS
# client that sends `before` (hex) once its handshake is done, says "ready", pauses `pause`
# seconds, sends `after` (if the connection still takes it) and reads to the end. Prints
# {"answer": what it read, "end": "closed", "reset" or the error}.
PAUSED_TLS = r"""
import json, socket, ssl, sys, time
cfg = json.loads(sys.argv[1])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection((cfg["host"], cfg["port"]), timeout=20))
s.sendall(bytes.fromhex(cfg["before"]))
print("ready", flush=True)
time.sleep(cfg["pause"])
try:
    s.sendall(bytes.fromhex(cfg["after"]))
except OSError:
    pass
back, end = b"", "closed"
try:
    while chunk := s.recv(65536):
        back += chunk
except ConnectionResetError:
    end = "reset"
except OSError as e:
    end = repr(e)
print(json.dumps({"answer": back.decode("latin-1"), "end": end}), flush=True)
"""

PAUSE = 4.0  # seconds an honest TLS client pauses: longer than a full service lets a head idle
IPP_HEAD = (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\nContent-Type: application/ipp\r\n"
            "Content-Length: 9\r\n\r\n")
IPP_BODY = "\x01\x01\x00\x0b\x00\x00\x00\x01\x03"  # Get-Printer-Attributes, request id 1
# Per service: the port and the request, split where the client pauses in mid-head.
PAUSED_REQUESTS = {
    "https": (443, "GET / HTTP/1.1\r\n", f"Host: {DEVICE_ADDR}\r\nConnection: close\r\n\r\n"),
    "ipps": (631, IPP_HEAD[:25], IPP_HEAD[25:] + IPP_BODY),
}


@pytest.mark.parametrize("where", ["after-handshake", "mid-head"])
@pytest.mark.parametrize("service", PAUSED_REQUESTS)
def test_a_tls_client_whose_pause_gave_its_task_away_gets_the_busy_answer(shared, service,
                                                                          where):
    """Three hosts hold all but one task of the service with stalled request bodies; an honest
    TLS client takes the last one and pauses after its handshake or in the middle of its head
    while a newcomer of a fresh address comes every half second: its task goes to a newcomer,
    and it is read the service's whole busy answer inside TLS (503, or server-error-busy once its
    head shows an IPP request), not a bare close."""
    port, first, rest = PAUSED_REQUESTS[service]
    before, after = ("", first + rest) if where == "after-handshake" else (first, rest)
    daemon = shared.daemon
    wait_for(lambda: daemon.accepted_connections(port) == 0, 30, "earlier connections closed")
    shares = [SHARE, SHARE // 2, SHARE // 4]  # all but one of the eight tasks
    cfg = {"host": DEVICE_ADDR, "groups": [[host, port, count, True, STALLED_IPP]
                                           for host, count in zip(ATTACKERS, shares)]}
    with peer_scripts(shared) as start:
        start(HOLD, cfg)
        wait_for(lambda: daemon.accepted_connections(port) >= sum(shares), 10, "bodies held")
        client = start(PAUSED_TLS, {"host": DEVICE_ADDR, "port": port,
                                    "before": before.encode().hex(),
                                    "after": after.encode("latin-1").hex(), "pause": PAUSE},
                       b"ready")
        start(NEWCOMER_STREAM, {"host": DEVICE_ADDR, "port": port, "sources": NEWCOMERS,
                                "every": 0.5})
        result = json.loads(client.stdout.readline())
    # A head that shows an IPP request is answered as IPP, any other with the web's 503.
    shows_ipp = service == "ipps" and where == "mid-head"
    busy = ipp_busy_answer if shows_ipp else lambda answer: whole_http(answer, "503")
    assert result["end"] == "closed" and busy(result["answer"]), result


# Runs in the peer namespace: argv[1] JSON {"host", "groups": [[source, port, count, opening]],
# "trickle"}: from each source `count` connections to `port` that send `opening` (hex) and then
# one byte of `trickle` (hex) a second, which ends no command or request line; one that the
# device ends is opened again. Prints "open" once all are made and holds them until stdin ends.
TRICKLE = r"""
import json, socket, sys, threading, time
cfg = json.loads(sys.argv[1])

def connect(source, port, opening):
    try:
        s = socket.create_connection((cfg["host"], port), timeout=5, source_address=(source, 0))
        s.sendall(bytes.fromhex(opening))
        s.settimeout(1)
        return s
    except OSError:
        return None

def hold(source, port, opening, first):
    s = connect(source, port, opening)
    first.set()
    while True:
        try:
            if s and s.recv(4096):
                continue
        except socket.timeout:
            try:
                s.sendall(bytes.fromhex(cfg["trickle"]))
                continue
            except OSError:
                pass
        except OSError:
            pass
        if s:
            s.close()
        else:
            time.sleep(0.2)
        s = connect(source, port, opening)

made = []
for source, port, count, opening in cfg["groups"]:
    for _ in range(count):
        first = threading.Event()
        threading.Thread(target=hold, args=(source, port, opening, first), daemon=True).start()
        made.append(first)
for first in made:
    first.wait()
print("open", flush=True)
sys.stdin.readline()
"""

# Runs in the peer namespace: argv[1] JSON {"host", "port", "steps"}: a plain client that runs
# its steps: ["send", hex], ["recv", n] (n bytes; a line for 0), ["ready", 0] (says "ready" and
# waits for a line on stdin), ["pause", seconds], ["shut", 0] (ends its sending side); then it
# reads to the end. Prints {"got": what each recv and the last read got, "end": "closed",
# "reset" or the error, "seconds": from its "ready" step, if any, to its end}.
PLAIN_STEPS = r"""
import json, socket, sys, time
cfg = json.loads(sys.argv[1])
s = socket.create_connection((cfg["host"], cfg["port"]), timeout=20)
got, end = [], "closed"
began = time.monotonic()

def recv(n):
    back = b""
    while (len(back) < n) if n else not back.endswith(b"\n"):
        chunk = s.recv(n - len(back) if n else 1)
        if not chunk:
            break
        back += chunk
    return back

try:
    for step, arg in cfg["steps"]:
        if step == "send":
            s.sendall(bytes.fromhex(arg))
        elif step == "recv":
            got.append(recv(arg).decode("latin-1"))
        elif step == "ready":
            print("ready", flush=True)
            sys.stdin.readline()
            began = time.monotonic()
        elif step == "pause":
            time.sleep(arg)
        elif step == "shut":
            s.shutdown(socket.SHUT_WR)
    rest = b""
    while chunk := s.recv(65536):
        rest += chunk
    got.append(rest.decode("latin-1"))
except ConnectionResetError:
    end = "reset"
except OSError as e:
    end = repr(e)
print(json.dumps({"got": got, "end": end, "seconds": time.monotonic() - began}), flush=True)
"""

FRESH_HOSTS = ATTACKERS[:3]  # three addresses that hold all but one task of a service
HELD = [SHARE, SHARE // 2, SHARE // 4]  # their shares: 7 of the 8 tasks
PLAIN_PAUSE = 3.0  # seconds an honest plain client pauses: longer than a head may idle


def run_beside_churn(rig, port, groups, steps, script=TRICKLE, trickle="61", client_first=False):
    """`groups` ([source, port, count, opening]) hold all but one task of the service on `port`;
    a client of the peer's address takes the last one (or, `client_first`, the first) and runs
    `steps`; from its "ready" step on, a silent newcomer of a fresh address comes every half
    second. The client's result."""
    daemon = rig.daemon
    wait_for(lambda: daemon.accepted_connections(port) == 0, 30, "earlier connections closed")
    with peer_scripts(rig) as start:
        client_cfg = {"host": DEVICE_ADDR, "port": port, "steps": steps}
        client = start(PLAIN_STEPS, client_cfg, b"ready") if client_first else None
        start(script, {"host": DEVICE_ADDR, "groups": groups, "trickle": trickle})
        held = sum(group[2] for group in groups) + (1 if client else 0)
        wait_for(lambda: daemon.accepted_connections(port) >= held, 10, "held connections")
        client = client or start(PLAIN_STEPS, client_cfg, b"ready")
        start(NEWCOMER_STREAM, {"host": DEVICE_ADDR, "port": port, "sources": NEWCOMERS,
                                "every": 0.5})
        client.stdin.write(b"go\n")
        client.stdin.flush()
        return json.loads(client.stdout.readline())


def lpd_file(code, data, name):
    """An LPD subcommand and its file: the command line, then the file with its 0 byte."""
    return (bytes([code]) + f"{len(data)} {name}\n".encode()).hex(), (data + b"\0").hex()


def lpd_steps(where, job):
    """A receive-job session of `job` (a control file naming it, one data file) that pauses
    PLAIN_PAUSE at `where`: every command and file is acknowledged with one 0 byte."""
    data = f"{job} data\n".encode() * 20
    control = f"Hclient\nPpauser\nJ{job}\nN{job}\nldfA001client\n".encode()
    files = {"control": lpd_file(2, control, "cfA001client"),
             "data": lpd_file(3, data, "dfA001client")}
    first, then = ("data", "control") if where == "before-control-file" else ("control", "data")
    steps = [["send", b"\x02lp1\n".hex()], ["recv", 1], ["ready", 0]]
    if where == "after-receive-job":
        steps.append(["pause", PLAIN_PAUSE])
    for n, kind in enumerate((first, then)):
        if n == 1 and where != "after-receive-job":
            steps.append(["pause", PLAIN_PAUSE])
        command, body = files[kind]
        steps += [["send", command], ["recv", 1], ["send", body], ["recv", 1]]
    return steps + [["shut", 0]], data


@pytest.mark.parametrize("where", ["before-data-file", "after-receive-job",
                                   "before-control-file"])
def test_a_begun_lpd_job_keeps_its_task_through_a_pause(shared, where):
    """Three hosts hold all but one of LPD's tasks with command lines they trickle a byte a
    second, and a silent newcomer of a fresh address comes every half second: a client that
    pauses PLAIN_PAUSE in its job (before its data file, right after the receive-job
    acknowledgement, or with its data file first, before its control file) keeps its task, gets
    every acknowledgement, and its job prints once under its name."""
    job = f"paused-{where}"
    steps, data = lpd_steps(where, job)
    groups = [[host, 515, count, b"\x02".hex()] for host, count in zip(FRESH_HOSTS, HELD)]
    result = run_beside_churn(shared, 515, groups, steps)
    assert result["got"] == ["\0"] * 5 + [""] and result["end"] == "closed", result
    printer = shared.printer
    wait_for(lambda: data in printer.printed(), 30, "the job printed")
    rows = wait_for(lambda: [row for row in job_rows(shared) if job in row.values()], 20,
                    "the job in the history")
    assert [row["Name"] for row in rows] == [job] and "pauser@client" in rows[0].values(), rows
    assert printer.printed().count(data) == 1


def test_an_idle_logged_in_ftp_session_keeps_its_task(shared):
    """A session logs in first; three hosts then hold the other FTP tasks with logged-in
    sessions, and a silent newcomer of a fresh address comes every half second: the session,
    idle PLAIN_PAUSE and the idlest of them all, keeps its task and is answered its NOOP and
    QUIT, never the busy reply."""
    steps = [["recv", 0], ["send", b"USER bob\r\n".hex()], ["recv", 0], ["ready", 0],
             ["pause", PLAIN_PAUSE], ["send", b"NOOP\r\n".hex()], ["recv", 0],
             ["send", b"QUIT\r\n".hex()], ["recv", 0]]
    groups = [[host, 21, count, False, "USER bob\r\n"] for host, count in zip(FRESH_HOSTS, HELD)]
    result = run_beside_churn(shared, 21, groups, steps, script=HOLD, client_first=True)
    assert [line[:4] for line in result["got"]] == ["220 ", "230 ", "200 ", "221 ", ""], result
    assert result["end"] == "closed", result


# Per service: what holds all but one task with a request already begun (a body that does not
# come, a receive-job command, a log-in), the head the client leaves unfinished, and whether what
# it then reads is that service's whole busy answer (after FTP's greeting).
YIELDED_PLAIN = {
    "http": (80, STALLED_IPP, "GET / HTTP/1.1\r\n", lambda got: whole_http(got[0], "503")),
    # The yielded client's address held one task, not its share: the reply blames no address.
    "ftp": (21, "USER bob\r\n", "", lambda got: got[0].startswith("220 ") and
            "".join(got[1:]) == "421 Too many connections; try later.\r\n"),
    "lpd": (515, "\x02lp1\n", "\x02lp", lambda got: got == [""]),
}


@pytest.mark.parametrize("service", YIELDED_PLAIN)
def test_a_plain_head_whose_pause_gave_its_task_away_gets_one_busy_answer(shared, service):
    """Three hosts hold all but one task of a plain service with begun requests; a client takes
    the last one and stops in its head while newcomers of fresh addresses come: its task goes to
    a newcomer, and it reads the service's whole busy answer (for LPD a close with nothing) and
    nothing after it, then an orderly close."""
    port, holding, head, whole = YIELDED_PLAIN[service]
    steps = ([["recv", 0]] if service == "ftp" else []) + [["send", head.encode().hex()],
                                                           ["ready", 0]]
    groups = [[host, port, count, False, holding] for host, count in zip(FRESH_HOSTS, HELD)]
    result = run_beside_churn(shared, port, groups, steps, script=HOLD)
    assert result["end"] == "closed" and whole(result["got"]), result
    # Once it has idled its 2 s, well before its head deadline (10 s from its connection).
    assert 1.5 < result["seconds"] < 8, result


# Runs in the peer namespace: argv[1] JSON {"listen", "port", "host", "source", "delay"}: a
# path with `delay` seconds each way: every connection to listen:port is carried to host:port
# from `source`, each chunk (and the end of each side) after `delay`. Prints "listening", runs
# until stdin ends.
SLOW_PATH = r"""
import asyncio, json, sys
cfg = json.loads(sys.argv[1])

async def carry(reader, writer):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            await asyncio.sleep(max(0, due - loop.time()))
            if not chunk:
                writer.write_eof()
                return
            writer.write(chunk)
            await writer.drain()

    delivery = asyncio.ensure_future(deliver())
    try:
        while chunk := await reader.read(65536):
            queue.put_nowait((loop.time() + cfg["delay"], chunk))
    except OSError:
        pass
    queue.put_nowait((loop.time() + cfg["delay"], b""))
    try:
        await delivery
    except OSError:
        pass

async def serve(reader, writer):
    try:
        far_reader, far_writer = await asyncio.open_connection(
            cfg["host"], cfg["port"], local_addr=(cfg["source"], 0))
    except OSError:
        writer.close()
        return
    await asyncio.gather(carry(reader, far_writer), carry(far_reader, writer))
    far_writer.close()
    writer.close()

async def main():
    await asyncio.start_server(serve, cfg["listen"], cfg["port"])
    print("listening", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)

asyncio.run(main())
"""
SLOW_FETCHES = 6


@contextlib.contextmanager
def slow_path_beside_churn(rig, port, script, groups, delay):
    """`groups` of `script` (HOLD or TRICKLE) hold all but one task of the service on `port`, a
    silent newcomer of a fresh address comes every half second, and the peer's own address
    carries connections to `port` over a path of `delay` seconds each way while it lasts."""
    daemon = rig.daemon
    wait_for(lambda: daemon.accepted_connections(port) == 0, 30, "earlier connections closed")
    with peer_scripts(rig) as start:
        start(script, {"host": DEVICE_ADDR, "groups": groups, "trickle": "61"})
        held = sum(group[2] for group in groups)
        wait_for(lambda: daemon.accepted_connections(port) >= held, 10, "held connections")
        start(NEWCOMER_STREAM, {"host": DEVICE_ADDR, "port": port, "sources": NEWCOMERS,
                                "every": 0.5})
        start(SLOW_PATH, {"listen": PEER_ADDR, "port": port, "host": DEVICE_ADDR,
                          "source": SLOW_HOST, "delay": delay}, b"listening")
        yield


def test_curl_over_a_slow_path_is_answered_beside_the_churn(shared):
    """Three hosts hold 7 of the 8 HTTPS tasks with connections that send nothing (opened again
    when ended) while a silent newcomer of a fresh address comes every half second: curl over a
    path of 2.5 s round trips, whose handshake waits that long for each of its turns, gets a page
    or a whole busy answer in every one of SLOW_FETCHES fetches, never a cut handshake."""
    groups = [[host, 443, count, False, ""] for host, count in zip(FRESH_HOSTS, HELD)]
    with slow_path_beside_churn(shared, 443, HOLD, groups, 1.25):
        outcomes = []
        for _ in range(SLOW_FETCHES):
            r = shared.net.peer_run(["curl", "-sk", "--max-time", "60", "-o", "/dev/null",
                                     "-w", "%{http_code} %{exitcode}", f"https://{PEER_ADDR}/"],
                                    check=False, timeout=90)
            outcomes.append(r.stdout)
    assert set(outcomes) <= {"200 0", "503 0"}, outcomes


def test_lprng_over_a_slow_path_prints_once_beside_the_churn(shared, tmp_path):
    """Three hosts hold all but one of LPD's tasks with command lines they trickle a byte a
    second, and a silent newcomer of a fresh address comes every half second: LPRng's lpr over a
    path of 3 s round trips, which waits a round trip for each acknowledgement of its job, gets
    them all (exit 0) and its job prints once."""
    data = b"slow path lpr job\n" * 40
    job_file = tmp_path / "slow-path-job.txt"
    job_file.write_bytes(data)
    groups = [[host, 515, count, b"\x02".hex()] for host, count in zip(FRESH_HOSTS, HELD)]
    with slow_path_beside_churn(shared, 515, TRICKLE, groups, 1.5):
        r = lprng(shared, "lpr", "-P", f"lp1@{PEER_ADDR}", "-b", str(job_file))
    assert r.returncode == 0, r.stderr
    printer = shared.printer
    wait_for(lambda: data in printer.printed(), 30, "the job printed")
    assert printer.printed().count(data) == 1
