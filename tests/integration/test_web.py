"""The web server core against real clients in the peer namespace: the 401 and 404 answers byte
for byte, the language of one request, HTTP printing with a Content-Length, chunked and
until-close body, its refusals, bad and stalled requests, a burst of connections while a raw
job prints, cross-site requests and the file page. One daemon serves the module."""
import base64
import collections
import json
import os
import subprocess
from pathlib import Path

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import OpenClient, history, send, start, stop_and_read_jobs

REPO = Path(__file__).resolve().parents[2]
PASSWORD = "secret"
SYS_NAME = "ps-web"
AUTH = "Basic " + base64.b64encode(b"admin:" + PASSWORD.encode()).decode()
PROTOCOL_TCP = 1

# Runs in the peer namespace: connects to argv[1]:80, sends stdin, half-closes unless argv[2]
# is "keep", and writes everything the daemon sends until it closes.
CLIENT = r"""
import socket, sys, time
data = sys.stdin.buffer.read()
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection((sys.argv[1], 80), timeout=2)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
s.settimeout(40)
s.sendall(data)
if sys.argv[2] != "keep":
    s.shutdown(socket.SHUT_WR)
back = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    back += chunk
sys.stdout.buffer.write(back)
"""

# Runs in the peer namespace: opens argv[2] connections that send only a request line, says
# "open", and on a line from stdin ends every request and prints the status lines it got.
BURST = r"""
import socket, sys
conns = []
sources = sys.argv[3].split(",")  # one client address holds at most half of the tasks
for i in range(int(sys.argv[2])):
    source = (sources[i % len(sources)], 0)
    s = socket.create_connection((sys.argv[1], 80), timeout=10, source_address=source)
    s.sendall(b"GET /printer/lp1 HTTP/1.0\r\n")
    conns.append(s)
print("open", flush=True)
sys.stdin.readline()
for s in conns:
    try:
        s.sendall(b"\r\n")
    except OSError:  # answered busy and closed already
        pass
for s in conns:
    s.settimeout(60)
    back = b""
    while True:
        try:
            chunk = s.recv(4096)
        except ConnectionResetError:  # the end of a busy answer's connection, after it
            break
        if not chunk:
            break
        back += chunk
    s.close()  # the daemon waits for the client's end before it frees the slot
    print(back.split(b"\r\n", 1)[0].decode(), flush=True)
"""


def ui_texts(language):
    """The UI texts of one language by name, from the table the daemon is built from."""
    texts = {}
    for line in (REPO / "data" / "ui" / f"{language}.txt").read_text().splitlines():
        name, _, text = line.partition("\t")
        texts[name] = text
    return texts


@pytest.fixture(scope="module")
def web_rig(make_module_rig):
    """The serial product with the pty printer, a device password and access control."""
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig, {"passwd": PASSWORD, "access_control": "on", "sys_name": SYS_NAME})
    rig.wait_certificate()
    rig.web_jobs = set()  # the names of the WEB_JOBS printed so far
    return rig


@pytest.fixture
def shared(web_rig, request):
    request.node.ps_rigs = [web_rig]
    return web_rig


def raw(rig, data, keep=False, timeout=60):
    """Sends bytes to the web port from the peer; everything the daemon answered."""
    cmd = ["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR,
           "keep" if keep else "close"]
    return subprocess.run(cmd, input=data, capture_output=True, timeout=timeout,
                          check=True).stdout


def get(rig, path, headers=()):
    lines = [f"GET {path} HTTP/1.1", f"Host: {DEVICE_ADDR}", *headers, "", ""]
    return raw(rig, "\r\n".join(lines).encode())


def post(rig, path, body, headers=(), keep=True):
    lines = [f"POST {path} HTTP/1.1", f"Host: {DEVICE_ADDR}", *headers, "", ""]
    return raw(rig, "\r\n".join(lines).encode() + body, keep=keep)


def not_found(page, language="en"):
    t = ui_texts(language)
    return ("HTTP/1.0 404 Not found\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
            f"<HTML><HEAD><TITLE>404 {t['TXT_NOT_FOUND']}</TITLE></HEAD>"
            f"<BODY BGCOLOR=\"#F1F1F1\">\n<H1>404 {t['TXT_NOT_FOUND']}</H1>\n"
            f"/{page} {t['TXT_NOT_FOUND_ON_SERVER']}\n</body></html>\r\n\r\n").encode()


