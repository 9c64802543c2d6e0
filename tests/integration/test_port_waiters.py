"""Jobs waiting for one busy printer port: a late IPP client's job prints in its turn while
several clients keep the port busy, a client that leaves while its job waits is noticed at once
and its job never prints, and while many jobs wait on a printer that holds or is out of paper
the printer's state is answered within two seconds over IPP, the status page and SNMP. Only jobs
whose clients still wait for their answer count against the shares of the waiting jobs, of all
and of one address, and only while the wait is long: sixteen clients at a printer that takes
data at once wait their turn and are not told busy. Jobs waiting on a held printer leave the
daemon quiet. One daemon with a USB printer on devsim serves the module; the print
clients come from addresses of their own in the peer namespace."""
import collections
import json
import re
import subprocess
import time

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from ipp_client import HEAD
from raw_print import CONNECT
from snmp_tools import snmp
from usb_rig import PRINTER, capture, usb_rig  # noqa: F401 (the module's rig)

CLIENT_ADDRS = [f"192.0.2.{n}" for n in range(10, 26)]
READY = 0x18        # IEEE 1284 status byte: selected, no error
PAPER_EMPTY = 0x38  # selected, no error, paper empty
JOB_BYTES = 5000    # each IPP job's document
ANSWER_LIMIT = 2.0  # seconds in which a request for the printer's state is answered
LEAVE_LIMIT = 1.0   # seconds in which a client that left while its job waits is noticed

# Runs in the peer namespace: IPP Print-Job clients. argv[1] JSON {"host", "clients": [[name,
# source address], ...], "jobs": most jobs per client (0: until stdin closes), "retry": seconds
# before a job answered busy is sent again (null: not sent again), "log": a file that gets each
# try as it ends, "by_length": true to read each answer only to its Content-Length, as a print
# client that sends its next job at once does}. Each client sends its jobs one after another,
# one connection each, and reads every answer to its close (or length); a job's document
# starts with "<name-j>". Prints one JSON list of every try: [name, j, status or "error",
# monotonic seconds at connect, after the request was sent, at the answer's end].
CLIENTS = r"""
import json, socket, struct, sys, threading, time
cfg = json.loads(sys.argv[1])
host = cfg["host"]
stop = threading.Event()
tries = []

def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value

def request(marker, request_id):
    body = (struct.pack(">HHI", 0x0101, 0x0002, request_id) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") +
            attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", f"ipp://{host}/ipp/lp1".encode()) +
            attr(0x42, b"requesting-user-name", b"waiter") + b"\x03")
    document = marker.encode() + b"\n"
    body += document + b"." * (cfg["bytes"] - len(document))
    return (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/ipp\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body

def answered_whole(back):
    head, found, answer = back.partition(b"\r\n\r\n")
    lengths = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
               if line.lower().startswith(b"content-length:")]
    return bool(found and lengths) and len(answer) >= lengths[0]

def send(name, j, source):
    s = socket.socket()
    s.settimeout(90)
    s.bind((source, 0))
    connect = time.monotonic()
    try:
        s.connect((host, 631))
        s.sendall(request(f"<{name}-{j}>", j + 1))
        sent = time.monotonic()
        back = b""
        while chunk := s.recv(65536):
            back += chunk
            if cfg["by_length"] and answered_whole(back):
                break
        head, _, answer = back.partition(b"\r\n\r\n")
        whole = head.startswith(b"HTTP/1.1 200 ") and len(answer) >= 8
        status = struct.unpack(">H", answer[2:4])[0] if whole else "error"
    except OSError:
        sent, status = time.monotonic(), "error"
    finally:
        s.close()
    return [name, j, status, connect, sent, time.monotonic()]

def client(name, source):
    j = 0
    while not stop.is_set() and (cfg["jobs"] == 0 or j < cfg["jobs"]):
        t = send(name, j, source)
        tries.append(t)
        with open(cfg["log"], "a") as log:
            log.write(json.dumps(t) + "\n")
        if t[2] == 0x0507 and cfg["retry"] is not None:
            time.sleep(cfg["retry"])
            continue
        j += 1

threads = [threading.Thread(target=client, args=c) for c in cfg["clients"]]
for t in threads:
    t.start()
if cfg["jobs"] == 0:
    sys.stdin.read()
    stop.set()
for t in threads:
    t.join()
print(json.dumps(tries))
"""

