"""LPD printing to the USB printer played by devsim: LPRng's lpr, lpq and lprm from the peer
namespace, and RFC 1179 sessions driven byte by byte where a field under test needs it
(control file after the data file, two data files, counts of 0 or not a number, a client that
leaves or stalls mid-file, a data file longer than announced, banner pages). One daemon
serves the module; the job table is read when it stops at the end."""
import os
import subprocess
import tempfile

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from raw_print import CONNECT, history, job_list, stop_and_read_jobs

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
SYS_NAME = "PS-LPD"
JOB_ABORTED = 8
JOB_COMPLETED = 9
JOB_PROTO_LPR = 2
ANY = object()  # a field the test does not fix

# Runs in the peer namespace: an LPD client driven line by line from stdin.
#   send <hex>      sends the bytes
#   recv <n>        reads n bytes; prints their hex, or "eof <hex>" when the daemon closed first
#   drain           reads until the daemon closes; prints "eof <hex>"
#   shut            half-closes
# Every command answers one line; "timeout" when the daemon stayed silent.
SCRIPTED_CLIENT = CONNECT + r"""
s.settimeout(float(sys.argv[3]))
print("connected", flush=True)
for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == "send":
            s.sendall(bytes.fromhex(words[1]))
            print("ok", flush=True)
        elif words[0] == "shut":
            s.shutdown(socket.SHUT_WR)
            print("ok", flush=True)
        elif words[0] in ("recv", "drain"):
            want = int(words[1]) if words[0] == "recv" else None
            got = b""
            while want is None or len(got) < want:
                chunk = s.recv(4096)
                if not chunk:
                    print("eof " + got.hex(), flush=True)
                    break
                got += chunk
            else:
                print(got.hex(), flush=True)
    except socket.timeout:
        print("timeout", flush=True)
    except OSError as e:
        print("error " + str(e), flush=True)
"""


