"""Request bodies that stop or trickle on the web server (HTTP and HTTPS), on IPP (plain and TLS
on port 631, and through the web server's /ipp/lp1) and in a multipart upload: the connection
ends once the client's silences add up to the body limit (60 s) (every 500 bytes it sends give it a
second more), not after the five-minute peer wait, and a job that such a body started is
recorded as aborted. A body that pauses within the limit, or whose job waits for a busy
printer, prints whole. The device's clock is moved on by the test: each case measures on it
when the device ended the connection. One daemon serves the module."""
import json
import queue
import struct
import subprocess
import threading

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import OpenClient, job_states, start, wait_taken_by_the_daemon

LIMIT = 6000        # ticks of silence a body may take (60 s)
STEP = 20           # ticks the clock moves per step while a case waits for the close
BULK_STEP = 500     # ticks per step far from the limit: less than a head's 10 s
TRICKLE_STEP = 100  # ticks per step while a byte a second trickles
SLACK = 300         # ticks the close may come after the limit (steps, scheduling)
GIVE_UP = 2 * LIMIT  # ticks after which a connection still open has failed the case

# Peer side: one connection (TLS when asked); says "ready" once connected, sends each hex line
# of stdin and says "sent", and says {"closed": first bytes of the answer} at the device's end.
PEER = r"""
import json, select, socket, ssl, sys
cfg = json.loads(sys.argv[1])
def emit(x):
    print(json.dumps(x), flush=True)
s = socket.create_connection((cfg["host"], cfg["port"]), timeout=20)
if cfg["tls"]:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(s)
s.setblocking(False)
emit("ready")
got = b""
while True:
    pending = cfg["tls"] and s.pending()
    ready, _, _ = select.select([s, sys.stdin], [], [], 0 if pending else 1)
    if sys.stdin in ready:
        line = sys.stdin.readline()
        if not line:
            break
        s.setblocking(True)
        s.sendall(bytes.fromhex(line.strip()))
        s.setblocking(False)
        emit("sent")
    if s in ready or pending:
        try:
            chunk = s.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            continue
        except OSError:
            chunk = b""
        if not chunk:
            emit({"closed": got[:400].decode("latin-1")})
            break
        got += chunk
"""


class Peer:
    """PEER in the peer namespace."""

    def __init__(self, rig, port, tls=False):
        cfg = {"host": DEVICE_ADDR, "port": port, "tls": tls}
        self.port = port
        self.proc = rig.net.peer_popen(["/usr/bin/python3", "-c", PEER, json.dumps(cfg)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.events = queue.Queue()
        self.answer = None
        threading.Thread(target=self._read, daemon=True).start()
        assert self._next(20) == "ready", "the connection did not open"

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))
        self.events.put(None)

    def _next(self, timeout):
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            return "none"
        if isinstance(event, dict):
            self.answer = event["closed"]
        return event

    def send(self, data, may_close=False):
        """Sends `data`; with `may_close`, the device may end the connection meanwhile (a
        trickle byte sent just as the limit is reached)."""
        self.proc.stdin.write(data.hex().encode() + b"\n")
        self.proc.stdin.flush()
        event = self._next(20)
        if may_close and isinstance(event, dict):
            return
        assert event == "sent", event

    def closed(self, timeout):
        """Whether the device has ended the connection (waiting up to `timeout` seconds)."""
        if self.answer is None:
            self._next(timeout)
        return self.answer is not None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(10)


def ticks_until_closed(rig, peer, data, trickle=b"", limit=LIMIT):
    """Sends `data`, then moves the device clock on in steps (one byte of `trickle` per second
    of it, when given) until the device ends the connection. The ticks from before the send to
    the close. `limit` is when the close is due: the steps are small near it."""
    start = rig.sim.clock()
    if data:
        peer.send(data)
        # The device's silence counts from its last read: the clock moves once it has read
        # what was sent (a busy device may take a while to reach it).
        wait_for(lambda: rig.daemon.unread_input(peer.port) == [0], 20, "the data read")
    moved = 0
    while not peer.closed(0.02):
        assert moved < GIVE_UP, "the connection was not ended"
        if trickle:
            step = TRICKLE_STEP
        else:
            # Small steps first, while the device takes what was sent; long ones far from
            # the limit; small ones again near it.
            near = moved < 10 * STEP or moved + BULK_STEP >= limit - 2 * BULK_STEP
            step = STEP if near else BULK_STEP
        rig.sim.clock_advance(step)
        moved += step
        if trickle:
            peer.send(trickle, may_close=True)
    return rig.sim.clock() - start