# Runs in the peer namespace: sends argv[3] bytes of a raw job to port 9100 and keeps the
# connection until stdin closes, then resets it.
HOLDER = CONNECT + r"""
import struct
s.sendall(b"<holder>" + b"h" * (int(sys.argv[3]) - 8))
sys.stdin.read()
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
"""

# Runs in the peer namespace: one Print-Job (its document "<leaver>", more than the daemon reads
# ahead) sent whole from argv[3];
# says "sent", then closes without reading at the end of stdin and says the monotonic time.
LEAVER = r"""
import socket, struct, sys, time
host = sys.argv[1]
def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value
body = (struct.pack(">HHI", 0x0101, 0x0002, 7) + b"\x01" +
        attr(0x47, b"attributes-charset", b"utf-8") +
        attr(0x48, b"attributes-natural-language", b"en") +
        attr(0x45, b"printer-uri", f"ipp://{host}/ipp/lp1".encode()) + b"\x03" +
        b"<leaver>\n" + b"l" * 60000)
s = socket.socket()
s.bind((sys.argv[3], 0))
s.connect((host, int(sys.argv[2])))
s.sendall((f"POST /ipp/lp1 HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/ipp\r\n"
           f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
print("sent", flush=True)
sys.stdin.read()
s.close()
print(time.monotonic(), flush=True)
"""

STATE = "{ NAME \"state\" OPERATION Get-Printer-Attributes" + HEAD + """
  ATTR keyword requested-attributes printer-state,printer-state-reasons,queued-job-count
  STATUS successful-ok
  EXPECT printer-state OF-TYPE enum WITH-VALUE $state
  EXPECT printer-state-reasons OF-TYPE keyword WITH-VALUE "$reason"
}
{ NAME "jobs" OPERATION Get-Jobs""" + HEAD + """
  ATTR keyword which-jobs not-completed
  STATUS successful-ok
}
"""


@pytest.fixture(scope="module")
def rig(usb_rig):  # noqa: F811
    for addr in CLIENT_ADDRS:
        usb_rig.net.set_peer_addr(addr)
    return usb_rig


@pytest.fixture
def shared(rig, request, tmp_path):
    """The module's rig; the printer is left ready, printing at full speed, and the daemon has
    seen it ready and idle (it polls the printer's status)."""
    request.node.ps_rigs = [rig]
    rig.tmp = tmp_path
    rig.peers = []
    yield rig
    # The test's clients ended (those a failed test left would send on into the next test).
    for proc in rig.peers:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    for words in ("hold off", "rate 0", f"status {READY:#x}"):
        rig.sim.command(f"{PRINTER} {words}")
    wait_for(lambda: rig.daemon.accepted_connections(631) == 0 and idle(rig), 60,
             "every job ended")
    wait_for(lambda: printer_status(rig).endswith(IDLE), 20,
             "the daemon sees the printer ready and idle")


def idle(rig):
    return rig.sim.command(f"{PRINTER} state")["queued"] == 0


HR_PRINTER_STATUS = ".1.3.6.1.2.1.25.3.5.1.1.1"
IDLE = "INTEGER: 3"  # hrPrinterStatus idle: no error, no job at the port


def printer_status(rig):
    """The printer's hrPrinterStatus as the daemon answers it ("... = INTEGER: n")."""
    return snmp(rig, "snmpget", HR_PRINTER_STATUS).stdout.strip()


def peer(rig, cmd, **kw):
    """A process of the test in the peer namespace, ended at the test's end."""
    proc = rig.net.peer_popen(cmd, **kw)
    rig.peers.append(proc)
    return proc


