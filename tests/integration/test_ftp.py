"""The FTP server with real clients in the peer namespace (curl, lftp, Python's ftplib and a
line-by-line dialog where the exact replies matter): login, the reply texts, listings of the
virtual files, downloads, print uploads through PASV, EPSV, PORT and EPRT that reach the
serial printer byte-exact, refused bounce addresses and the idle limit. One daemon serves the
module."""
import json
import os
import re
import select
import subprocess
import time

import pytest

from harness import DEVICE_ADDR, REPO, wait_for
from raw_print import OpenClient, PtyPrinter, send, start

PASSWORD = "s3cret"
SYS_NAME = "PS-FTP"
READ_SLACK = 100  # ticks the board clock runs between a reply and the test reading the clock
IDLE_STEP = 50  # ticks the clock moves at a time while a test waits for the idle close
URL = f"ftp://bob:{PASSWORD}@{DEVICE_ADDR}"
SCRIPTS = {name: (REPO / "data" / "ftp" / name).read_bytes()
           for name in ("aix.sh", "bsd.sh", "sys5.sh")}
LISTED = ["aix.sh", "bsd.sh", "sys5.sh", "lpn (n=1,..,8)", "parameters", "binfile",
          "statuspage", "servicepage", "printerport"]
PERMISSIONS = {"aix.sh": "r--r--r--", "bsd.sh": "r--r--r--", "sys5.sh": "r--r--r--",
               "lpn (n=1,..,8)": "-w--w--w-", "parameters": "rw-rw-rw-",
               "binfile": "rw-rw-rw-"}

# Runs in the peer namespace: the control connection driven line by line. Prints the greeting
# and then one reply per stdin line as JSON; the line "WAIT" only reads the next reply.
DIALOG = r"""
import json, socket, sys, time
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection((sys.argv[1], 21), timeout=2)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
s.settimeout(60)
f = s.makefile("rb")
def reply():
    text = b""
    while True:
        line = f.readline()
        text += line
        if not line or (line[:3].isdigit() and line[3:4] == b" "):
            return text.decode("latin-1")
print(json.dumps(reply()), flush=True)
for command in sys.stdin:
    command = command.rstrip("\n")
    if command != "WAIT":
        s.sendall(command.encode("latin-1") + b"\r\n")
    print(json.dumps(reply()), flush=True)
"""

# Runs in the peer namespace: ftplib session; argv: action, password, [file name]; data on
# stdin for STOR. Prints a JSON object with the replies and the data got.
FTPLIB = r"""
import ftplib, json, sys
action, password = sys.argv[1], sys.argv[2]
ftp = ftplib.FTP()
ftp.connect(sys.argv[3], 21, timeout=30)
ftp.login("bob", password)
out = {}
if action.startswith("active"):
    ftp.set_pasv(False)
if action.endswith("retr"):
    chunks = []
    out["reply"] = ftp.retrbinary("RETR " + sys.argv[4], chunks.append)
    out["data"] = b"".join(chunks).decode("latin-1")
    lines = []
    ftp.retrlines("LIST", lines.append)
    out["list"] = lines
elif action.endswith("stor"):
    out["reply"] = ftp.storbinary("STOR " + sys.argv[4], sys.stdin.buffer)
out["quit"] = ftp.quit()
print(json.dumps(out))
"""

# Runs in the peer namespace: a passive data port that a second address of the peer connects
# to first (the device must drop it), then the control peer itself (NLST over it).
PASSIVE_INTRUDER = r"""
import json, re, socket, sys
host = sys.argv[1]
c = socket.create_connection((host, 21), timeout=10)
f = c.makefile("rb")
def reply():
    text = b""
    while True:
        line = f.readline()
        text += line
        if not line or (line[:3].isdigit() and line[3:4] == b" "):
            return text.decode()
def send(line):
    c.sendall(line.encode() + b"\r\n")
    return reply()
reply()
send("USER bob")
send("PASS " + sys.argv[2])
c.sendall(b"PASV\r\n")
pasv = reply()
nums = [int(n) for n in re.search(r"\((.*)\)", pasv).group(1).split(",")]
port = nums[4] * 256 + nums[5]
intruder = socket.socket()
intruder.bind((sys.argv[3], 0))
intruder.settimeout(10)
intruder.connect((host, port))
dropped = intruder.recv(1) == b""
d = socket.create_connection((host, port), timeout=10)
nlst = send("NLST")
data = b""
while True:
    piece = d.recv(4096)
    if not piece:
        break
    data += piece
done = reply()
print(json.dumps({"pasv": pasv, "dropped": dropped, "nlst": nlst, "done": done,
                  "data": data.decode()}))
"""