# Wrapped around CLIENT in the peer namespace: a packet socket on peer0 sees the daemon's
# segments on CLIENT's connection, and after CLIENT's answer on stdout they go to stderr as JSON,
# [[tcp flags, payload length], ...].
TAP_BEFORE = r"""
import socket
tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
tap.bind(("peer0", 0))
"""
TAP_AFTER = r"""
import json, struct
port = s.getsockname()[1]
# A frame is on the tap before its segment reaches the socket: all of them are in by now.
tap.setblocking(False)
segments = []
while True:
    try:
        frame = tap.recv(65536)
    except BlockingIOError:
        break
    ip = frame[14:]
    ihl = (ip[0] & 15) * 4
    total, proto, src = struct.unpack("!H", ip[2:4])[0], ip[9], socket.inet_ntoa(ip[12:16])
    tcp = ip[ihl:]
    if proto != 6 or src != sys.argv[1]:
        continue
    sport, dport = struct.unpack("!HH", tcp[:4])
    if sport != 80 or dport != port:
        continue
    segments.append([tcp[13], total - ihl - (tcp[12] >> 4) * 4])
sys.stderr.write(json.dumps(segments))
"""
TCP_FIN = 0x01


def answer_segments(rig, path):
    """A browser-like GET (no half-close): the answer and the daemon's [flags, payload] segments."""
    request = f"GET {path} HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\n\r\n".encode()
    done = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                           TAP_BEFORE + CLIENT + TAP_AFTER, DEVICE_ADDR, "keep"], input=request,
                          capture_output=True, timeout=60, check=True)
    return done.stdout, json.loads(done.stderr)


@pytest.mark.parametrize("path,first_line", [
    ("/nothing.html", b"HTTP/1.0 404 Not found\r\n"),
    ("/status/general.html", b"HTTP/1.0 401 Unauthorized\r\n"),
])
def test_a_short_answer_leaves_with_the_close_in_one_segment(shared, path, first_line):
    """An answer that fits one segment goes out with the FIN: the client reads it and the end of
    the connection in one wake-up, not two."""
    answer, segments = answer_segments(shared, path)
    assert answer.startswith(first_line) and answer.endswith(b"</body></html>\r\n\r\n")
    carrying = [s for s in segments if s[1] > 0]
    fins = [s for s in segments if s[0] & TCP_FIN]
    assert len(carrying) == 1 and carrying[0][1] == len(answer), segments
    assert fins == carrying, segments


def test_an_answer_longer_than_a_segment_arrives_whole(shared):
    """A page over a segment goes at once and ends with the close as before."""
    answer, segments = answer_segments(shared, "/home.html")
    assert answer.startswith(b"HTTP/1.0 200 OK\r\n") and answer.endswith(b"</body></html>\r\n\r\n")
    assert sum(s[1] for s in segments) == len(answer) > 1428, segments
    assert len([s for s in segments if s[0] & TCP_FIN]) == 1, segments


def test_refused_request_gets_the_401_page_with_the_realm(shared):
    answer = get(shared, "/status/general.html")
    unauthorized = ui_texts("en")["TXT_UNAUTHORIZED"]
    assert answer == (
        "HTTP/1.0 401 Unauthorized\r\nContent-type: text/html\r\nPragma: no-cache\r\n"
        f"WWW-Authenticate: Basic realm=\"{SYS_NAME}\"\r\n\r\n<HTML><HEAD><TITLE>401 "
        f"{unauthorized}</TITLE></HEAD><BODY BGCOLOR=\"#F1F1F1\">\n<H1>401 {unauthorized}"
        "</H1>\n</body></html>\r\n\r\n").encode()
    # A wrong password is refused the same way; the right one with any user gets past.
    wrong = "Basic " + base64.b64encode(b"admin:wrong").decode()
    assert get(shared, "/status/general.html", [f"Authorization: {wrong}"]) == answer
    other_user = "Basic " + base64.b64encode(f"x:{PASSWORD}".encode()).decode()
    assert get(shared, "/status/general.html",
               [f"Authorization: {other_user}"]).startswith(b"HTTP/1.0 200 OK")