def clients(rig, names, jobs, retry=None, by_length=False):
    """IPP print clients in the peer namespace (see CLIENTS): `names` are [name, address]."""
    log = rig.tmp / f"tries-{time.monotonic_ns()}.json"
    cfg = {"host": DEVICE_ADDR, "bytes": JOB_BYTES, "jobs": jobs, "retry": retry, "log": str(log),
           "clients": names, "by_length": by_length}
    proc = peer(rig, ["/usr/bin/python3", "-c", CLIENTS, json.dumps(cfg)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.log = log
    return proc


def tries_so_far(proc):
    text = proc.log.read_text() if proc.log.exists() else ""
    return [json.loads(line) for line in text.splitlines() if line.endswith("]")]


def results(proc, timeout=120):
    """The tries of the clients once they ended (their stdin is closed first)."""
    if proc.stdin.closed:
        proc.stdin = None  # communicate closes it otherwise
    out, err = proc.communicate(timeout=timeout)  # read as it comes: the list outgrows a pipe
    assert proc.returncode == 0, err
    return json.loads(out)


def hold_port(rig):
    """A raw job that keeps the port: the printer takes none of it."""
    rig.sim.command(f"{PRINTER} hold 0")
    before = rig.daemon.accepted_connections(9100)
    proc = peer(rig, ["/usr/bin/python3", "-c", HOLDER, DEVICE_ADDR, "9100", "20000"],
                stdin=subprocess.PIPE)
    wait_for(lambda: rig.sim.command(f"{PRINTER} state")["queued"] > 0, 30, "the raw job holds")
    assert rig.daemon.accepted_connections(9100) == before + 1
    return proc


def release(proc):
    proc.stdin.close()
    proc.wait(30)


def position(printed, marker):
    at = printed.find(marker.encode())
    return at if at >= 0 else None


# ---- The order of the waiters ------------------------------------------------------------------

BUSY_CLIENTS = 3  # with the late one: the most jobs at one printer that still all wait
SLACK = 0.5       # seconds between the late job and the jobs taken as before or after it


def test_a_late_job_prints_in_its_turn_while_clients_keep_the_printer_busy(shared):
    rig = shared
    base = len(capture(rig))
    rig.sim.command(f"{PRINTER} rate 6000")  # a job of 5 kB prints in about 0.8 s
    busy = clients(rig, [[f"busy{n}", CLIENT_ADDRS[n]] for n in range(BUSY_CLIENTS)], jobs=0)
    try:
        wait_for(lambda: capture(rig)[base:].count(b"<busy") > BUSY_CLIENTS, 60,
                 "the busy clients print")
        late = results(clients(rig, [["late", CLIENT_ADDRS[BUSY_CLIENTS]]], jobs=1), timeout=150)
    finally:
        busy.stdin.close()
    tries = results(busy)
    wait_for(lambda: idle(rig), 60, "printer idle")
    printed = capture(rig)[base:]
    [(_, _, status, connect, sent, answered)] = late
    assert status == 0, late
    assert answered - sent < 60, late
    at = position(printed, "<late-0>")
    assert at is not None
    # Jobs that waited when the late one came print before it, jobs that came after it print
    # after it: it neither passes the waiting ones nor is passed by later ones.
    ahead = [t for t in tries if t[4] < connect - SLACK and t[5] > connect]
    behind = [t for t in tries if t[3] > sent + SLACK]
    assert ahead, (late, tries)
    for name, j, got, *_ in ahead:
        assert got == 0 and position(printed, f"<{name}-{j}>") < at, (name, j)
    for name, j, got, *_ in behind:
        assert got != 0 or position(printed, f"<{name}-{j}>") > at, (name, j)
    # Every job answered successful-ok printed once, the others not at all.
    for name, j, got, *_ in tries + late:
        assert printed.count(f"<{name}-{j}>".encode()) == (1 if got == 0 else 0), (name, j, got)


def test_a_client_that_leaves_while_its_job_waits_is_noticed_and_its_job_never_prints(shared):
    rig = shared
    base = len(capture(rig))
    holder = hold_port(rig)
    printed_before = rig.sim.command(f"{PRINTER} state")["printed"]
    leaver = peer(rig, ["/usr/bin/python3", "-c", LEAVER, DEVICE_ADDR, "631", CLIENT_ADDRS[0]],
                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert leaver.stdout.readline().strip() == "sent"
        wait_for(lambda: rig.daemon.accepted_connections(631) == 1, 10, "the job waits")
        assert rig.sim.command(f"{PRINTER} state")["printed"] == printed_before
        leaver.stdin.close()
        closed = float(leaver.stdout.readline())
        wait_for(lambda: rig.daemon.accepted_connections(631) == 0, 10, "the daemon closed",
                 interval=0.01)
        noticed = time.monotonic() - closed
        assert 0 <= noticed <= LEAVE_LIMIT, noticed
    finally:
        leaver.wait(10)
        release(holder)
    rig.sim.command(f"{PRINTER} hold off")
    wait_for(lambda: idle(rig), 60, "printer idle")
    printed = capture(rig)[base:]
    assert b"<holder>" in printed and b"<leaver>" not in printed


# ---- The printer's state while jobs wait -------------------------------------------------------

JOB_CLIENTS = 16
# The jobs' four addresses: the first is the one the probes come from, a print client that asks
# for the printer's state while its jobs wait.
JOB_ADDRS = [PEER_ADDR, *CLIENT_ADDRS[:3]]


def stopped_by_paper(rig):
    """The printer runs out of paper and takes no more data: the first job holds the port."""
    rig.sim.command(f"{PRINTER} hold 0")
    rig.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    wait_for(lambda: snmp(rig, "snmpget", ".1.3.6.1.2.1.25.3.5.1.1.1").stdout.strip()
             .endswith("INTEGER: 1"), 20, "the daemon sees the paper out")  # other: no paper
    return None


@pytest.mark.parametrize("how,state,reason,hr_status", [
    ("held", 4, "none", "INTEGER: 4"),              # processing; printing
    ("paper out", 5, "/^media-empty/", "INTEGER: 1"),  # stopped; other
])
def test_while_sixteen_jobs_wait_the_printers_state_is_answered_within_two_seconds(
        shared, how, state, reason, hr_status):
    rig = shared
    base = len(capture(rig))
    holder = hold_port(rig) if how == "held" else stopped_by_paper(rig)
    jobs = clients(rig, [[f"job{n}", JOB_ADDRS[n % 4]] for n in range(JOB_CLIENTS)], jobs=1,
                   retry=0.5)
    try:
        # The jobs wait: the ones over the printer's share are told busy and try again.
        wait_for(lambda: any(t[2] == 0x0507 for t in tries_so_far(jobs)), 30, "a busy answer")
        waiting = rig.daemon.accepted_connections(631)
        assert waiting >= 3, waiting
        t0 = time.monotonic()
        path = rig.tmp / "state.test"
        path.write_text(STATE)
        proc = rig.net.peer_run(["ipptool", "-t", "-T", str(int(ANSWER_LIMIT)), "-d",
                                 f"state={state}", "-d", f"reason={reason}",
                                 f"ipp://{DEVICE_ADDR}/ipp/lp1", str(path)],
                                check=False, timeout=30)
        ipp_seconds = time.monotonic() - t0
        page = rig.net.peer_run(["curl", "-sS", "--max-time", str(ANSWER_LIMIT), "-o",
                                 "/dev/null", "-w", "%{http_code}",
                                 f"http://{DEVICE_ADDR}/status/general_en.html"],
                                check=False, timeout=30)
        hr = snmp(rig, "snmpget", ".1.3.6.1.2.1.25.3.2.1.5.1", ".1.3.6.1.2.1.25.3.5.1.1.1",
                  check=False)
        assert proc.returncode == 0, (ipp_seconds, proc.stdout + proc.stderr)
        assert page.stdout == "200", page.stdout + page.stderr
        assert hr.returncode == 0, hr.stderr
        assert hr.stdout.splitlines()[1].endswith(hr_status), hr.stdout
        assert b"<job" not in capture(rig)[base:], "nothing printed while the printer holds"
    finally:
        if holder:
            release(holder)
        rig.sim.command(f"{PRINTER} hold off")
        rig.sim.command(f"{PRINTER} status {READY:#x}")
    tries = results(jobs)
    wait_for(lambda: idle(rig), 60, "printer idle")
    printed = capture(rig)[base:]
    # Every try was answered whole: successful-ok, or server-error-busy and sent again.
    assert {t[2] for t in tries} == {0, 0x0507}, tries
    done = {(t[0], t[1]) for t in tries if t[2] == 0}
    assert len(done) == JOB_CLIENTS, tries
    for name, j in done:
        assert printed.count(f"<{name}-{j}>".encode()) == 1, (name, j)


# ---- The share of the jobs that wait ----------------------------------------------------------

PAIR_JOBS = 150  # each client's: counted until their data had drained, a quarter or more were busy


def connections(run, match):
    """{client port: (unread, unacknowledged bytes)} of the established IPP connections whose
    client address matches `match` ("src" on the client's side, "dst" on the daemon's)."""
    out = run(["ss", "-Htn", "state", "established", f"( {match} )"]).stdout
    rows = {}
    for line in out.splitlines():
        unread, unacked, local, remote = line.split()[:4]
        client = local if "src" in match else remote
        rows[client.rsplit(":", 1)[1]] = (int(unread), int(unacked))
    return rows


def requests_read(rig, address):
    """The Print-Jobs of `address` whose requests the daemon has read whole: the client's side
    has nothing unacknowledged and the daemon's nothing unread. The daemon runs one task at a
    time, and a task that read its request whole takes its place among the jobs at the printer
    before another request is looked at."""
    sent = connections(rig.net.peer_run, f"src {address} and dport = :631")
    taken = connections(rig.net.device_run, f"dst {address} and sport = :631")
    return sum(1 for port, (_, unacked) in sent.items() if unacked == 0 and
               taken.get(port, (1, 0))[0] == 0)


def test_two_clients_of_one_address_sending_jobs_one_after_another_are_never_told_busy(shared):
    """The printer takes the data at once, and each client sends its next job once it has its
    answer, before the daemon closes the connection: a job already answered while its data
    drains into the port holds no share of its client's, so the next job of that address waits
    for the port behind the other client's instead of being told busy."""
    rig = shared
    base = len(capture(rig))
    pair = clients(rig, [[f"pair{n}", CLIENT_ADDRS[0]] for n in range(2)], jobs=PAIR_JOBS,
                   by_length=True)
    tries = results(pair, timeout=300)
    wait_for(lambda: idle(rig), 60, "printer idle")
    refused = [t for t in tries if t[2] != 0]
    assert not refused, (len(refused), refused[:5])
    assert len(tries) == 2 * PAIR_JOBS
    printed = capture(rig)[base:]
    for name, j, *_ in tries:
        assert printed.count(f"<{name}-{j}>".encode()) == 1, (name, j)


def test_a_third_waiting_job_of_one_address_is_told_busy_while_another_address_still_waits(
        shared):
    rig = shared
    base = len(capture(rig))
    holder = hold_port(rig)
    try:
        own = clients(rig, [[f"own{n}", CLIENT_ADDRS[0]] for n in range(2)], jobs=1)
        wait_for(lambda: requests_read(rig, CLIENT_ADDRS[0]) == 2, 30,
                 "two jobs of one address wait")
        other = clients(rig, [["other", CLIENT_ADDRS[1]]], jobs=1)
        wait_for(lambda: requests_read(rig, CLIENT_ADDRS[1]) == 1, 30,
                 "a job of another address waits")
        # Three jobs wait, fewer than the share of all: the address's share alone refuses it.
        [third] = results(clients(rig, [["own2", CLIENT_ADDRS[0]]], jobs=1), timeout=30)
        assert third[2] == 0x0507, third
        assert tries_so_far(own) == [] and tries_so_far(other) == []
        assert requests_read(rig, CLIENT_ADDRS[0]) == 2
        assert requests_read(rig, CLIENT_ADDRS[1]) == 1
    finally:
        release(holder)
        rig.sim.command(f"{PRINTER} hold off")
    tries = results(own) + results(other)
    assert sorted((t[0], t[2]) for t in tries) == [("other", 0), ("own0", 0), ("own1", 0)]
    wait_for(lambda: idle(rig), 60, "printer idle")
    printed = capture(rig)[base:]
    for marker in (b"<own0-0>", b"<own1-0>", b"<other-0>"):
        assert printed.count(marker) == 1, marker
    assert b"<own2-0>" not in printed


# ---- What waiting costs ------------------------------------------------------------------------

QUIET_JOBS = 4      # IPP jobs that wait on the held printer, each from an address of its own
QUIET_WINDOW = 5.0  # seconds over which the daemon's wake-ups are counted
QUIET_WAKEUPS_MAX = 10.0  # a second: 4695f9a woke about 6 times, a first waiter that polls 15


def sleeps(pid):
    """How often the daemon's main thread has slept so far (its voluntary context switches)."""
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f
                    if line.startswith("voluntary_ctxt_switches"))


def test_jobs_waiting_on_a_held_printer_leave_the_daemon_quiet(shared):
    """Four IPP jobs wait for a port another job holds: no waiter polls the port, and their
    looks whether their clients stay fall together, so the daemon wakes a few times a second."""
    rig = shared
    holder = hold_port(rig)
    try:
        jobs = clients(rig, [[f"quiet{n}", CLIENT_ADDRS[n]] for n in range(QUIET_JOBS)], jobs=1)
        wait_for(lambda: all(requests_read(rig, CLIENT_ADDRS[n]) == 1 for n in range(QUIET_JOBS)),
                 30, "the jobs wait")
        pid = rig.daemon.pid
        before, t0 = sleeps(pid), time.monotonic()
        while time.monotonic() - t0 < QUIET_WINDOW:
            time.sleep(0.5)  # the window over which the wake-ups are counted
        rate = (sleeps(pid) - before) / (time.monotonic() - t0)
        print(f"daemon wake-ups with {QUIET_JOBS} jobs waiting: {rate:.1f}/s")
        assert tries_so_far(jobs) == [], "the jobs still wait"
        assert 0 < rate <= QUIET_WAKEUPS_MAX, rate
    finally:
        release(holder)
        rig.sim.command(f"{PRINTER} hold off")
    assert {t[2] for t in results(jobs)} == {0}


# ---- Many clients at a printer that takes data at once ----------------------------------------

MANY_CLIENTS = 16
MANY_JOBS = 150  # each client's: 2,400 in all
MANY_BUSY_MAX = 2  # busy answers allowed in all: a job waits only milliseconds for its turn


def test_sixteen_clients_at_a_printer_that_takes_data_at_once_are_not_told_busy(shared):
    """Sixteen clients, each on an address of its own, send their jobs one after another to a
    printer that takes the data at once: each job waits only milliseconds for the one before,
    so it waits its turn instead of being told busy (a print client sends a busy job again only
    after seconds)."""
    rig = shared
    base = len(capture(rig))
    many = clients(rig, [[f"many{n}", CLIENT_ADDRS[n]] for n in range(MANY_CLIENTS)],
                   jobs=MANY_JOBS, by_length=True)
    tries = results(many, timeout=900)
    wait_for(lambda: idle(rig), 60, "printer idle")
    assert len(tries) == MANY_CLIENTS * MANY_JOBS
    assert {t[2] for t in tries} <= {0, 0x0507}, [t for t in tries if t[2] not in (0, 0x0507)][:5]
    busy = [t for t in tries if t[2] == 0x0507]
    assert len(busy) <= MANY_BUSY_MAX, (len(busy), busy[:5])
    # Every job answered successful-ok printed once, the ones told busy not at all.
    printed = collections.Counter(re.findall(rb"<many\d+-\d+>", capture(rig)[base:]))
    for name, j, got, *_ in tries:
        assert printed[f"<{name}-{j}>".encode()] == (1 if got == 0 else 0), (name, j, got)