class Dialog:
    """The control connection from the peer, one command at a time."""

    def __init__(self, rig):
        cmd = ["/usr/bin/python3", "-c", DIALOG, DEVICE_ADDR]
        self.proc = rig.net.peer_popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.greeting = self._reply(25)

    def _reply(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b""
        assert line, "no reply from the FTP server"
        return json.loads(line)

    def post(self, command):
        """Sends a command without waiting for its reply (see reply)."""
        self.proc.stdin.write(command.encode("latin-1") + b"\n")
        self.proc.stdin.flush()

    def reply(self, timeout=20):
        return self._reply(timeout)

    def has_reply(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 0)
        return bool(ready)

    def send(self, command, timeout=20):
        self.post(command)
        return self._reply(timeout)

    def wait(self, timeout=30):
        return self.send("WAIT", timeout)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def peer(rig, *cmd, data=None):
    """Runs a client in the peer namespace; returns its standard output as text."""
    result = subprocess.run(["ip", "netns", "exec", rig.net.peer, *cmd], input=data,
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout.decode("latin-1")


def peer_python(rig, script, *args, data=None):
    return json.loads(peer(rig, "/usr/bin/python3", "-c", script, *args, data=data))


class PacedPrinter(PtyPrinter):
    """The pty printer; while `rate` is set it takes at most that many bytes a second, so
    that a client can send faster than the printer prints."""

    rate = None
    TICK = 0.02

    def _run(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            rate = self.rate
            try:
                chunk = os.read(self.master, max(1, int(rate * self.TICK)) if rate else 65536)
            except OSError:
                continue
            with self.lock:
                self.data += chunk
            if rate:
                time.sleep(self.TICK)  # the printer's own pace


@pytest.fixture(scope="module")
def ftp_rig(make_module_rig):
    """The serial product with the pty printer on ttyS1 and a device password."""
    rig = make_module_rig(product="serial1", printer=PacedPrinter)
    start(rig, {"passwd": PASSWORD, "sys_name": SYS_NAME})
    rig.wait_certificate()
    return rig


@pytest.fixture
def shared(ftp_rig, request):
    request.node.ps_rigs = [ftp_rig]
    return ftp_rig


DIALOG_TABLE = [
    ("LIST", "530 Please login with USER and PATH.\r\n"),
    ("USER", "501 Required parameter missing.\r\n"),
    ("PASS " + PASSWORD, "503 Error in command sequence.\r\n"),
    ("USER bob", "331 Password required for bob.\r\n"),
    ("PASS wrong", "530 Login incorrect.\r\n"),
    ("RETR parameters", "530 Please login with USER and PATH.\r\n"),
    ("USER averyveryverylongname", "331 Password required for averyveryverylongname.\r\n"),
    ("PASS " + PASSWORD, "230 User averyveryverylo logged in.\r\n"),
    ("SITE IDLE 20", "501 Maximum idle time must be between 30 and 5400 seconds.\r\n"),
    ("SITE IDLE 600", "200 Maximum idle time set to 600 seconds.\r\n"),
    ("SITE IDLE", "200 Current idle time limit is 600 seconds; max 5400.\r\n"),
    ("SITE HELP IDLE", "214 Syntax: SITE IDLE [<sp> maximum-idle-time].\r\n"),
    ("HELP SITE IDLE", "214 Syntax: SITE IDLE [<sp> maximum-idle-time].\r\n"),
    ("SITE FOO", "500 'FOO': command not understood.\r\n"),
    ("TYPE X", "504 Parameter X not accepted, not implemented.\r\n"),
    ("TYPE A", "200 Type set to A.\r\n"),
    ("STOR binfile", "501 Invalid file transfer type, please use 'binary'.\r\n"),
    ("MODE s", "200 Mode set to s, stream mode.\r\n"),
    ("MODE B", "504 Parameter B not accepted, not implemented.\r\n"),
    ("STRU F", "200 STRU set to F, file structure.\r\n"),
    ("SYST", "215 UNIX Type: L8\r\n"),
    ("PWD", "257 \"/\" is current directory.\r\n"),
    ("CWD /", "250 CWD command successful.\r\n"),
    ("CWD pub", "550 pub: No such file or directory.\r\n"),
    ("PBSZ 0", "503 PBSZ not allowed on insecure control connection\r\n"),
    ("PROT P", "503 PROT not allowed on insecure control connection\r\n"),
    ("FEAT x", "501 Parameter 'x' invalid.\r\n"),
    ("RETR nosuch", "550 nosuch: No such file or directory.\r\n"),
    ("RETR lpn (n=1,..,8)", "550 lpn: No such file or directory.\r\n"),
    # A print upload without a data connection (unknown queue names print on lp1 while
    # lp_redirect is on).
    ("STOR lp1", "425 Cannot open data connection.\r\n"),
    ("PORT", "501 Required parameter missing.\r\n"),
    ("PORT 198,51,100,7,4,1", "501 Parameter '198,51,100,7,4,1' invalid.\r\n"),
    ("EPRT |1|198.51.100.7|1025|", "501 Parameter '|1|198.51.100.7|1025|' invalid.\r\n"),
    ("EPRT |3|x|1|", "522 Network protocol not supported, use (1,2).\r\n"),
    ("EPRT |1|192.0.2.2|", "501 Parameter '|1|192.0.2.2|' invalid.\r\n"),
    ("PORT 192,0,2,2,4,1", "200 PORT command successful.\r\n"),
    ("ABOR", "226 Abort successful.\r\n"),
    ("ABOR", "225 ABOR command successful.\r\n"),
    ("NOOP", "200 NOOP command successful.\r\n"),
    ("XYZ %s%n", "500 'XYZ': command not understood.\r\n"),
    ("QUIT", "221 Goodbye.\r\n"),
]


def test_replies_of_the_control_dialog(shared):
    d = Dialog(shared)
    assert d.greeting == f"220 {SYS_NAME} FTP server ready.\r\n"
    got = [(command, d.send(command)) for command, _ in DIALOG_TABLE]
    d.close()
    assert got == DIALOG_TABLE
    assert PASSWORD not in shared.daemon.stdout() + shared.daemon.stderr()


def test_help_and_features(shared):
    d = Dialog(shared)
    help_text = d.send("HELP")
    assert help_text.startswith("214-The following commands are recognized.\r\n")
    assert help_text.endswith(".\r\n") and "\r\n214 Direct comments and bugs to " in help_text
    # The daemon has TLS: AUTH TLS, PBSZ and PROT are offered.
    assert d.send("FEAT") == ("211-Features:\r\n AUTH TLS\r\n EPRT\r\n EPSV\r\n PBSZ\r\n PROT\r\n"
                              "211 End\r\n")
    assert d.send("AUTH XYZ") == "501 Parameter 'XYZ' invalid.\r\n"
    assert d.send("QUIT") == "221 Goodbye.\r\n"
    d.close()


def test_nlst_and_list_with_curl(shared):
    # curl turns the listing's CR LF into LF (ASCII type); the raw bytes are checked with the
    # passive-port test.
    names = peer(shared, "curl", "-sS", "--list-only", URL + "/")
    assert names.replace("\r\n", "\n") == "".join(f"{n}\n" for n in LISTED)
    listing = peer(shared, "curl", "-sS", URL + "/").replace("\r\n", "\n").split("\n")
    assert listing[0] == f"total {len(LISTED)}"
    for name, size in ((n, len(data)) for n, data in SCRIPTS.items()):
        assert f"-r--r--r--   1 root     root     {size:8d} Jul  3  1998 {name}" in listing
    for name in ("lpn (n=1,..,8)", "binfile"):
        want = f"-{PERMISSIONS[name]}   1 root     root     {0:8d} Jul  3  1998 {name}"
        assert want in listing


@pytest.mark.parametrize("how", ["explicit", "implicit"])
def test_ftps_lists_and_fetches_over_tls(shared, how):
    """AUTH TLS on port 21 (control and data protected) and implicit TLS on port 990."""
    base = URL if how == "explicit" else URL.replace("ftp://", "ftps://")
    tls = ["--ssl-reqd"] if how == "explicit" else []
    names = peer(shared, "curl", "-sS", "-k", *tls, "--list-only", base + "/")
    assert names.replace("\r\n", "\n") == "".join(f"{n}\n" for n in LISTED)
    fetched = subprocess.run(["ip", "netns", "exec", shared.net.peer, "curl", "-sS", "-k", *tls,
                              base + "/aix.sh"], capture_output=True, timeout=60, check=True)
    assert fetched.stdout == SCRIPTS["aix.sh"]


def test_scripts_and_pages_with_lftp(shared):
    out = shared.root / "out" / "lftp"
    out.mkdir(exist_ok=True)
    gets = "; ".join(f"get {n} -o {out / n}" for n in
                     ("aix.sh", "bsd.sh", "sys5.sh", "statuspage", "servicepage",
                      "printerport", "binfile", "hidden"))
    peer(shared, "lftp", "-u", f"bob,{PASSWORD}", "-e",
         f"set ftp:ssl-allow no; set net:max-retries 1; {gets}; bye", DEVICE_ADDR)
    for name, data in SCRIPTS.items():
        assert (out / name).read_bytes() == data
        assert subprocess.run(["sh", "-n", str(out / name)]).returncode == 0
    assert (out / "statuspage").stat().st_size > 0
    assert (out / "servicepage").stat().st_size > 0
    assert (out / "binfile").read_bytes() == b""
    for name in ("statuspage", "servicepage", "hidden"):
        assert PASSWORD.encode() not in (out / name).read_bytes()


def test_retr_parameters_hides_the_password_and_sizes_the_listing(shared):
    got = peer_python(shared, FTPLIB, "passive-retr", PASSWORD, DEVICE_ADDR, "parameters")
    assert got["reply"] == "226 Transfer complete."
    text = got["data"]
    assert "passwd = *****\r\n" in text.replace("\n", "\r\n") or "passwd = *****\n" in text
    assert PASSWORD not in text
    line = next(l for l in got["list"] if l.endswith(" parameters"))
    assert line == f"-rw-rw-rw-   1 root     root     {len(text):8d} Jul  3  1998 parameters"
    assert got["quit"] == "221 Goodbye."



def test_retr_parameters_lists_the_signature_the_mails_carry(shared):
    got = peer_python(shared, FTPLIB, "passive-retr", PASSWORD, DEVICE_ADDR, "parameters")
    assert got["reply"] == "226 Transfer complete."
    # nf_smtp_sign is empty: the listing shows the device's default signature instead.
    line = next(l for l in got["data"].splitlines() if l.startswith("nf_smtp_sign = "))
    assert re.fullmatch(r"nf_smtp_sign = Name  : .+\\r\\nSerial: \d+\\r\\n"
                        r"IpAddr: [\d.]+\\r\\n", line), line


@pytest.mark.parametrize("client", ["curl-epsv", "curl-pasv", "ftplib-port", "lftp-active"])
def test_stor_lp1_prints_byte_exact(shared, client):
    rig, printer = shared, shared.printer
    base = len(printer.printed())
    data = os.urandom(300000) + client.encode()
    src = rig.root / "out" / f"job-{client}"
    src.write_bytes(data)
    if client.startswith("curl"):
        flag = "--ftp-pasv" if client == "curl-epsv" else "--disable-epsv"
        peer(rig, "curl", "-sS", flag, "-T", str(src), URL + "/lp1")
    elif client == "ftplib-port":
        got = peer_python(rig, FTPLIB, "active-stor", PASSWORD, DEVICE_ADDR, "lp1", data=data)
        assert got["reply"] == "226 Transfer complete."
    else:
        peer(rig, "lftp", "-u", f"bob,{PASSWORD}", "-e",
             f"set ftp:ssl-allow no; set ftp:passive-mode off; set ftp:prefer-epsv yes; "
             f"put {src} -o lp1; bye", DEVICE_ADDR)
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "the upload printed")
    assert printer.printed()[base:] == data


def test_passive_port_takes_only_the_control_peer(shared):
    rig = shared
    # A second host on the peer's link (added once; a rerun finds it there).
    rig.net.peer_run(["ip", "addr", "replace", "192.0.2.3/24", "dev", rig.net.peer_if])
    got = peer_python(rig, PASSIVE_INTRUDER, DEVICE_ADDR, PASSWORD, "192.0.2.3")
    assert got["pasv"].startswith("227 Entering passive mode (192,0,2,1,")
    assert got["dropped"]
    assert got["nlst"].startswith("150 ASCII data connection for NLST (192.0.2.2,")
    assert got["done"] == "226 Transfer complete.\r\n"
    assert got["data"].split("\r\n")[:-1] == LISTED


def test_idle_limit_closes_a_silent_session(shared):
    d = Dialog(shared)
    assert d.send("USER bob") == "331 Password required for bob.\r\n"
    assert d.send("PASS " + PASSWORD) == "230 User bob logged in.\r\n"
    assert d.send("SITE IDLE 30") == "200 Maximum idle time set to 30 seconds.\r\n"
    # The board clock moves on in steps to two steps short of thirty seconds and runs on by
    # itself from there. The close comes at thirty seconds: not before (the idle wait may begin
    # a moment after the reply was read), and not later than a step (the wait may have begun
    # after the first one) and the clock's run while the test notices.
    limit = 30 * 100
    low, high = limit - READ_SLACK, limit + IDLE_STEP + READ_SLACK
    d.post("WAIT")
    idle = shared.ticks_until(d.has_reply, step=IDLE_STEP, near=limit - 2 * IDLE_STEP,
                              past=high, what="the idle session closed")
    assert low <= idle <= high
    assert d.reply() == "421 Timeout (30 seconds): closing control connection.\r\n"
    d.close()


@pytest.mark.parametrize("commands", [[], ["USER bob", "NOOP", "PASS wrong"]],
                         ids=["silent", "busy without logging in"])
def test_a_session_not_logged_in_within_the_head_limit_is_closed(shared, commands):
    d = Dialog(shared)
    for command in commands:
        assert d.send(command)[:4] in ("331 ", "200 ", "530 ")
    # Eight seconds after the connection it is still served; commands did not extend its time.
    shared.sim.clock_advance(800)
    assert d.send("SYST") == "215 UNIX Type: L8\r\n"
    shared.sim.clock_advance(250)
    assert d.wait() == "421 Timeout (10 seconds): closing control connection.\r\n"
    d.close()


def test_a_passive_wait_before_the_log_in_ends_with_the_head_limit(shared):
    d = Dialog(shared)
    assert d.send("PASV").startswith("227 Entering passive mode (")
    shared.sim.clock_advance(1050)
    assert d.wait(5) == "425 Cannot open data connection.\r\n"
    assert d.wait(5) == "421 Timeout (10 seconds): closing control connection.\r\n"
    d.close()


def failed_logins(rig, address="192.0.2.2"):
    return rig.daemon.stderr().count(f"ftpd: failed log-in from {address}\n")


# Half a second of board time (10 ms ticks): the least pause before a wrong password's refusal.
LOGIN_PAUSE = 50
LOGIN_QUIET = 1000  # board ticks without a failed log-in that end a client's burst


def test_a_wrong_password_is_logged_and_refused_after_a_pause_of_its_session_only(shared):
    # Failures of a client are logged once a burst: this one comes after a quiet time.
    shared.sim.clock_advance(LOGIN_QUIET)
    guesser, other = Dialog(shared), Dialog(shared)
    assert guesser.send("USER bob") == "331 Password required for bob.\r\n"
    before = failed_logins(shared)
    # The board clock stands still: the pause lasts until the test moves the clock past it.
    shared.sim.clock_freeze()
    try:
        guesser.post("PASS not-the-s3cret")
        # The failure is logged at once, with the address; the refusal waits ...
        wait_for(lambda: failed_logins(shared) == before + 1, 10, "the failed log-in logged")
        # ... while another session is served meanwhile.
        assert other.send("NOOP") == "200 NOOP command successful.\r\n"
        assert not guesser.has_reply(), "the other session waited for the pause"
        # A tick short of half a second: still no refusal (the other session served since).
        shared.sim.clock_advance(LOGIN_PAUSE - 1)
        assert other.send("NOOP") == "200 NOOP command successful.\r\n"
        assert not guesser.has_reply(), "refused before half a second had passed"
        shared.sim.clock_advance(2)
        assert guesser.reply() == "530 Login incorrect.\r\n"
    finally:
        shared.sim.clock_run()
    logs = shared.daemon.stderr() + shared.daemon.stdout()
    assert "not-the-s3cret" not in logs
    # The right password is not logged.
    assert guesser.send("USER bob") == "331 Password required for bob.\r\n"
    assert guesser.send("PASS " + PASSWORD) == "230 User bob logged in.\r\n"
    assert failed_logins(shared) == before + 1
    guesser.close()
    other.close()


def test_site_stp_prints_the_status_page_on_the_port(shared):
    printer = shared.printer
    base = len(printer.printed())
    d = Dialog(shared)
    assert d.send("USER bob") == "331 Password required for bob.\r\n"
    assert d.send("PASS " + PASSWORD) == "230 User bob logged in.\r\n"
    assert d.send("SITE STP1") == "200 SITE command successful.\r\n"
    assert d.send("QUIT") == "221 Goodbye.\r\n"
    d.close()
    wait_for(lambda: printer.printed()[base:].endswith(b"\f"), 20, "the status page printed")
    page = printer.printed()[base:].decode("latin-1")
    assert "Status Page NetPort 1S Serial Print Server\r\n" in page
    assert "  IP address               :     192.000.002.001\r\n" in page
    assert PASSWORD not in page


# Runs in the peer namespace: a print upload that the server refuses; prints the error reply.
STOR_REFUSED = r"""
import ftplib, io, json, sys
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=30)
ftp.login("bob", sys.argv[2])
try:
    reply = ftp.storbinary("STOR lp1", io.BytesIO(b"second job"))
except ftplib.error_perm as refused:
    reply = str(refused)
print(json.dumps([reply, ftp.quit()]))
"""


def test_stor_to_a_busy_printer_has_no_print_slot(shared):
    printer = shared.printer
    base = len(printer.printed())
    holder = OpenClient(shared)
    holder.write(b"first job holds the port")
    wait_for(lambda: printer.printed()[base:] == b"first job holds the port", 20,
             "the raw job printing")
    assert peer_python(shared, STOR_REFUSED, DEVICE_ADDR, PASSWORD) == [
        "552 No print slot available.", "221 Goodbye."]
    holder.finish()
    assert printer.printed()[base:] == b"first job holds the port"


@pytest.mark.parametrize("how,size", [("explicit", 150000), ("implicit", 200000)])
def test_ftps_upload_with_lftp_prints_every_byte(shared, how, size):
    """lftp writes the data and closes without reading anything or sending close_notify:
    nothing the server sends on the data connection may turn that close into a reset."""
    rig, printer = shared, shared.printer
    base = len(printer.printed())
    data = os.urandom(size) + how.encode()
    src = rig.root / "out" / f"ftps-{how}"
    src.write_bytes(data)
    site = DEVICE_ADDR if how == "explicit" else f"ftps://{DEVICE_ADDR}"
    printer.rate = 100000  # slower than the network: data waits in the client's buffers
    try:
        peer(rig, "lftp", "-u", f"bob,{PASSWORD}", "-e",
             "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
             "set ssl:verify-certificate no; set net:max-retries 1; "
             f"put {src} -o lp1; bye", site)
    finally:
        printer.rate = None
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "the upload printed")
    assert printer.printed()[base:] == data


# Runs in the peer namespace: a print upload over a protected data connection that ends
# without close_notify, by an orderly close after all data ("close") or by a reset half-way
# ("reset"). Data on stdin; prints the final reply.
FTPS_RAW_CLOSE = r"""
import ftplib, json, socket, ssl, struct, sys
host, password, how = sys.argv[1:4]
data = sys.stdin.buffer.read()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context)
ftp.connect(host, 21, timeout=30)
ftp.login("bob", password)
ftp.prot_p()
ftp.voidcmd("TYPE I")
conn = ftp.transfercmd("STOR lp1")
if how == "reset":
    conn.sendall(data[:len(data) // 2])
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
else:
    conn.sendall(data)
conn.close()  # the TLS layer is dropped, not shut down
try:
    reply = ftp.voidresp()
except ftplib.Error as failed:
    reply = str(failed)
print(json.dumps([reply, ftp.quit()]))
"""


@pytest.mark.parametrize("how", ["close", "reset"])
def test_ftps_upload_ending_without_close_notify(shared, how):
    """An orderly close prints every byte and is answered 226; a reset is never a success."""
    printer = shared.printer
    base = len(printer.printed())
    data = os.urandom(400000)
    printer.rate = 200000  # slower than the network: data waits in the client's buffers
    try:
        reply, bye = peer_python(shared, FTPS_RAW_CLOSE, DEVICE_ADDR, PASSWORD, how, data=data)
    finally:
        printer.rate = None
    assert bye == "221 Goodbye."
    if how == "close":
        assert reply == "226 Transfer complete."
        wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "the upload printed")
        assert printer.printed()[base:] == data
    else:
        assert reply == "426 Transfer aborted. Data connection closed."
        assert len(printer.printed()) - base < len(data)
        # The aborted job's end waits for the printer: the tests after it find the port idle.
        printed_through(shared, b"after the aborted upload\n")


def printed_through(rig, marker):
    """Sends a raw job of `marker` after the jobs before it on the printer's port and waits
    until it has printed: everything of those jobs has reached the printer then."""
    send(rig, marker)
    wait_for(lambda: rig.printer.printed().endswith(marker), 30, "the marker printed")