LOGIN_QUIET = 1000  # board ticks without a failed log-in that end a client's burst


@pytest.mark.parametrize("scheme,service", [("http", "httpd"), ("https", "httpsd")])
def test_a_wrong_password_is_logged_with_the_address(shared, scheme, service):
    line = f"{service}: failed log-in from 192.0.2.2\n"
    # Failures of a client are logged once a burst: this one comes after a quiet time.
    shared.sim.clock_advance(LOGIN_QUIET)

    def ask(*credential):
        out = shared.net.peer_run(["curl", "-s", "-k", "--max-time", "20", *credential,
                                   "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                                   f"{scheme}://{DEVICE_ADDR}/status/general.html"]).stdout
        code, seconds = out.split()
        return code, float(seconds)

    before = shared.daemon.stderr().count(line)
    code, seconds = ask("-u", "admin:not-the-secret")
    assert code == "401" and seconds >= 0.5
    assert shared.daemon.stderr().count(line) == before + 1
    # Neither a request without a credential nor the right password is a failed log-in.
    assert ask()[0] == "401"
    assert ask("-u", f"admin:{PASSWORD}")[0] == "200"
    assert shared.daemon.stderr().count(line) == before + 1
    assert "not-the-secret" not in shared.daemon.stderr() + shared.daemon.stdout()


def test_not_found_names_the_page_and_the_suffix_language_lasts_one_request(shared):
    # Level 0 needs no password; an unknown page keeps its name without the suffix.
    assert get(shared, "/no/such_de.html") == not_found("no/such.html", "de")
    assert get(shared, "/no/such.html") == not_found("no/such.html", "en")
    assert not_found("x", "de") != not_found("x", "en")  # the check above can tell them apart
    long_name = "/" + "a" * 100 + "_fr.html"
    assert get(shared, long_name) == not_found("a" * 63, "en")
    # Outside text in the page name is escaped.
    assert get(shared, "/a&b'.html") == not_found("a&amp;b&#39;.html")


def print_with_length(rig):
    """The job "web-length": 200000 bytes with a Content-Length, printed whole."""
    printer = rig.printer
    base = len(printer.printed())
    data = os.urandom(200000)
    answer = post(rig, "/printer/lp1", data,
                  [f"Content-Length: {len(data)}", "QEV-Jobname: web-length"], keep=True)
    assert answer == b"HTTP/1.1 200 OK\r\n\r\n"
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "job printed")
    assert printer.printed()[base:] == data
    rig.web_jobs.add("web-length")


def print_chunked(rig):
    """The job "web-chunked": three chunks, printed whole."""
    printer = rig.printer
    base = len(printer.printed())
    parts = [b"first chunk\n", os.urandom(5000), b"last\n"]
    body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in parts) + b"0\r\n\r\n"
    answer = post(rig, "/printer/lp1", body,
                  ["Transfer-Encoding: chunked", "QEV-Jobname: web-chunked"], keep=True)
    assert answer == b"HTTP/1.1 200 OK\r\n\r\n"
    data = b"".join(parts)
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "job printed")
    assert printer.printed()[base:] == data
    rig.web_jobs.add("web-chunked")


def print_until_close(rig):
    """The job "web-close": HTTP/1.0 without a length, ended by the client's close."""
    printer = rig.printer
    base = len(printer.printed())
    data = b"until the client closes\n" * 100
    answer = raw(rig, b"POST /printer/lp1 HTTP/1.0\r\nQEV-Jobname: web-close\r\n\r\n" + data)
    assert answer == b"HTTP/1.1 200 OK\r\n\r\n"
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "job printed")
    assert printer.printed()[base:] == data
    rig.web_jobs.add("web-close")


# The named HTTP jobs the history test looks for, and how each is printed.
WEB_JOBS = {"web-length": print_with_length, "web-chunked": print_chunked,
            "web-close": print_until_close}


def test_http_print_with_content_length_answers_without_waiting_for_close(shared):
    print_with_length(shared)


def test_http_print_chunked(shared):
    print_chunked(shared)


