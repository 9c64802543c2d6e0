"""Helpers of the raw TCP printing tests: the parameter file, a pseudo-terminal playing the
serial printer, clients in the peer namespace, and a reader of the job table file."""
import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import threading

from harness import DEVICE_ADDR, wait_for, write_params

BRINGUP_TIMEOUT = 30.0

# Start of every client script run in the peer namespace: connect to argv[1]:argv[2], retrying
# while the device brings its services up.
CONNECT = r"""
import socket, sys, time
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
s.settimeout(30)
"""

# Runs in the peer namespace: sends stdin to the raw port, half-closes, prints what came back.
CLIENT = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
s.sendall(data)
if len(sys.argv) > 3:
    want = int(sys.argv[3])
    back = b""
    while len(back) < want:
        chunk = s.recv(4096)
        if not chunk:
            break
        back += chunk
    sys.stdout.buffer.write(back)
    sys.stdout.flush()
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
s.close()
"""

# Runs in the peer namespace: connects, says "connected", then forwards each stdin chunk as it
# comes. At the end of stdin it half-closes ("close") or resets the connection ("reset") and
# says "closed" once the daemon has closed its side (after a reset at once).
OPEN_CLIENT = "import os, struct\n" + CONNECT + r"""
print("connected", flush=True)
while True:
    data = os.read(0, 65536)
    if not data:
        break
    s.sendall(data)
if sys.argv[3] == "reset":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
else:
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
s.close()
print("closed", flush=True)
"""



class PtyPrinter:
    """The printer on the master side of a pseudo-terminal; $DEVICE_ROOT/dev/ttyS1 links to
    its slave. A thread collects every byte printed. With packet=True the master runs in
    packet mode and the thread also records the flow-control events of the line (output
    stopped by XOFF: TIOCPKT_STOP, restarted: TIOCPKT_START). With capture=PATH the bytes are
    appended to that file instead (the demo's printer)."""

    def __init__(self, link, packet=False, capture=None):
        self.master, self.slave = os.openpty()
        self.packet = packet
        self.capture = capture
        if packet:
            fcntl.ioctl(self.master, termios.TIOCPKT, struct.pack("i", 1))
        self.link = link
        os.symlink(os.ttyname(self.slave), link)
        self.data = bytearray()
        self.flow = []
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                continue
            if self.capture:
                with open(self.capture, "ab") as f:
                    f.write(chunk)
                continue
            with self.lock:
                if not self.packet:
                    self.data += chunk
                elif chunk[0] == 0:
                    self.data += chunk[1:]
                else:
                    self.flow.append(chunk[0])

    def printed(self):
        with self.lock:
            return bytes(self.data)

    def flow_events(self):
        with self.lock:
            return list(self.flow)

    def wait_printed(self, data, timeout=30.0, what="job printed"):
        """Waits until the printer holds at least len(data) bytes; returns what it holds."""
        wait_for(lambda: len(self.printed()) >= len(data), timeout, what)
        return self.printed()

    def reply(self, data):
        os.write(self.master, data)

    def close(self):
        """Hangs up the line; once only (a test may hang up before the teardown). The link goes
        first: the pseudo-terminal's name is free once closed and the next one opened, maybe
        another test's printer, takes it, which the daemon retrying its line must not reach."""
        if self.stop:
            return
        os.unlink(self.link)
        self.stop = True
        self.thread.join(2)
        os.close(self.master)
        os.close(self.slave)


def start(rig, params=None):
    """Writes the parameters (the device address, serial port 1 without flow control, plus
    `params`), starts the daemon and waits until it serves."""
    values = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
              "ip_bootp": "off", "pp1_flowcontrol": "none"}
    values.update(params or {})
    write_params(rig, values)
    rig.net.set_peer_addr()
    return restart(rig)


def restart(rig):
    """Starts the daemon on the rig's root as it stands and waits until it serves."""
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT)
    return daemon


def send(rig, data, port=9100, reply_len=None):
    """One whole job from the peer; returns what came back (with reply_len)."""
    args = ["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, str(port)]
    if reply_len is not None:
        args.append(str(reply_len))
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], input=data,
                          capture_output=True, timeout=60, check=True)
    return proc.stdout