def attr(tag, name, value):
    return (struct.pack(">BH", tag, len(name)) + name.encode() +
            struct.pack(">H", len(value)) + value)


def print_job(name):
    """The IPP part of a Print-Job request naming the job; the document follows it."""
    return (struct.pack(">HHI", 0x0101, 0x0002, 7) + b"\x01" +
            attr(0x47, "attributes-charset", b"utf-8") +
            attr(0x48, "attributes-natural-language", b"en") +
            attr(0x45, "printer-uri", f"ipp://{DEVICE_ADDR}/ipp/lp1".encode()) +
            attr(0x42, "requesting-user-name", b"tester") +
            attr(0x42, "job-name", name.encode()) + b"\x03")


def ipp_head(length, chunked=False):
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {length}"
    return (f"POST /ipp/lp1 HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\n"
            f"Content-Type: application/ipp\r\n{framing}\r\n\r\n").encode()


def ipp_stalled_job(name, document=b"first part of the document\n"):
    """A Print-Job that announces 5000 bytes more than it sends."""
    body = print_job(name) + document
    return ipp_head(len(body) + 5000) + body


def chunked_stalled_job(name):
    """A chunked Print-Job that stops inside its second chunk."""
    job = print_job(name) + b"first chunk of the document\n"
    return (ipp_head(0, chunked=True) + b"%x\r\n" % len(job) + job + b"\r\n" +
            b"400\r\nsecond chunk, cut off")


BOUNDARY = "stalledboundary"


def upload_head(length):
    return (f"POST /cgibin/print_file_en HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def upload_in_part_header():
    """A print-file upload that stops inside the header of its first part."""
    return upload_head(1000) + f"--{BOUNDARY}\r\nContent-Disposition: form-dat".encode()


def upload_in_file(name):
    """A print-file upload whose file part stops after its first bytes."""
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"lprt\"\r\n\r\n0\r\n"
            f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"print_data\"; "
            f"filename=\"{name}\"\r\nContent-Type: text/plain\r\n\r\n").encode()
    return upload_head(len(body) + 5000) + body + b"first lines of the file\n"


def http_print(name, length=True):
    """HTTP printing to printer/lp1 that stops after its first bytes (announcing 5000 bytes
    more, or without a length: the data would end at the client's close)."""
    framing = "Content-Length: 5100\r\n" if length else ""
    return (f"POST /printer/lp1 HTTP/1.0\r\nQEV-Jobname: {name}\r\n{framing}\r\n").encode() + \
        b"first lines of the job\n"


# Per case: port, TLS, what the client sends before it stops, the job it started (or None),
# and the bytes it trickles after that, one a second.
CASES = {
    "ipp_631_length_1000_two_bytes": (631, False, ipp_head(1000) + b"\x01\x01", None, b""),
    "ipps_631_length_1000_two_bytes": (631, True, ipp_head(1000) + b"\x01\x01", None, b""),
    "http_ipp_length_1000_two_bytes": (80, False, ipp_head(1000) + b"\x01\x01", None, b""),
    "https_ipp_length_1000_two_bytes": (443, True, ipp_head(1000) + b"\x01\x01", None, b""),
    "http_upload_in_part_header": (80, False, upload_in_part_header(), None, b""),
    "https_upload_in_part_header": (443, True, upload_in_part_header(), None, b""),
    "ipp_631_print_job": (631, False, ipp_stalled_job("stall-ipp"), "stall-ipp", b""),
    "ipps_631_print_job": (631, True, ipp_stalled_job("stall-ipps"), "stall-ipps", b""),
    "http_ipp_print_job": (80, False, ipp_stalled_job("stall-web-ipp"), "stall-web-ipp", b""),
    "ipp_631_chunked_print_job": (631, False, chunked_stalled_job("stall-chunked"),
                                  "stall-chunked", b""),
    "ipp_631_trickling_print_job": (631, False, ipp_stalled_job("stall-trickle"),
                                    "stall-trickle", b"x"),
    "http_upload_in_file": (80, False, upload_in_file("stall-upload.txt"),
                            "stall-upload.txt", b""),
    "https_upload_in_file": (443, True, upload_in_file("stall-upload-tls.txt"),
                             "stall-upload-tls.txt", b""),
    "http_print_with_length": (80, False, http_print("stall-lp1"), "stall-lp1", b""),
    "http_print_until_close": (80, False, http_print("stall-lp1-close", length=False),
                               "stall-lp1-close", b""),
}