class LpdClient:
    def __init__(self, rig, timeout=20):
        self.proc = rig.net.peer_popen(
            ["/usr/bin/python3", "-c", SCRIPTED_CLIENT, DEVICE_ADDR, "515", str(timeout)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self._line() == "connected"

    def _line(self):
        return self.proc.stdout.readline().decode().strip()

    def _do(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self._line()

    def send(self, data):
        assert self._do("send " + data.hex()) == "ok"

    def recv(self, n):
        """n bytes, or ("eof", bytes) / "timeout"."""
        answer = self._do(f"recv {n}")
        if answer.startswith("eof"):
            return ("eof", bytes.fromhex(answer[4:]))
        return answer if answer == "timeout" else bytes.fromhex(answer)

    def drain(self):
        answer = self._do("drain")
        return bytes.fromhex(answer[4:]) if answer.startswith("eof") else answer

    def shut(self):
        assert self._do("shut") == "ok"

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(20) == 0


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def setups(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return path.read_text().count("GET_DEVICE_ID") if path.exists() else 0


def sim(rig, words):
    return rig.sim.command(f"{PRINTER} {words}")


# LPRng's tools need "/etc/printcap": an empty one through an overlay on /etc in a private
# mount namespace of the tool's own.
LPRNG = r"""
mount -t overlay overlay -o lowerdir=/etc,upperdir="$1/upper",workdir="$1/work" /etc &&
mkdir -p /etc/lprng && touch /etc/lprng/lpd.conf && : > /etc/printcap && shift && exec "$@"
"""


def lprng(rig, *args):
    """Runs an LPRng client in the peer namespace."""
    with tempfile.TemporaryDirectory() as overlay:
        os.makedirs(os.path.join(overlay, "upper"))
        os.makedirs(os.path.join(overlay, "work"))
        return subprocess.run(["ip", "netns", "exec", rig.net.peer, "unshare", "-m",
                               "--propagation", "private", "sh", "-c", LPRNG, "lprng", overlay,
                               *args], capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def lpd_rig():
    rig = Rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                           "ip_dhcp": "off", "ip_bootp": "off", "sys_name": SYS_NAME,
                           "lp4_banner": "on", "job_rcvtmout": "3",
                           "lp_redirect": "off"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: setups(rig) > 0, 30, "USB printer connected")
        rig.expected_jobs = []  # (name, user, host or None, bytes, state) in the order sent
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(lpd_rig, request):
    request.node.ps_rigs = [lpd_rig]
    wait_for(lambda: sim(lpd_rig, "state")["queued"] == 0, 10, "printer idle before the test")
    yield lpd_rig
    sim(lpd_rig, "rate 0")


def wait_printed(rig, base, data, timeout=30):
    wait_for(lambda: len(capture(rig)) >= base + len(data), timeout, "job printed")
    return capture(rig)[base:]


def control_file(name, user="alice", host="client"):
    return f"H{host}\nP{user}\nJ{name}\nN{name}\nldfA001{host}\n".encode()


def file_command(code, data, name):
    return bytes([code]) + f"{len(data)} {name}\n".encode()


def test_lpr_prints_byte_exact(shared):
    rig = shared
    data = os.urandom(300 * 1024) + b"\0\n\x02end"
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(data)
        f.flush()
        base = len(capture(rig))
        r = lprng(rig, "lpr", "-P", f"lp1@{DEVICE_ADDR}", "-J", "lprjob", "-b", f.name)
        assert r.returncode == 0, r.stderr
        assert wait_printed(rig, base, data) == data
    # LPRng names the job after the file and sends the user running it; its "H" line names
    # the sending host as it sees itself.
    rig.expected_jobs.append((ANY, "root", ANY, len(data), JOB_COMPLETED))


def test_control_file_after_the_data_file(shared):
    rig = shared
    data = b"data before control\n" * 50
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(file_command(3, data, "dfA002client"))
    assert c.recv(1) == b"\0"
    c.send(data + b"\0")
    assert c.recv(1) == b"\0"
    cf = control_file("after.txt", user="bob", host="bobhost")
    c.send(file_command(2, cf, "cfA002client"))
    assert c.recv(1) == b"\0"
    c.send(cf + b"\0")
    assert c.recv(1) == b"\0"
    c.shut()
    assert c.drain() == b""
    c.close()
    assert wait_printed(rig, base, data) == data
    rig.expected_jobs.append(("after.txt", "bob", "bobhost", len(data), JOB_COMPLETED))


def test_two_data_files_are_two_jobs_named_from_the_control_file_first(shared):
    rig = shared
    first, second = b"first file\n" * 30, b"second file\n" * 40
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    cf = control_file("two.txt", user="carol", host="carolhost")
    c.send(file_command(2, cf, "cfA003carolhost") + cf + b"\0")
    assert c.recv(2) == b"\0\0"
    for n, data in enumerate((first, second)):
        c.send(file_command(3, data, f"dfA{n}03carolhost"))
        assert c.recv(1) == b"\0"
        c.send(data + b"\0")
        assert c.recv(1) == b"\0"
    c.shut()
    assert c.drain() == b""
    c.close()
    assert wait_printed(rig, base, first + second) == first + second
    rig.expected_jobs.append(("two.txt", "carol", "carolhost", len(first), JOB_COMPLETED))
    rig.expected_jobs.append(("dfA103carolhost", "anonymous", None, len(second), JOB_COMPLETED))


@pytest.mark.parametrize("count", ["0", "12x"])
def test_count_zero_or_not_a_number_prints_until_the_client_closes(shared, count):
    rig = shared
    data = b"open-ended data\n" * 100 + b"\0\0 zeros are data here"
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(f"\x03{count} dfA004open\n".encode())
    assert c.recv(1) == b"\0"
    c.send(data)
    c.shut()
    assert c.drain() == b""  # nothing acknowledges the data
    c.close()
    assert wait_printed(rig, base, data) == data
    rig.expected_jobs.append(("dfA004open", "anonymous", None, len(data), JOB_COMPLETED))


def test_data_file_longer_than_announced_prints_only_its_count(shared):
    rig = shared
    data, extra = b"announced part\n" * 20, b"SURPLUS"
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(file_command(3, data, "dfA005long"))
    assert c.recv(1) == b"\0"
    c.send(data + extra + b"\0")
    assert c.drain() == b""  # the byte after the count was not 0: the session ends
    c.close()
    assert wait_printed(rig, base, data) == data
    # The surplus never reaches the printer, nor mixes into the next job.
    follow = b"next job\n"
    test_after = LpdClient(rig)
    test_after.send(b"\x02lp1\n")
    assert test_after.recv(1) == b"\0"
    test_after.send(file_command(3, follow, "dfA006next") + follow + b"\0")
    assert test_after.recv(2) == b"\0\0"
    test_after.shut()
    assert test_after.drain() == b""
    test_after.close()
    assert wait_printed(rig, base, data + follow) == data + follow
    rig.expected_jobs.append(("dfA005long", "anonymous", None, len(data), JOB_COMPLETED))
    rig.expected_jobs.append(("dfA006next", "anonymous", None, len(follow), JOB_COMPLETED))


@pytest.mark.parametrize("ending", ["close", "stall"])
def test_client_leaving_or_stalling_mid_file_ends_the_job_with_what_came(shared, ending):
    rig = shared
    part = b"partial file\n" * 100
    base = len(capture(rig))
    c = LpdClient(rig, timeout=30)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(f"\x03{len(part) * 10} dfA007cut\n".encode())
    assert c.recv(1) == b"\0"
    c.send(part)
    if ending == "close":
        c.shut()
    # A stalled client is dropped after the receive time-out (3 s here).
    assert c.drain() == b""
    c.close()
    assert wait_printed(rig, base, part) == part
    # Fewer bytes than announced: the job did not print whole.
    rig.expected_jobs.append(("dfA007cut", "anonymous", None, len(part), JOB_ABORTED))


def test_queue_state_short_and_long(shared):
    rig = shared
    for command in (b"\x03lp1\n", b"\x04lp1 alice\n"):
        c = LpdClient(rig)
        c.send(command)
        assert c.drain() == f"{SYS_NAME}: lp1 no entries\n".encode()
        c.close()
    # No queue word: refused.
    c = LpdClient(rig)
    c.send(b"\x03\n")
    assert c.drain() == b"\xff"
    c.close()
    # LPRng's lpq shows the answer.
    r = lprng(rig, "lpq", "-P", f"lp1@{DEVICE_ADDR}")
    assert f"{SYS_NAME}: lp1 no entries" in r.stdout.decode(), r


def test_long_queue_state_shows_the_file_being_received(shared):
    rig = shared
    part = b"slow file\n" * 10
    total = len(part) * 2
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(f"\x03{total} dfA008slow\n".encode())
    assert c.recv(1) == b"\0"
    c.send(part)
    wait_printed(rig, base, part)
    q = LpdClient(rig)
    q.send(b"\x04lp1\n")
    assert q.drain() == f"{SYS_NAME}: lp1 dfA008slow ({total} bytes left)\n".encode()
    q.close()
    c.send(part + b"\0")
    assert c.recv(1) == b"\0"
    c.shut()
    assert c.drain() == b""
    c.close()
    assert wait_printed(rig, base, part + part) == part + part
    rig.expected_jobs.append(("dfA008slow", "anonymous", None, total, JOB_COMPLETED))


def test_remove_jobs_is_acknowledged_and_changes_nothing(shared):
    rig = shared
    for command, answer in ((b"\x05lp1 root\n", b"\0"), (b"\x05lp1 root 12 13\n", b"\0"),
                            (b"\x05lp1\n", b"\xff")):
        c = LpdClient(rig)
        c.send(command)
        assert c.recv(1) == answer
        c.shut()
        assert c.drain() == b""
        c.close()
    r = lprng(rig, "lprm", "-P", f"lp1@{DEVICE_ADDR}", "all")
    assert r.returncode == 0, r


def test_unknown_queue_and_command_are_refused(shared):
    rig = shared
    c = LpdClient(rig)
    c.send(b"\x02nosuchqueue\n")
    assert c.recv(1) == b"\xff"
    c.send(b"\x02lp3\n")  # the session goes on
    assert c.recv(1) == b"\0"
    c.send(b"\x07\n")  # not a sub-command: the session ends
    assert c.drain() == b""
    c.close()
    c = LpdClient(rig)
    c.send(b"\x01lp1\n")  # print waiting jobs: ends without an answer
    assert c.drain() == b""
    c.close()


def test_banner_page_before_the_data(shared):
    rig = shared
    data = b"with a banner\n"
    base = len(capture(rig))
    c = LpdClient(rig)
    c.send(b"\x02lp4\n")
    assert c.recv(1) == b"\0"
    c.send(file_command(3, data, "dfA009ban") + data + b"\0")
    assert c.recv(2) == b"\0\0"
    c.shut()
    assert c.drain() == b""
    c.close()
    frame = b"#####\r\n" * 5
    banner = frame + b"#####   Job: dfA009ban\r\n#####  Size: 14 bytes\r\n" + frame + b"\f"
    assert wait_printed(rig, base, banner + data) == banner + data
    rig.expected_jobs.append(("dfA009ban", "anonymous", None, len(banner + data), JOB_COMPLETED))


def test_data_file_is_acknowledged_before_it_prints_and_a_later_loss_aborts_its_job(shared):
    rig = shared
    base, set_up = len(capture(rig)), setups(rig)
    sim(rig, "hold 32768")  # the printer takes 32 KB and stalls: the end of the file waits
    first = os.urandom(48 * 1024)
    c = LpdClient(rig, timeout=60)
    c.send(b"\x02lp1\n")
    assert c.recv(1) == b"\0"
    c.send(file_command(3, first, "dfA010lost"))
    assert c.recv(1) == b"\0"
    c.send(first + b"\0")
    # The whole file came: acknowledged at once, while the printer still holds its end.
    assert c.recv(1) == b"\0"
    assert len(capture(rig)) - base <= 32768
    wait_for(lambda: sim(rig, "state")["queued"] > 0, 10, "transfers in progress")
    sim(rig, "unplug")  # the job loses what was queued: aborted
    printed = len(capture(rig))
    sim(rig, "hold off")
    sim(rig, "replug")
    # The next file at once, on the same connection: a new job, which waits for the printer
    # to come back.
    second = b"second file prints\n"
    c.send(file_command(3, second, "dfA110again"))
    assert c.recv(1) == b"\0"
    assert setups(rig) > set_up
    c.send(second + b"\0")
    assert c.recv(1) == b"\0"
    c.shut()
    assert c.drain() == b""
    c.close()
    assert wait_printed(rig, printed, second) == second
    assert capture(rig)[base:printed] == first[:printed - base]
    rig.expected_jobs.append(("dfA010lost", "anonymous", None, len(first), JOB_ABORTED))
    rig.expected_jobs.append(("dfA110again", "anonymous", None, len(second), JOB_COMPLETED))


def test_zz_history_holds_every_job_with_protocol_lpr(lpd_rig):
    """Last in the module: stops the daemon and reads the job table. A job of its own first, so
    that the history has one to list also when the test runs alone."""
    rig = lpd_rig
    data = b"listed job\n" * 20
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        f.write(data)
        f.flush()
        base = len(capture(rig))
        r = lprng(rig, "lpr", "-P", f"lp1@{DEVICE_ADDR}", "-b", f.name)
        assert r.returncode == 0, r.stderr
        assert wait_printed(rig, base, data) == data
    rig.expected_jobs.append((ANY, "root", ANY, len(data), JOB_COMPLETED))
    image = stop_and_read_jobs(rig, rig.daemon)
    jobs = history(image)
    got = [(j["name"], j["user"], j["host"], j["bytes"], j["state"]) for j in jobs]
    want = [(n, u, h if h is not None else PEER_ADDR, b, s)
            for n, u, h, b, s in rig.expected_jobs]
    assert len(got) == len(want), "\n".join(map(str, got))
    for g, w in zip(got, want):
        assert all(x == y or y is ANY for x, y in zip(g, w)), (g, w)
    assert all(j["protocol"] == JOB_PROTO_LPR for j in jobs)
    # Records taken for receive-job commands that printed nothing went back idle, unheld.
    assert all(j["state"] in (1, JOB_ABORTED, JOB_COMPLETED) for j in job_list(image))