@pytest.mark.parametrize("first", [b" ", b"\t", b"\r\n"], ids=["blank", "tab", "line-end"])
def test_http_print_of_data_that_begins_with_a_blank_or_a_line_end(shared, tmp_path, first):
    """Data after the empty line is the job's, whatever its first byte: curl's job is answered
    at once and printed whole."""
    printer = shared.printer
    base = len(printer.printed())
    data = first + b"begins the job\n" + os.urandom(20000)
    src = tmp_path / "job.bin"
    src.write_bytes(data)
    proc = shared.net.peer_run(["curl", "-sS", "-i", "--max-time", "8", "--data-binary",
                                f"@{src}", "-H", "Content-Type: application/octet-stream",
                                f"http://{DEVICE_ADDR}/printer/lp1"], check=False)
    assert (proc.returncode, proc.stdout) == (0, "HTTP/1.1 200 OK\n\n"), proc.stderr  # text mode
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "job printed")
    assert printer.printed()[base:] == data


def test_http_print_http10_reads_until_close(shared):
    print_until_close(shared)


def test_http_print_body_longer_or_shorter_than_announced(shared):
    printer = shared.printer
    base = len(printer.printed())
    answer = post(shared, "/printer/lp1", b"12345EXTRA", ["Content-Length: 5"], keep=True)
    assert answer == b"HTTP/1.1 200 OK\r\n\r\n"
    wait_for(lambda: len(printer.printed()) >= base + 5, 30, "job printed")
    # Shorter: the job ends when the client closes; what came is printed.
    answer = post(shared, "/printer/lp1", b"short", ["Content-Length: 1000"], keep=False)
    assert answer == b"HTTP/1.1 200 OK\r\n\r\n"
    wait_for(lambda: len(printer.printed()) >= base + 10, 30, "short job printed")
    assert printer.printed()[base:] == b"12345short"


def test_http_print_refusals(shared):
    assert get(shared, "/printer/lp3") == b"HTTP/1.1 405 Method Not Allowed\r\n\r\n"
    # The port is busy with a raw job: one try, then 503.
    client = OpenClient(shared)
    try:
        client.write(b"raw job holding the port\n")
        wait_for(lambda: b"raw job holding the port\n" in shared.printer.printed(), 30,
                 "raw job started")
        answer = post(shared, "/printer/lp1", b"x", ["Content-Length: 1"], keep=True)
        assert answer == b"HTTP/1.1 503 Service Unavailable\r\n\r\n"
    finally:
        client.finish()


def test_huge_request_line_and_header_are_answered(shared):
    answer = raw(shared, b"GET /" + b"a" * 65536 + b" HTTP/1.0\r\n\r\n")
    assert answer.startswith(b"HTTP/1.0 404 Not found\r\n")
    answer = raw(shared, b"GET /nothing HTTP/1.0\r\nX-Big: " + b"b" * 65536 + b"\r\n\r\n")
    assert answer == not_found("nothing")
    # A length that does not fit is a bad request, and nothing is printed.
    base = len(shared.printer.printed())
    answer = raw(shared, b"POST /printer/lp1 HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nx")
    assert answer == (b"HTTP/1.0 400 Bad Request\r\nContent-type: text/html\r\nPragma: no-cache"
                      b"\r\n\r\n<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY BGCOLOR="
                      b"\"#F1F1F1\">\n<H1>400 Bad Request</H1>\n</body></html>\r\n\r\n")
    assert len(shared.printer.printed()) == base
    assert shared.daemon.running()


def test_stalled_client_is_dropped(shared):
    # Half a request line and then silence: the daemon closes within its request time limit.
    answer = raw(shared, b"GET /no", keep=True, timeout=40)
    assert answer == b""
    assert get(shared, "/x.html") == not_found("x.html")


