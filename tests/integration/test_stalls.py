"""Slow and silent clients against the stream services: one client address holds at most half
of a service's free tasks, so that stalls from one, two or three addresses leave a task for
another address, which is served at once, while the stalled connections beyond each share get
the busy answer (inside TLS over TLS, or an orderly close), never a reset; the same when one
address keeps its answered web connections open; a request head or command line that trickles
in is cut off at its deadline (an eight-client slowloris on HTTP among them); an FTP PASV
without its data connection ends with 425; a raw client's half-close does not keep its job open
for the receive time-out. The cases that wait for a deadline run side by side, so the
module lasts about as long as the longest of them. One daemon serves the module."""
import json
import queue
import struct
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from raw_print import start

TASKS = 8                 # tasks of each of these services
HEAD_LIMIT = 10.0         # seconds a request head or command line may take
RECEIVE_TIMEOUT = 77      # job_rcvtmout of the module's daemon
OTHER_ADDR = "192.0.2.3"  # the address served while PEER_ADDR stalls
SLOW_ADDRS = [f"192.0.2.{n}" for n in range(10, 18)]  # the slowloris clients
LONE_ADDR = "192.0.2.20"  # one trickling client per other service
HOLDER_ADDR = "192.0.2.21"  # keeps its answered web connections open
HOLDER_COUNT = 40           # more than the device lets linger without a task
STALL_ADDRS = [PEER_ADDR, "192.0.2.22", "192.0.2.23"]  # stall side by side

# Peer side: opens connections (one per source address given, one after another, so that the
# device takes them in this order), then with TLS when asked and side by side sends the prefix,
# then the trickle on every open connection each interval. Prints JSON lines: "open" once all
# are connected (and through their handshakes), {"closed": i, "t": seconds since the first
# connect, which is where the device's deadlines start, "reset": the device reset it, "answer":
# the first bytes it sent} when the device ends one, and "end" when stdin closes or the time is
# up.
STALLER = r"""
import json, select, socket, ssl, sys, threading, time
cfg = json.loads(sys.argv[1])
def emit(x):
    print(json.dumps(x), flush=True)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
alive, refused, answers = {}, {}, {}
def start(i, s):
    try:
        if cfg["tls"]:
            s = ctx.wrap_socket(s)
        s.sendall(bytes.fromhex(cfg["prefix"]))
    except OSError as e:
        # Ended by the device before the prefix went through.
        refused[i] = isinstance(e, ConnectionResetError)
        return
    s.setblocking(False)
    alive[i] = s
    answers[i] = b""
connected = []
t0 = time.monotonic()
for i, src in enumerate(cfg["src"]):
    s = socket.socket()
    s.bind((src, 0))
    s.settimeout(20)
    try:
        s.connect((cfg["host"], cfg["port"]))
    except OSError as e:
        refused[i] = isinstance(e, ConnectionResetError)
        continue
    connected.append((i, s))
threads = [threading.Thread(target=start, args=c) for c in connected]
for t in threads:
    t.start()
for t in threads:
    t.join()
emit("open")
for i, reset in refused.items():
    emit({"closed": i, "t": 0.0, "reset": reset, "answer": ""})
def closed(i, reset):
    del alive[i]
    emit({"closed": i, "t": time.monotonic() - t0, "reset": reset,
          "answer": answers[i][:200].decode("latin-1")})
trickle = bytes.fromhex(cfg["trickle"])
opened = time.monotonic()
next_send = opened + cfg["interval"]
while time.monotonic() - opened < cfg["limit"]:
    ready, _, _ = select.select(list(alive.values()) + [sys.stdin], [], [], 0.05)
    if sys.stdin in ready:
        break
    for i, s in list(alive.items()):
        if s not in ready and not (cfg["tls"] and s.pending()):
            continue
        try:
            data = s.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            continue
        except ConnectionResetError:
            closed(i, True)
            continue
        except OSError:
            data = b""
        answers[i] += data
        if not data:
            closed(i, False)
    if trickle and time.monotonic() >= next_send:
        next_send += cfg["interval"]
        for i, s in list(alive.items()):
            try:
                s.send(trickle)
            except (ssl.SSLWantWriteError, BlockingIOError):
                pass
            except OSError as e:
                closed(i, isinstance(e, ConnectionResetError))
emit("end")
"""