@pytest.fixture(scope="module")
def body_rig(make_module_rig):
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig)
    rig.wait_certificate()
    return rig


@pytest.fixture
def shared(body_rig, request):
    request.node.ps_rigs = [body_rig]
    return body_rig


@pytest.mark.parametrize("name", list(CASES))
def test_a_stalled_body_ends_at_the_limit_and_its_job_is_aborted(shared, name):
    port, tls, sent, job, trickle = CASES[name]
    peer = Peer(shared, port, tls)
    try:
        ticks = ticks_until_closed(shared, peer, sent, trickle)
    finally:
        peer.stop()
    assert LIMIT <= ticks <= LIMIT + SLACK, ticks
    if job:
        wait_for(lambda: job_states(shared).get(job) == "aborted", 10,
                 f"{job} recorded as aborted: {job_states(shared)}")
    if job and sent.startswith(b"POST /ipp/"):
        # The client still there hears that its job was cut: an error status, never success.
        body = peer.answer.partition("\r\n\r\n")[2].encode("latin-1")
        assert len(body) >= 8 and int.from_bytes(body[2:4], "big") >= 0x0400, peer.answer


def printed_since(rig, base, length, what):
    """Waits until `length` bytes were printed after the first `base`; returns them."""
    wait_for(lambda: len(rig.printer.printed()) >= base + length, 20, what)
    return rig.printer.printed()[base:]


def test_a_pause_within_the_limit_is_kept_and_bytes_earn_time(shared):
    first = b"before the pause\n"
    second = b"y" * 1000  # two seconds at the least rate
    body = print_job("paused") + first
    peer = Peer(shared, 631)
    # The board clock stands still: only the moves below count as the pause.
    shared.sim.clock_freeze()
    try:
        base = len(shared.printer.printed())
        peer.send(ipp_head(len(body) + len(second) + 5000) + body)
        printed_since(shared, base, len(first), "the part before the pause")
        # All but two seconds of the limit go by, in steps through the device's waits: its
        # wait for more may begin a moment after the part was printed. The next bytes come in
        # time and earn two more seconds.
        pause_end = shared.sim.clock() + LIMIT - 200
        shared.fast_forward(lambda: shared.sim.clock() >= pause_end, step=STEP,
                            what="the pause")
        ticks = ticks_until_closed(shared, peer, second, limit=400)
    finally:
        shared.sim.clock_run()
        peer.stop()
    # A few ticks less when the bytes came in several reads (each read's share rounds down).
    assert 400 - 5 <= ticks <= 400 + SLACK, ticks
    assert printed_since(shared, base, len(first + second), "both parts") == first + second
    wait_for(lambda: job_states(shared).get("paused") == "aborted", 10, "the job aborted")


def test_the_wait_for_a_busy_printer_does_not_count(shared):
    first = b"sent while the port is busy\n"
    body = print_job("waited") + first
    holder = OpenClient(shared)
    peer = Peer(shared, 631)
    try:
        base = len(shared.printer.printed())
        holder.write(b"holding the port\n")
        printed_since(shared, base, 17, "the holding job")
        request = ipp_head(len(body) + 5000) + body
        peer.send(request)
        # Twice the limit passes while the Print-Job waits for the port, its client there: not
        # before the daemon has taken the request, or its wait for that would end first.
        wait_taken_by_the_daemon(shared, len(request), 631)
        shared.sim.clock_advance(2 * LIMIT)
        holder.finish()
        printed_since(shared, base, 17 + len(first), "the waiting job")
        # Now the client stops: its silence counts from here.
        ticks = ticks_until_closed(shared, peer, b"")
    finally:
        peer.stop()
    assert LIMIT - 50 <= ticks <= LIMIT + SLACK, ticks
    assert shared.printer.printed()[base:] == b"holding the port\n" + first
    wait_for(lambda: job_states(shared).get("waited") == "aborted", 10, "the job aborted")