def test_burst_of_connections_is_served_eight_at_a_time_while_printing(shared):
    rig, printer = shared, shared.printer
    daemon_sockets = lambda: rig.daemon.accepted_connections(80)  # noqa: E731
    base = daemon_sockets()
    # The clients come from 25 addresses, so that no address holds more than its share.
    sources = [f"192.0.2.{n}" for n in range(100, 125)]
    for address in sources:
        rig.net.set_peer_addr(address)
    burst = rig.net.peer_popen(["/usr/bin/python3", "-c", BURST, DEVICE_ADDR, "100",
                                ",".join(sources)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert burst.stdout.readline() == b"open\n"
        # Eight connections are taken and wait for their headers; while they hold every task the
        # others wait for one (a head idle for long gives its task to a newcomer) or get the
        # busy answer.
        wait_for(lambda: daemon_sockets() >= base + 8, 20, "eight connections taken")
        # The daemon goes on printing meanwhile.
        before = len(printer.printed())
        job = b"printing during the burst\n" * 50
        send(rig, job)
        wait_for(lambda: len(printer.printed()) >= before + len(job), 30, "raw job printed")
        assert printer.printed()[before:] == job
        burst.stdin.write(b"go\n")
        burst.stdin.flush()
        out, _ = burst.communicate(timeout=120)
    finally:
        if burst.poll() is None:
            burst.kill()
            burst.wait()
    # Each gets its answer or the whole busy answer (a head idle while others wait gives its task
    # up); those holding the tasks once the heads end are answered.
    lines = collections.Counter(out.decode().splitlines())
    assert set(lines) <= {"HTTP/1.1 405 Method Not Allowed", "HTTP/1.0 503 Service Unavailable"}
    assert sum(lines.values()) == 100 and lines["HTTP/1.1 405 Method Not Allowed"] >= 1, lines


@pytest.mark.parametrize("header,expected", [
    ("Origin: http://evil.example", "403"),
    ("Referer: http://evil.example/page.html", "403"),
    (f"Origin: http://{DEVICE_ADDR}", "405"),
    (f"Referer: http://{DEVICE_ADDR}/action/restart.html", "405"),
    (None, "405"),
])
def test_cross_site_level2_request_is_refused_before_dispatch(shared, header, expected):
    headers = [f"Authorization: {AUTH}"] + ([header] if header else [])
    # A GET to the firmware upload changes nothing: a same-site request gets its 405 answer.
    answer = get(shared, "/cgibin/update", headers)
    if expected == "403":
        assert answer == (
            b"HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
            b"<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> "
            b"<BODY BGCOLOR=\"#F1F1F1\">\r\n<H1>Cross-site request refused</H1>\r\n"
            b"</body></html>\r\n\r\n")
    else:
        assert answer == (
            b"HTTP/1.0 405 Method Not Allowed\r\nContent-type: text/html\r\nPragma: no-cache"
            b"\r\n\r\n<HTML><HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD><BODY "
            b"BGCOLOR=\"#F1F1F1\">\n<H1>405 Method Not Allowed</H1>\n</body></html>\r\n\r\n")
    assert shared.daemon.running()


def test_info_file_serves_only_listed_files(shared):
    header = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
    auth = [f"Authorization: {AUTH}"]
    # Readable by everybody, yet not one of the listed files: still refused.
    shared.path("/etc/params.dat").chmod(0o644)
    assert get(shared, "/info/file?/etc/params.dat", auth) == header + b"Sorry, access denied."
    assert get(shared, "/info/file?/var/../etc/params.dat", auth) == header + \
        b"Sorry, access denied."
    resolv = shared.path("/var/resolv.conf")
    if not resolv.exists():
        resolv.write_text("nameserver 192.0.2.53\n")
    resolv.chmod(0o644)
    assert get(shared, "/info/file?%2Fvar%2Fresolv.conf", auth) == header + resolv.read_bytes()
    # Level 2: without the password only the 401 answer.
    assert get(shared, "/info/file?/var/resolv.conf").startswith(b"HTTP/1.0 401 Unauthorized")


def test_http_jobs_are_in_the_history_as_tcp_ip(shared):
    """Last: stops the module's daemon and reads the job table it saved. Prints the named jobs
    that the module has not printed yet (all of them when the test runs alone)."""
    for name, print_job in WEB_JOBS.items():
        if name not in shared.web_jobs:
            print_job(shared)
    jobs = {j["name"].strip(): j for j in history(stop_and_read_jobs(shared, shared.daemon))}
    for name in ("web-length", "web-chunked", "web-close"):
        assert name in jobs, sorted(jobs)
        assert jobs[name]["protocol"] == PROTOCOL_TCP
        assert jobs[name]["host"] == "192.0.2.2"
    assert jobs["web-length"]["bytes"] == 200000
    assert jobs["web-chunked"]["bytes"] == len(b"first chunk\n") + 5000 + len(b"last\n")