# Peer side: one request from a source address (TLS when asked); prints {"answer": the
# first bytes of the whole answer, "t": seconds}, or {"error": ...}.
CLIENT = r"""
import json, socket, ssl, sys, time
cfg = json.loads(sys.argv[1])
t0 = time.monotonic()
try:
    s = socket.socket()
    s.bind((cfg["src"], 0))
    s.settimeout(cfg["timeout"])
    s.connect((cfg["host"], cfg["port"]))
    if cfg["tls"]:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        s = ctx.wrap_socket(s)
    s.sendall(bytes.fromhex(cfg["request"]))
    back = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        back += chunk
    print(json.dumps({"answer": back[:300].decode("latin-1"), "t": time.monotonic() - t0}))
except Exception as e:
    print(json.dumps({"error": repr(e), "t": time.monotonic() - t0}))
"""

# Peer side: web requests one after another whose connections it never closes once answered.
# Prints {"answered": n, "refused": m}, then holds them until stdin closes.
HOLDER = r"""
import json, socket, sys
cfg = json.loads(sys.argv[1])
held, answered, refused = [], 0, 0
for _ in range(cfg["count"]):
    s = socket.socket()
    s.bind((cfg["src"], 0))
    s.settimeout(20)
    back = b""
    try:
        s.connect((cfg["host"], 80))
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        while chunk := s.recv(65536):
            back += chunk
    except OSError:
        pass
    if b" 200 " in back[:20]:
        answered += 1
    else:
        refused += 1
    held.append(s)
print(json.dumps({"answered": answered, "refused": refused}), flush=True)
sys.stdin.readline()
"""

# Peer side: an FTP control connection; sends each command of argv[2] (JSON list) after the
# previous reply and prints every reply with the seconds it took, as JSON lines.
FTP_DIALOG = r"""
import json, socket, sys, time
s = socket.create_connection((sys.argv[1], 21), timeout=60)
f = s.makefile("rb")
def reply():
    t0 = time.monotonic()
    text = b""
    while True:
        line = f.readline()
        text += line
        if not line or (line[:3].isdigit() and line[3:4] == b" "):
            return {"reply": text.decode("latin-1"), "t": time.monotonic() - t0}
print(json.dumps(reply()), flush=True)
for command in json.loads(sys.argv[2]):
    if command:
        s.sendall(command.encode() + b"\r\n")
    print(json.dumps(reply()), flush=True)
"""

# Peer side: a raw print job of stdin, a half-close, then reads until the device closes;
# prints the seconds from the half-close to the device's close.
HALF_CLOSE = r"""
import socket, sys, time
data = sys.stdin.buffer.read()
s = socket.create_connection((sys.argv[1], 9100), timeout=120)
s.sendall(data)
s.shutdown(socket.SHUT_WR)
t0 = time.monotonic()
while s.recv(4096):
    pass
print(time.monotonic() - t0)
"""


