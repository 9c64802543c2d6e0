"""Raw TCP printing against peers that end badly or arrive in crowds: a client that half-closes
and waits for the printer's answer (netcat -N), a burst of a hundred clients at once, and a
serial printer whose line hangs up in the middle of a job."""
import json
import os
import subprocess
import threading
import time

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import (CONNECT, JOB_COMPLETED, PtyPrinter, history, send, start,
                       stop_and_read_jobs)

JOB_ABORTED = 8


@pytest.fixture(scope="module")
def shared_rig(make_module_rig):
    """One daemon for the tests that leave it running: the serial product with the pty
    printer on ttyS1."""
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig)
    send(rig, b"first job\n")  # retries until the raw port listens
    rig.printer.wait_printed(b"first job\n")
    return rig


@pytest.fixture
def shared(shared_rig, request):
    """The module's rig, its output reported with a failing test."""
    request.node.ps_rigs = [shared_rig]
    return shared_rig


def test_printer_answer_after_the_clients_half_close_reaches_it(shared):
    rig, printer = shared, shared.printer
    before = len(printer.printed())
    request = b"\x1b%-12345X@PJL INFO ID\r\n"
    answer = b"@PJL INFO ID\r\n\"LASER 9\"\r\n\x0c"

    def printer_answers():  # at once, when the request has come
        wait_for(lambda: printer.printed()[before:] == request, 20, "request printed", 0.005)
        printer.reply(answer)

    answering = threading.Thread(target=printer_answers)
    answering.start()
    # netcat sends the request, half-closes at the end of its input and prints what comes back
    # until the device closes the connection.
    nc = rig.net.peer_popen(["nc", "-N", DEVICE_ADDR, "9100"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    out, _ = nc.communicate(request, timeout=30)
    answering.join(30)
    assert nc.returncode == 0
    assert out == answer


BURST = r"""
import json, socket, sys, threading
results = []
lock = threading.Lock()
go = threading.Event()

def client(n):
    s = socket.socket()
    s.settimeout(60)
    go.wait()
    try:
        s.connect((sys.argv[1], 9100))
        # Nothing to print: half-close, then read until the device ends the connection.
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
        verdict = "served"
    except OSError as e:
        verdict = type(e).__name__
    finally:
        s.close()
    with lock:
        results.append(verdict)

threads = [threading.Thread(target=client, args=(n,)) for n in range(100)]
for t in threads:
    t.start()
go.set()
for t in threads:
    t.join()
print(json.dumps(results))
"""


def listen_drops(rig):
    """The device namespace's count of connections its listeners turned away (SYNs and
    handshakes dropped for a full accept queue)."""
    lines = rig.net.device_run(["cat", "/proc/net/netstat"]).stdout.splitlines()
    names, values = next((a.split(), b.split()) for a, b in zip(lines, lines[1:])
                         if a.startswith("TcpExt:") and b.startswith("TcpExt:"))
    counts = dict(zip(names[1:], map(int, values[1:])))
    return counts["ListenOverflows"] + counts["ListenDrops"]


def test_a_hundred_clients_at_once_are_all_served(shared):
    rig = shared
    dropped = listen_drops(rig)
    out = rig.net.peer_run(["/usr/bin/python3", "-c", BURST, DEVICE_ADDR], timeout=120).stdout
    verdicts = json.loads(out)
    assert len(verdicts) == 100
    assert [v for v in verdicts if v != "served"] == []
    # Every connection got in on its first try: the backlog held the whole burst.
    assert listen_drops(rig) == dropped
    assert rig.daemon.running()


def cpu_seconds(pid):
    """User and system time of a process's main thread so far, in seconds."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Runs in the peer namespace: connects, says "connected", sends stdin as it comes; at its end
# half-closes and says how the daemon ended the connection: "closed" or "reset".
HOLDING_CLIENT = "import os\n" + CONNECT + r"""
print("connected", flush=True)
try:
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
    print("closed", flush=True)
except OSError:  # reset by the daemon, seen by whichever call comes first
    print("reset", flush=True)
"""


def test_serial_line_hanging_up_mid_job_aborts_it_and_the_port_comes_back(make_rig):
    rig = make_rig(product="serial1", printer="pty")
    link = rig.path("/dev/ttyS1")
    printer = rig.printer
    replacement = None
    try:
        daemon = start(rig)
        client = rig.net.peer_popen(["/usr/bin/python3", "-c", HOLDING_CLIENT, DEVICE_ADDR,
                                     "9100"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert client.stdout.readline() == b"connected\n"
        part = b"half a job\n" * 100
        client.stdin.write(part)
        client.stdin.flush()
        printer.wait_printed(part)

        printer.close()  # the printer's end of the line goes away mid-job
        # The daemon goes idle instead of spinning on the dead line: a measuring window, with
        # a bound far above an idle daemon and far below a busy loop. Its main thread's time:
        # the start-up's key generation may still run in a thread of its own.
        used = cpu_seconds(daemon.pid)
        window = time.monotonic()
        time.sleep(2.0)
        used = cpu_seconds(daemon.pid) - used
        window = time.monotonic() - window
        assert used < 0.25 * window, f"{used:.2f}s of CPU in {window:.2f}s"
        daemon.wait_output("/dev/ttyS1 hung up", 10, stream="stderr")

        # The job has ended: the daemon ends the client's connection.
        client.stdin.close()
        assert client.wait(20) == 0
        assert client.stdout.read() in (b"closed\n", b"reset\n")

        # A printer on the line again (the hang-up took the old link away): the port connects
        # and prints the next job.
        replacement = PtyPrinter(link)
        send(rig, b"after the hang-up\n")
        assert replacement.wait_printed(b"after the hang-up\n") == b"after the hang-up\n"

        jobs = history(stop_and_read_jobs(rig, daemon))
        assert [j["state"] for j in jobs] == [JOB_ABORTED, JOB_COMPLETED]
    finally:
        if replacement:
            replacement.close()
