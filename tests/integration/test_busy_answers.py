"""Many clients from one address at once: a client over its address's share of a service waits
a moment for a task, then gets an answer it understands, never a reset and never a page cut
short. Eight and sixteen web clients get the whole page or "503 Service Unavailable" with
Retry-After, idle and while a USB job prints; eight and sixteen IPP clients printing to one
printer get successful-ok or server-error-busy, each with their request id, and every job
answered successful-ok is printed exactly once. One daemon with a USB printer on devsim serves
the module."""
import collections
import json

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import CONNECT
from usb_rig import PRINTER, capture, usb_rig  # noqa: F401 (the module's rig)

SECONDS = 2.0             # each web run
PACED_RATE = 4 << 20      # bytes per second the printer takes while a job prints
JOBS_PER_CLIENT = 4       # each IPP client prints this many jobs, one after another
BUSY_PAGE = "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n"

# Runs in the peer namespace: argv[1] JSON {"clients", "seconds" (web) or "jobs" (IPP), "page"}.
# Every client runs its requests one after another on a new connection each; prints the
# outcome of every request as a JSON list: ["whole" | "busy" | "reset" | "cut" | ..., detail].
LOAD = r"""
import json, socket, struct, sys, threading, time
cfg = json.loads(sys.argv[1])
host = cfg["host"]
outcomes = []

def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value

def exchange(port, data):
    s = socket.socket()
    s.settimeout(30)
    back = b""
    try:
        s.connect((host, port))
        s.sendall(data)
        while chunk := s.recv(65536):
            back += chunk
    except ConnectionResetError:
        return None, back
    finally:
        s.close()
    return back.partition(b"\r\n\r\n"), back

def web_request():
    parts, back = exchange(80, f"GET /{cfg['page']} HTTP/1.0\r\n\r\n".encode())
    if parts is None:
        return ["reset", back[:60].decode("latin-1")]
    head, _, body = parts
    if head.startswith(b"HTTP/1.0 200 "):
        return ["whole" if body.rstrip().lower().endswith(b"</html>") else "cut", len(body)]
    return ["busy" if back.startswith(cfg["busy"].encode()) else "other", back[:80].decode("latin-1")]

def print_job(marker, request_id):
    body = (struct.pack(">HHI", 0x0101, 0x0002, request_id) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") +
            attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", f"ipp://{host}/ipp/lp1".encode()) +
            attr(0x42, b"requesting-user-name", b"busy-test") + b"\x03" +
            marker.encode() + b"\n" + b"." * 2000 + b"\n")
    head = (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/ipp\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    parts, back = exchange(631, head + body)
    if parts is None:
        return ["reset", marker]
    head, _, answer = parts
    if back.startswith(cfg["busy"].encode()):
        return ["busy", marker]
    if not head.startswith(b"HTTP/1.1 200 ") or len(answer) < 8:
        return ["other", marker, back[:80].decode("latin-1")]
    status, got_id = struct.unpack(">HI", answer[2:8])
    if got_id != request_id:
        return ["wrong id", marker]
    kind = {0: "ok", 0x0507: "busy"}.get(status, f"status {status:#06x}")
    return [kind, marker]

def client(n):
    try:
        run_client(n)
    except Exception as e:  # noqa: BLE001 - reported as an outcome
        outcomes.append(["failed", repr(e)])

def run_client(n):
    if "jobs" in cfg:
        for j in range(cfg["jobs"]):
            outcome = print_job(f"<job {n}-{j}>", n * 1000 + j + 1)
            outcomes.append(outcome)
        return
    end = time.monotonic() + cfg["seconds"]
    while time.monotonic() < end:
        outcomes.append(web_request())

threads = [threading.Thread(target=client, args=(n,)) for n in range(cfg["clients"])]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps(outcomes))
"""


def streaming_job():
    """Runs in the peer namespace: sends a pattern to port 9100 until it is killed."""
    return CONNECT + r"""
s.settimeout(None)
chunk = bytes(range(256)) * 256
while True:
    s.sendall(chunk)
"""


@pytest.fixture
def shared(usb_rig, request):  # noqa: F811
    request.node.ps_rigs = [usb_rig]
    yield usb_rig
    usb_rig.sim.command(f"{PRINTER} rate 0")
    usb_rig.sim.command(f"{PRINTER} capture on")


def load(rig, **cfg):
    cfg.update(host=DEVICE_ADDR, busy=BUSY_PAGE)
    out = rig.net.peer_run(["/usr/bin/python3", "-c", LOAD, json.dumps(cfg)], timeout=120)
    return json.loads(out.stdout)


def printed_bytes(rig):
    return rig.sim.command(f"{PRINTER} state")["printed"]


@pytest.mark.parametrize("clients", [8, 16])
@pytest.mark.parametrize("printing", [False, True], ids=["idle", "printing"])
def test_web_clients_of_one_address_get_the_whole_page_or_busy(shared, printing, clients):
    rig = shared
    sender = None
    if printing:
        rig.sim.command(f"{PRINTER} capture off")
        rig.sim.command(f"{PRINTER} rate {PACED_RATE}")
        start_bytes = printed_bytes(rig)
        sender = rig.net.peer_popen(["/usr/bin/python3", "-c", streaming_job(), DEVICE_ADDR,
                                     "9100"])
        wait_for(lambda: printed_bytes(rig) - start_bytes > PACED_RATE // 4, 30, "job printing")
    try:
        outcomes = load(rig, clients=clients, seconds=SECONDS, page="status/general_en.html")
    finally:
        if sender:
            sender.kill()
            sender.wait(10)
    kinds = collections.Counter(o[0] for o in outcomes)
    assert set(kinds) <= {"whole", "busy"}, [o for o in outcomes if o[0] not in ("whole", "busy")]
    assert kinds["whole"] >= clients, kinds


@pytest.mark.parametrize("clients", [8, 16])
def test_ipp_clients_printing_to_one_printer_get_ok_or_busy(shared, clients):
    rig = shared
    base = len(capture(rig))
    outcomes = load(rig, clients=clients, jobs=JOBS_PER_CLIENT)
    kinds = collections.Counter(o[0] for o in outcomes)
    assert set(kinds) <= {"ok", "busy"}, [o for o in outcomes if o[0] not in ("ok", "busy")]
    assert kinds["ok"] >= JOBS_PER_CLIENT, kinds
    # Every job answered successful-ok is printed once, the ones answered busy not at all.
    wait_for(lambda: rig.sim.command(f"{PRINTER} state")["queued"] == 0, 30, "printer idle")
    printed = capture(rig)[base:]
    for kind, marker in outcomes:
        assert printed.count(marker.encode()) == (1 if kind == "ok" else 0), (kind, marker)