class OpenClient:
    """A connection from the peer held open: write() sends more of the job, finish() ends it
    (half-close, or a reset with reset=True) and waits until the daemon has closed its side."""

    def __init__(self, rig, port=9100, reset=False):
        cmd = ["/usr/bin/python3", "-c", OPEN_CLIENT, DEVICE_ADDR, str(port),
               "reset" if reset else "close"]
        self.proc = rig.net.peer_popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._line(25)
        assert line == b"connected\n", f"client did not connect: {line!r}"

    def _line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline() if ready else b""

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def end(self):
        """Ends the job without waiting for the daemon."""
        self.proc.stdin.close()

    def wait_closed(self, timeout=20.0):
        line = self._line(timeout)
        assert line == b"closed\n", f"connection not closed by the daemon: {line!r}"
        assert self.proc.wait(timeout) == 0

    def finish(self, timeout=20.0):
        self.end()
        self.wait_closed(timeout)


# ---- The job table file "/var/JobList.1" ---------------------------------------------------
JOB_FILE_SIZE = 23568
HEADER = 16
RECORD = 368
JOB_COMPLETED = 9


def _text(raw):
    return raw.split(b"\0", 1)[0].decode(errors="replace")


def _record(image, index):
    r = image[HEADER + index * RECORD:HEADER + (index + 1) * RECORD]
    nxt, _prev, linked, job_id = struct.unpack_from("<4I", r, 0)
    return {
        "index": index, "next": nxt, "linked": linked != 0, "id": job_id,
        "name": _text(r[80:208]), "user": _text(r[208:240]),
        "state": struct.unpack_from("<i", r, 240)[0], "host": _text(r[268:332]),
        "protocol": struct.unpack_from("<i", r, 332)[0],
        "bytes": struct.unpack_from("<Q", r, 336)[0],
        "printer": struct.unpack_from("<i", r, 356)[0],
    }


def job_list(image):
    """The records on the job list in list order (head first), decoded from the file image:
    links are image offsets (header word 0 is the base, the head sits at offset 4)."""
    assert len(image) == JOB_FILE_SIZE
    base, head_next = struct.unpack_from("<2I", image, 0)
    jobs = []
    word = head_next
    for _ in range(65):
        offset = (word - base) & 0xFFFFFFFF
        if offset == 4:
            return jobs
        assert offset >= HEADER and (offset - HEADER) % RECORD == 0, f"bad link {word:#x}"
        job = _record(image, (offset - HEADER) // RECORD)
        jobs.append(job)
        word = job["next"]
    raise AssertionError("job list does not end")


def history(image):
    """The jobs the history lists: on the list and past state 2, oldest first by id."""
    return sorted((j for j in job_list(image) if j["state"] > 2), key=lambda j: j["id"])


def stop_and_read_jobs(rig, daemon):
    """Stops the daemon in order (SIGINT, exit status 1) and returns the job table file."""
    daemon.send_signal(2)
    assert daemon.wait_exit(20) == 1
    return rig.path("/var/JobList.1").read_bytes()


def device_connection(rig, port=9100):
    """(bytes received, bytes unread) of the daemon's one established connection on `port`,
    from the device namespace's socket table; None while there is none."""
    out = rig.net.device_run(["ss", "-Htin", "state", "established",
                              f"( sport = :{port} )"]).stdout
    unread = re.match(r"\s*(\d+)", out)
    received = re.search(r"bytes_received:(\d+)", out)
    if not unread:
        return None
    return int(received.group(1)) if received else 0, int(unread.group(1))


def job_states(rig):
    """Status text by job name, from the job history page."""
    out = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                            f"http://{DEVICE_ADDR}/status/jobs_en.html"]).stdout
    rows = re.findall(r"<TR ALIGN=CENTER><TD>\d+<TD>([^<]*)<TD>[^<]*<TD>([^<]*)<TD>", out)
    return {name.strip(): status for status, name in rows}


def job_rows(rig):
    """The job history page as rows {heading: cell}, the newest job first."""
    page = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/status/jobs_en.html"]).stdout
    heading = re.search(r"<TR ALIGN=CENTER>(<TH>.*)", page).group(1)
    names = [re.sub(r"<[^>]*>.*", "", cell).strip() for cell in heading.split("<TH>")[1:]]
    return [dict(zip(names, (cell.strip() for cell in row.split("<TD>")[1:])))
            for row in re.findall(r"<TR ALIGN=CENTER>(<TD>.*)", page)]


def wait_taken_by_the_daemon(rig, total, port=9100):
    """Waits until the daemon has read all `total` bytes the client sent on `port` and has
    passed its main loop a few times since (a pass reads the board clock when its last reading
    is a millisecond old or more)."""
    wait_for(lambda: device_connection(rig, port) == (total, 0), 10, "daemon read the data")
    seen = len(rig.sim.requests("gpio", "GPIO_GET_CLOCK"))
    wait_for(lambda: len(rig.sim.requests("gpio", "GPIO_GET_CLOCK")) > seen + 3, 10,
             "daemon passed its main loop")