def ipp_request():
    """A Get-Printer-Attributes request in its HTTP POST."""
    def attr(tag, name, value):
        return (struct.pack(">BH", tag, len(name)) + name.encode() +
                struct.pack(">H", len(value)) + value.encode())
    body = (struct.pack(">HHI", 0x0101, 0x000B, 1) + b"\x01" +
            attr(0x47, "attributes-charset", "utf-8") +
            attr(0x48, "attributes-natural-language", "en") +
            attr(0x45, "printer-uri", f"ipp://{DEVICE_ADDR}/ipp/lp1") + b"\x03")
    head = (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\nContent-Type: application/ipp\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


# Per service: port, TLS, what a stalled client sends before it stops, what a served client
# sends, and what its answer starts with or holds.
SERVICES = {
    "lpd": (515, False, b"", b"\x03lp1\n", b"lp1 no entries"),
    "ipp": (631, False, b"POST /ipp/lp1 HTTP/1.1\r\n", ipp_request(), b" 200 "),
    "ipps": (631, True, b"POST /ipp/lp1 HTTP/1.1\r\n", ipp_request(), b" 200 "),
    "http": (80, False, b"GET / HTTP/1.1\r\n", b"GET / HTTP/1.0\r\n\r\n", b" 200 "),
    "https": (443, True, b"GET / HTTP/1.1\r\n", b"GET / HTTP/1.0\r\n\r\n", b" 200 "),
    "ftp": (21, False, b"", b"QUIT\r\n", b"221 "),
}


class Staller:
    """STALLER in the peer namespace; `events` gets its JSON lines."""

    def __init__(self, rig, port, sources, tls=False, prefix=b"", trickle=b"", interval=1.0,
                 limit=40.0):
        cfg = {"host": DEVICE_ADDR, "port": port, "src": sources, "tls": tls,
               "prefix": prefix.hex(), "trickle": trickle.hex(), "interval": interval,
               "limit": limit}
        self.proc = rig.net.peer_popen(["/usr/bin/python3", "-c", STALLER, json.dumps(cfg)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.events = queue.Queue()
        self.ends = {}  # by connection: its "closed" event
        threading.Thread(target=self._read, daemon=True).start()
        assert self.next(30) == "open", "the stalled connections did not open"

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))
        self.events.put(None)

    def next(self, timeout):
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            return None
        if isinstance(event, dict) and "closed" in event:
            self.ends[event["closed"]] = event
        return event

    @property
    def closed(self):
        """By connection: seconds from "open" to its end."""
        return {i: e["t"] for i, e in self.ends.items()}

    def wait_closed(self, count, timeout):
        """Waits until `count` connections were closed by the device; False on time-out."""
        deadline = time.monotonic() + timeout
        while len(self.closed) < count:
            left = deadline - time.monotonic()
            if left <= 0 or self.next(left) in (None, "end"):
                return len(self.closed) >= count
        return True

    def collect(self, timeout):
        """Reads events until "end" (or the time-out); the closes seen."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            if self.next(left) in (None, "end"):
                break
        return self.closed

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(20)


def request(rig, port, data, src=OTHER_ADDR, tls=False, timeout=30):
    cfg = {"host": DEVICE_ADDR, "port": port, "src": src, "tls": tls, "request": data.hex(),
           "timeout": timeout}
    out = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", CLIENT,
                          json.dumps(cfg)], capture_output=True, timeout=timeout + 30)
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def stall_rig(make_module_rig):
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig, {"job_rcvtmout": str(RECEIVE_TIMEOUT)})
    for addr in [OTHER_ADDR, LONE_ADDR, HOLDER_ADDR, *SLOW_ADDRS, *STALL_ADDRS[1:]]:
        rig.net.set_peer_addr(addr)
    rig.wait_certificate()
    # Every service answers before the first stall.
    for name, (port, tls, _, served, expected) in SERVICES.items():
        wait_for(lambda: expected in request(rig, port, served, PEER_ADDR, tls).get(
            "answer", "").encode("latin-1"), 30, f"{name} answering")
    return rig


@pytest.fixture
def shared(stall_rig, request):
    request.node.ps_rigs = [stall_rig]
    return stall_rig


# Per address count: how many of its TASKS stalled connections each address keeps, one address
# after the other: fewer than are still free (half of them at most).
SHARES = {1: [4], 2: [4, 2], 3: [4, 2, 1]}
# What a connection beyond its address's share gets once its wait for a task is over: the busy
# answer, inside TLS over TLS (the stalled IPP request has no whole head: the HTTP one), or an
# orderly close.
BUSY = {"lpd": "", "ipp": "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n",
        "ipps": "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n",
        "http": "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n",
        "https": "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n", "ftp": "421 "}


@pytest.mark.parametrize("name,addresses", [(name, count) for count in SHARES
                                            for name in SERVICES if count == 1 or name != "lpd"])
def test_stalling_addresses_leave_a_task_for_another(shared, name, addresses):
    port, tls, stalled, served, expected = SERVICES[name]
    sources = [addr for addr in STALL_ADDRS[:addresses] for _ in range(TASKS)]
    kept = {k * TASKS + j for k, share in enumerate(SHARES[addresses]) for j in range(share)}
    wait_for(lambda: shared.daemon.accepted_connections(port) == 0, 20, f"{name} idle")
    staller = Staller(shared, port, sources, tls, stalled)
    try:
        # The connections beyond each address's share are answered busy and closed ...
        assert staller.wait_closed(len(sources) - len(kept), 8), \
            f"{name}: only {len(staller.closed)} of the stalled connections were refused"
        # ... and another address is served while the others still stall.
        result = request(shared, port, served, OTHER_ADDR, tls, timeout=8)
        assert expected in result.get("answer", "").encode("latin-1"), result
        assert staller.collect(0.2) == staller.closed
        # A refused connection is told from a kept one by what it received: the busy answer,
        # where a kept one gets nothing when its head limit ends it (over TLS the busy answers
        # of an address go a few at a time, each after its own handshake, so the last can come
        # near that limit). Where the busy answer is a close with nothing (LPD), by its end
        # long before that limit.
        busy = BUSY[name]
        refused = {i: e["t"] for i, e in staller.ends.items()
                   if (e["answer"].startswith(busy) if busy else e["t"] < HEAD_LIMIT / 2)}
        assert set(range(len(sources))) - set(refused) == kept, staller.ends
        if not tls:
            assert max(refused.values()) < HEAD_LIMIT / 2, refused
        # None of them was reset; the refused ones got the busy answer.
        for i, end in staller.ends.items():
            assert not end["reset"], end
            if i not in kept:
                assert end["answer"].startswith(busy) if busy else end["answer"] == "", end
    finally:
        staller.stop()


def test_answered_connections_left_open_do_not_shut_out_another_address(shared):
    cfg = {"host": DEVICE_ADDR, "src": HOLDER_ADDR, "count": HOLDER_COUNT}
    holder = shared.net.peer_popen(["/usr/bin/python3", "-c", HOLDER, json.dumps(cfg)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        counts = json.loads(holder.stdout.readline())
        # Every request was answered or refused at once; none waited for another to end.
        assert counts["answered"] + counts["refused"] == HOLDER_COUNT, counts
        assert counts["answered"] >= TASKS // 2, counts
        # While all of them stay open, another address is answered without waiting for them.
        result = request(shared, 80, SERVICES["http"][3], OTHER_ADDR, timeout=8)
        assert b" 200 " in result.get("answer", "").encode("latin-1"), result
        assert result["t"] < 4.0, result
    finally:
        holder.stdin.close()
        holder.wait(20)


# The deadline cases, run side by side: each yields a dict of what it saw.
def slowloris_case(rig):
    """Eight clients, each from its own address, trickle a header line a second on HTTP; a
    ninth client from another address waits for a task, and a tenth comes once they are cut."""
    staller = Staller(rig, 80, SLOW_ADDRS, prefix=b"GET / HTTP/1.1\r\nHost: x\r\n",
                      trickle=b"X-Slow: 1\r\n", limit=35)
    try:
        # The ninth client comes once the eight took their tasks.
        wait_for(lambda: rig.daemon.accepted_connections(80) >= len(SLOW_ADDRS), 10,
                 "the trickling clients hold their tasks")
        served = request(rig, 80, b"GET / HTTP/1.0\r\n\r\n", PEER_ADDR, timeout=30)
        closed = staller.collect(40)
        after = request(rig, 80, b"GET / HTTP/1.0\r\n\r\n", PEER_ADDR, timeout=30)
        return {"closed": closed, "served": served, "after": after}
    finally:
        staller.stop()


def trickle_case(port, tls, prefix, trickle):
    def run(rig):
        staller = Staller(rig, port, [LONE_ADDR], tls, prefix, trickle, limit=35)
        try:
            return {"closed": staller.collect(40)}
        finally:
            staller.stop()
    return run


def ftp_idle_case(rig):
    """A logged-in FTP session that goes silent between commands keeps its idle limit."""
    staller = Staller(rig, 21, [LONE_ADDR], prefix=b"USER anonymous\r\n", limit=30)
    try:
        return {"closed": staller.collect(40)}
    finally:
        staller.stop()


def pasv_case(rig):
    """PASV, then no data connection: the wait ends with 425 and the session goes on."""
    out = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                          FTP_DIALOG, DEVICE_ADDR, json.dumps(["USER anonymous", "PASV", "",
                                                               "NOOP"])],
                         capture_output=True, timeout=120)
    return {"replies": [json.loads(line) for line in out.stdout.splitlines()]}


def half_close_case(rig):
    """A raw job of 17 bytes and a half-close, the printer silent."""
    out = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                          HALF_CLOSE, DEVICE_ADDR], input=b"seventeen bytes\r\n",
                         capture_output=True, timeout=120)
    return {"seconds": float(out.stdout), "printed": rig.printer.printed()}


DEADLINE_CASES = {
    "slowloris": slowloris_case,
    "https": trickle_case(443, True, b"GET / HTTP/1.1\r\n", b"X-Slow: 1\r\n"),
    "ipp": trickle_case(631, False, b"POST /ipp/lp1 HTTP/1.1\r\n", b"X-Slow: 1\r\n"),
    "ipps": trickle_case(631, True, b"POST /ipp/lp1 HTTP/1.1\r\n", b"X-Slow: 1\r\n"),
    "lpd": trickle_case(515, False, b"\x03lp1", b" "),
    "lpd_silent": trickle_case(515, False, b"", b""),
    "ftp": trickle_case(21, False, b"USER anonymous\r\nNOOP", b"P"),
    "ftp_idle": ftp_idle_case,
    "pasv": pasv_case,
    "half_close": half_close_case,
}


@pytest.fixture(scope="module")
def deadlines(stall_rig):
    """Runs every deadline case at once; the results by case name."""
    with ThreadPoolExecutor(len(DEADLINE_CASES)) as pool:
        futures = {name: pool.submit(case, stall_rig) for name, case in DEADLINE_CASES.items()}
        return {name: f.result() for name, f in futures.items()}


def cut_at_deadline(closed, count):
    """All `count` connections were closed by the device, none before the deadline and none
    long after it."""
    assert len(closed) == count, f"closed by the device: {closed}"
    assert all(HEAD_LIMIT - 3 <= t <= HEAD_LIMIT + 8 for t in closed.values()), closed


def test_slowloris_on_http_is_cut_off_and_a_waiting_client_served(shared, deadlines):
    result = deadlines["slowloris"]
    cut_at_deadline(result["closed"], len(SLOW_ADDRS))
    # While the trickling heads hold every task a client gets a page or the busy answer (they
    # are never idle long enough to give a task up); once they are cut, the page.
    answer = result["served"].get("answer", "")
    assert " 200 " in answer or answer.startswith(BUSY["http"]), result["served"]
    assert " 200 " in result["after"].get("answer", ""), result["after"]


@pytest.mark.parametrize("name", ["https", "ipp", "ipps", "lpd", "lpd_silent", "ftp"])
def test_a_trickling_head_or_command_line_ends_at_the_deadline(shared, deadlines, name):
    cut_at_deadline(deadlines[name]["closed"], 1)


def test_ftp_keeps_its_idle_limit_between_commands(shared, deadlines):
    assert deadlines["ftp_idle"]["closed"] == {}


def test_pasv_without_data_connection_ends_with_425(shared, deadlines):
    replies = deadlines["pasv"]["replies"]
    assert [r["reply"][:4] for r in replies] == ["220 ", "230 ", "227 ", "425 ", "200 "], replies
    assert 20 <= replies[3]["t"] <= 45, replies


def test_raw_half_close_window_is_bounded_whatever_the_receive_timeout(shared, deadlines):
    result = deadlines["half_close"]
    assert b"seventeen bytes\r\n" in result["printed"]
    assert result["seconds"] < 10, result
