"""What clients hear about their jobs, and what the job table records, when a job does not
print whole: the USB printer is lost in the middle of a job (IPP, FTP, LPD and the web's file
upload all answer with an error, never success); a job is answered once it is received, never
waiting for the printer to take it (a held printer that takes nothing, a slow one): ipptool,
LPRng's lpr, a raw LPD client, FTP and the file upload hear success within seconds, the job
prints once when the printer takes data again, and a printer lost later leaves it aborted, as
Get-Job-Attributes tells; a client that stops at 40 % of its data and stays silent past
`job_rcvtmout` (FTP, LPD, ThinPrint) leaves an aborted job, never a completed one; an IPP
document cut by a bad chunk size or by silence is answered with an error; a firmware upload
over FTP that the device refuses is a failure for curl and lftp; and an IPP client that sends
its request and leaves without reading the answer is no error on the daemon's output. One
daemon with a USB printer played by devsim serves the module."""
import json
import os
import re
import struct
import subprocess
import time

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from ipp_client import HEAD, URI, ipptool
from raw_print import job_rows
from test_lpd import LPRNG
from thinprint_client import CMD_PRINT, OK, Peer, header, packet
from usb_rig import PRINTER, capture, request_log, sim

RECEIVE_TIMEOUT = 2  # job_rcvtmout, seconds
TP_PORT = 4000
IPP_OK_MAX = 0x00FF  # successful-* status codes

# Runs in the peer namespace: sends the bytes of the file argv[3] to argv[1]:argv[2] in a thread
# of its own while it reads the answer until the device closes; with argv[4] "leave" it closes
# at once after sending ("reset": with a reset) without reading. Prints {"answer": latin-1}.
CLIENT = r"""
import json, socket, struct, sys, threading
host, port, path, how = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
data = open(path, "rb").read()
s = socket.create_connection((host, port), timeout=60)
if how != "read":
    s.sendall(data)
    if how == "reset":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    print(json.dumps({"answer": ""}))
    sys.exit(0)
def feed():
    try:
        s.sendall(data)
    except OSError:
        pass
threading.Thread(target=feed, daemon=True).start()
got = b""
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
except OSError:
    pass
print(json.dumps({"answer": got.decode("latin-1")}))
"""

# Runs in the peer namespace: STOR argv[3] of the file argv[2] through ftplib; with argv[4]
# a number of bytes, only that many are sent and the data connection then stays silent.
# Prints the final reply (or the error ftplib raised for it). A printer that is busy a moment
# longer (552, the device's one try) is asked again, as a client may.
FTP_STOR = r"""
import ftplib, json, sys, time
host, path, name, part = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(path, "rb").read()
ftp = ftplib.FTP()
ftp.connect(host, 21, timeout=60)
ftp.login("bob", "any")
ftp.voidcmd("TYPE I")
def transfer():
    for _ in range(50):
        try:
            return ftp.transfercmd("STOR " + name)
        except ftplib.error_perm as busy:
            if not str(busy).startswith("552"):
                raise
            time.sleep(0.2)
    return ftp.transfercmd("STOR " + name)
try:
    conn = transfer()
    try:
        conn.sendall(data if part < 0 else data[:part])
        if part >= 0:
            # Silent, the data connection open, until the device gives the transfer up.
            conn.settimeout(60)
            while conn.recv(4096):
                pass
    except OSError:
        pass
    conn.close()
    reply = ftp.voidresp()
except (ftplib.Error, OSError) as failed:
    reply = str(failed)
print(json.dumps(reply))
"""


def setups(rig):
    """How often the daemon has set the printer up (read its device ID)."""
    return sum(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig))


@pytest.fixture(scope="module")
def answers_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                           "ip_dhcp": "off", "ip_bootp": "off", "tp_port": str(TP_PORT),
                           "job_rcvtmout": str(RECEIVE_TIMEOUT)})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: setups(rig) > 0, 30, "USB printer connected")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(answers_rig, request, tmp_path):
    request.node.ps_rigs = [answers_rig]
    answers_rig.tmp = tmp_path
    wait_for(lambda: sim(answers_rig, "state")["queued"] == 0, 30, "printer idle")
    yield answers_rig
    sim(answers_rig, "rate 0")
    sim(answers_rig, "hold off")


def peer_python(rig, script, *args, timeout=90):
    proc = rig.net.peer_run(["/usr/bin/python3", "-c", script, *map(str, args)], timeout=timeout)
    return json.loads(proc.stdout)


FINISHED = ("aborted", "completed", "cancelled")


def newest_job(rig, before, protocol):
    """The one job of `protocol` listed since `before` (a list of job rows), once it has
    finished."""
    known = {row["No."] for row in before}

    def finished():
        fresh = [row for row in job_rows(rig)
                 if row["No."] not in known and row["Protocol"] == protocol]
        assert len(fresh) <= 1, fresh
        return fresh[0] if fresh and fresh[0]["Status"] in FINISHED else None
    return wait_for(finished, 20, "the job finished")


def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def ipp_request(operation, path, name=None):
    body = (struct.pack(">HHI", 0x0101, operation, 7) + b"\x01" +
            attr(0x47, "attributes-charset", b"utf-8") +
            attr(0x48, "attributes-natural-language", b"en") +
            attr(0x45, "printer-uri", f"ipp://{DEVICE_ADDR}/{path}".encode()))
    if name:
        body += attr(0x42, "job-name", name.encode())
    return body + b"\x03"


def http_post(path, body, length=None, chunked=False, content_type="application/ipp"):
    framing = ("Transfer-Encoding: chunked" if chunked else
               f"Content-Length: {len(body) if length is None else length}")
    return (f"POST /{path} HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\nContent-Type: {content_type}\r\n"
            f"{framing}\r\n\r\n").encode() + body


def ipp_status(answer):
    """The status code of the IPP answer behind the HTTP head, or None."""
    head, _, body = answer.partition("\r\n\r\n")
    assert head.startswith("HTTP/1.") and " 200 " in head.split("\r\n")[0], head[:200]
    return int.from_bytes(body[2:4].encode("latin-1"), "big") if len(body) >= 8 else None


def send(rig, data, port, how="read", name="request"):
    path = rig.tmp / name
    path.write_bytes(data)
    return peer_python(rig, CLIENT, DEVICE_ADDR, port, path, how)["answer"]


def start_client(rig, data, port, name="request"):
    path = rig.tmp / name
    path.write_bytes(data)
    return rig.net.peer_popen(["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, str(port),
                               str(path), "read"], stdout=subprocess.PIPE)


def start_ftp(rig, data, part=-1):
    path = rig.tmp / "ftp.bin"
    path.write_bytes(data)
    return rig.net.peer_popen(["/usr/bin/python3", "-c", FTP_STOR, DEVICE_ADDR, str(path),
                               "lp1", str(part)], stdout=subprocess.PIPE)


# ---- The printer lost in the middle of a job ---------------------------------------------------
JOB_SIZE = 724856
BOUNDARY = "answersboundary"


def print_file_upload(data):
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"lprt\"\r\n\r\n0\r\n"
            f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"print_data\"; "
            f"filename=\"lost.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body += data + f"\r\n--{BOUNDARY}--\r\n".encode()
    return http_post("cgibin/print_file_en", body,
                     content_type=f"multipart/form-data; boundary={BOUNDARY}")


def lpd_job(data):
    return b"\x02lp1\n" + f"\x03{len(data)} dfA001lost\n".encode() + data + b"\0"


def printer_back(rig):
    """A raw job prints: the printer takes jobs again."""
    mark = b"the printer is back %d\n" % len(capture(rig))
    peer = Peer(rig, DEVICE_ADDR, 9100, timeout=30)
    peer.send(mark)
    peer.shut()
    peer.drain()
    peer.close()
    wait_for(lambda: capture(rig).endswith(mark), 30, "a raw job printed after the replug")
    # Its job has let the port go: a job that starts next is not refused for a busy port.
    wait_for(lambda: all(row["Status"] in FINISHED for row in job_rows(rig)), 20, "every job ended")


def ipp_failed(answer):
    return ipp_status(answer) > IPP_OK_MAX


def upload_failed(answer):
    return "Printing failed." in answer and "File has been printed." not in answer


def lpd_failed(answer):
    # The queue and the data file header are acknowledged; the rest of the data file is read
    # and the file refused.
    return answer.encode("latin-1") == b"\0\0\xff"


LOST_CASES = {
    "ipp": (lambda d: http_post("ipp/lp1", ipp_request(0x0002, "ipp/lp1", "lost") + d), 631,
            ipp_failed, "IPP"),
    "upload": (print_file_upload, 80, upload_failed, "HTTP"),
    "lpd": (lpd_job, 515, lpd_failed, "LPR"),
    "ftp": (None, 21, lambda reply: reply.startswith("426 "), "FTP"),
}


@pytest.mark.parametrize("case", list(LOST_CASES))
def test_a_job_whose_printer_is_lost_is_never_answered_as_success(shared, case):
    rig = shared
    build, port, failed, protocol = LOST_CASES[case]
    before, set_up, base = job_rows(rig), setups(rig), len(capture(rig))
    sim(rig, "rate 100000")  # about seven seconds for the job
    data = os.urandom(JOB_SIZE)
    proc = start_ftp(rig, data) if case == "ftp" else start_client(rig, build(data), port)
    wait_for(lambda: len(capture(rig)) > base + 100000 or proc.poll() is not None, 30,
             "the job under way")
    # The printer keeps its port until the unplug: the client is still sending then.
    assert proc.poll() is None, proc.communicate()[0]
    sim(rig, "unplug")
    out, _ = proc.communicate(timeout=60)
    answer = json.loads(out)
    if case != "ftp":
        answer = answer["answer"]
    sim(rig, "rate 0")
    sim(rig, "replug")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    printer_back(rig)
    assert failed(answer), answer[:300]
    assert newest_job(rig, before, protocol)["Status"] == "aborted"


# ---- The printer lost while the client pauses --------------------------------------------------
# Runs in the peer namespace: sends the file argv[4] to argv[1]:argv[2], then for each further
# file waits for a line on stdin and sends it ("sent" printed after each); with argv[3] "shut"
# it half-closes after the last. The answer is read in a thread of its own until the device
# closes (or resets) the connection. Prints {"answer": latin-1} at the end.
STAGED_CLIENT = r"""
import json, socket, sys, threading
host, port, shut = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "shut"
parts = [open(path, "rb").read() for path in sys.argv[4:]]
s = socket.create_connection((host, port), timeout=60)
got = []
def read():
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got.append(chunk)
    except OSError:
        pass
reader = threading.Thread(target=read)
reader.start()
for n, part in enumerate(parts):
    if n:
        sys.stdin.readline()
    try:
        s.sendall(part)
        if shut and n == len(parts) - 1:
            s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    print("sent", flush=True)
reader.join()
print(json.dumps({"answer": b"".join(got).decode("latin-1")}), flush=True)
"""

PAUSED_SIZE = 64 * 1024


def ipp_length_job(doc):
    """An IPP Print-Job with a Content-Length: (the request, the document's offset in it)."""
    request = http_post("ipp/lp1", ipp_request(0x0002, "ipp/lp1", "paused") + doc)
    return request, len(request) - len(doc)


def ipp_chunked_job(doc):
    """An IPP Print-Job in one chunk and the final chunk: (the request, the document's offset)."""
    body = ipp_request(0x0002, "ipp/lp1", "paused") + doc
    head = http_post("ipp/lp1", b"", chunked=True) + b"%x\r\n" % len(body)
    return head + body + b"\r\n0\r\n\r\n", len(head) + len(body) - len(doc)


def lpd_paused_job(doc):
    """An LPD receive-job and its data file: (the bytes, the data's offset)."""
    request = lpd_job(doc)
    return request, len(request) - len(doc) - 1


# case: (the request and the data's offset in it, the port, whether the client half-closes
# after its last bytes, the bytes of the request's end (behind the data) that the client holds
# back, or None to stop in the middle of the data, the answer of a lost printer, protocol).
PAUSED_CASES = {
    "ipp-length-mid": (ipp_length_job, 631, False, None, ipp_failed, "IPP"),
    "ipp-chunked-mid": (ipp_chunked_job, 631, False, None, ipp_failed, "IPP"),
    "ipp-chunked-end": (ipp_chunked_job, 631, False, b"0\r\n\r\n", ipp_failed, "IPP"),
    "lpd-mid": (lpd_paused_job, 515, True, None, lpd_failed, "LPR"),
    "lpd-end": (lpd_paused_job, 515, True, b"\0", lpd_failed, "LPR"),
}


def device_session(rig):
    """The devsim session through which the daemon holds the printer (its interface claim)."""
    claims = [e for e in request_log(rig) if e.get("req") == "USBDEVFS_CLAIMINTERFACE"]
    assert claims, "the daemon never claimed the printer"
    return claims[-1]["session"]


def let_go(rig, session):
    """The daemon has closed `session`: it has dropped what the printer had queued and told
    the job holding the port."""
    return any(e.get("op") == "close" and e.get("session") == session for e in request_log(rig))


@pytest.mark.parametrize("case", list(PAUSED_CASES))
def test_a_printer_lost_while_the_client_pauses_is_a_device_error(shared, case):
    """The client sends part of its job (the middle of its data; or all of its data, without
    the final chunk of its body or LPD's closing 0 byte) and pauses; the printer, which has
    taken nothing yet, is unplugged meanwhile and the daemon lets it go; then the client sends
    the rest. The printer's loss is answered, as for a printer lost while data flows: IPP's
    server-error-device-error, LPD's refusal, never success nor the client's fault."""
    rig = shared
    build, port, shut, held_back, failed, protocol = PAUSED_CASES[case]
    before, set_up, base = job_rows(rig), setups(rig), len(capture(rig))
    data = os.urandom(PAUSED_SIZE)
    request, at = build(data)
    cut = len(request) - len(held_back) if held_back else at + len(data) // 2
    queued = min(cut, at + len(data)) - at  # data the port holds when the client pauses
    session = device_session(rig)
    sim(rig, "hold 0")  # the printer takes nothing: the data the job gave waits in its port
    first, rest = rig.tmp / "first", rig.tmp / "rest"
    first.write_bytes(request[:cut])
    rest.write_bytes(request[cut:])
    proc = rig.net.peer_popen(["/usr/bin/python3", "-c", STAGED_CLIENT, DEVICE_ADDR, str(port),
                               "shut" if shut else "keep", str(first), str(rest)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert proc.stdout.readline() == b"sent\n"
    wait_for(lambda: sim(rig, "state")["queued"] == queued, 30, "the data sent in the port")
    sim(rig, "unplug")
    wait_for(lambda: let_go(rig, session), 30, "the daemon let the printer go")
    proc.stdin.write(b"rest\n")
    proc.stdin.flush()
    out, _ = proc.communicate(timeout=60)
    answer = json.loads(out.decode().splitlines()[-1])["answer"]
    sim(rig, "hold off")
    sim(rig, "replug")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    printer_back(rig)
    assert failed(answer), answer[:300].encode("latin-1")
    if protocol == "IPP":
        assert ipp_status(answer) == 0x0504  # server-error-device-error
    assert newest_job(rig, before, protocol)["Status"] == "aborted"
    assert data[:64] not in capture(rig)[base:]


# ---- A job its printer has not taken yet is answered once received -----------------------------
def jobs_since(rig, before, protocol):
    """The jobs of `protocol` listed since `before` (a list of job rows), the newest first."""
    known = {row["No."] for row in before}
    return [row for row in job_rows(rig) if row["No."] not in known and row["Protocol"] == protocol]


HELD_SIZE = 10 * 1024
SLOW_SIZE = 300 * 1024
# Host seconds from the client's start to its answer: the one second, with room for a
# loaded host. That the answer does not wait for the printer is shown load-proof beside it:
# the held printer has taken nothing when the answer is in.
ANSWER_WITHIN = 5

PRINT_ANSWERED = "{ NAME \"print\" OPERATION Print-Job" + HEAD + """
  ATTR name job-name "answered"
  FILE $filename
  STATUS successful-ok
  EXPECT job-state OF-TYPE enum WITH-VALUE 5
  DISPLAY job-id
}
"""

JOB_ABORTED = "{ NAME \"state\" OPERATION Get-Job-Attributes" + HEAD + """
  ATTR integer job-id $jobid
  STATUS successful-ok
  EXPECT job-state OF-TYPE enum WITH-VALUE 8
  EXPECT job-name WITH-VALUE "answered"
}
"""

FINISHED_JOBS = "{ NAME \"finished jobs\" OPERATION Get-Jobs" + HEAD + """
  ATTR keyword which-jobs completed
  ATTR keyword requested-attributes job-id,job-state
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-state
}
"""


def finished_job_states(rig):
    """{job id: job-state} of the finished jobs, as Get-Jobs lists them to ipptool."""
    rc, out = ipptool(rig, FINISHED_JOBS)
    assert rc == 0, out
    ids = re.findall(r"job-id \(integer\) = (\d+)", out)
    states = re.findall(r"job-state \(enum\) = ([\w-]+)", out)
    assert ids and len(ids) == len(states), out
    return dict(zip(ids, states))


def start_ipptool(rig, path):
    tests = rig.tmp / "print.test"
    tests.write_text(PRINT_ANSWERED)
    return rig.net.peer_popen(["ipptool", "-t", "-f", str(path), URI, str(tests)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def start_lpr(rig, path):
    overlay = rig.tmp / "overlay"
    for part in ("upper", "work"):
        (overlay / part).mkdir(parents=True, exist_ok=True)
    return rig.net.peer_popen(["unshare", "-m", "--propagation", "private", "sh", "-c", LPRNG,
                               "lprng", str(overlay), "lpr", "-P", f"lp1@{DEVICE_ADDR}", "-b",
                               str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# Runs in the peer namespace: one LPD job of the file argv[2], each of its three answers read
# before the next part is sent, the connection closed after the last. Prints {"answer": latin-1}
# of what came, "timeout" for an answer that did not come within argv[3] seconds.
LPD_CLIENT = r"""
import json, socket, sys
host, path, wait = sys.argv[1], sys.argv[2], float(sys.argv[3])
data = open(path, "rb").read()
s = socket.create_connection((host, 515), timeout=wait)
got = ""
try:
    for part in (b"\x02lp1\n", b"\x03%d dfA001answered\n" % len(data), data + b"\0"):
        s.sendall(part)
        got += s.recv(1).decode("latin-1")
except socket.timeout:
    got += "timeout"
s.close()
print(json.dumps({"answer": got}))
"""


def start_lpd(rig, path):
    return rig.net.peer_popen(["/usr/bin/python3", "-c", LPD_CLIENT, DEVICE_ADDR, str(path),
                               str(ANSWER_WITHIN + 5)], stdout=subprocess.PIPE)


def start_upload(rig, path):
    return start_client(rig, print_file_upload(path.read_bytes()), 80)


def lpr_tried_again(rig, proc, out, data):
    # LPRng takes the refusal for a failed transfer and sends the job again once the printer
    # is back: it prints whole then.
    return (proc.returncode == 0 and "NONZERO RFC1179 ERROR CODE FROM SERVER" in out and
            capture(rig).endswith(data))


def ipptool_ok(out):
    return "PASS" in out and "FAIL" not in out


def lpr_ok(out):
    return "ERROR" not in out


def lpd_ok(out):
    return json.loads(out)["answer"].encode("latin-1") == b"\0\0\0"


def upload_ok(out):
    answer = json.loads(out)["answer"]
    return "File has been printed." in answer and "Printing failed." not in answer


def ftp_ok(out):
    return json.loads(out).startswith("226 ")


# client: how it starts, whether its answer says success, the job's protocol in the table.
ANSWER_CLIENTS = {
    "ipptool": (start_ipptool, ipptool_ok, "IPP"),
    "lpr": (start_lpr, lpr_ok, "LPR"),
    "lpd": (start_lpd, lpd_ok, "LPR"),
    "ftp": (lambda rig, path: start_ftp(rig, path.read_bytes()), ftp_ok, "FTP"),
    "upload": (start_upload, upload_ok, "HTTP"),
}


def answered(rig, client, data):
    """Sends `data` as a job with `client` and waits for its answer: (the client's output, the
    host seconds it took). A client unanswered in ANSWER_WITHIN seconds fails the test."""
    start, ok, _ = ANSWER_CLIENTS[client]
    path = rig.tmp / "answered.bin"
    path.write_bytes(data)
    started = time.monotonic()
    proc = start(rig, path)
    try:
        out = proc.communicate(timeout=ANSWER_WITHIN)[0].decode("latin-1")
    except subprocess.TimeoutExpired:
        proc.kill()
        out = proc.communicate()[0].decode("latin-1")
        pytest.fail(f"{client}: no answer in {ANSWER_WITHIN} s: {out[-1000:]}")
    took = time.monotonic() - started
    assert proc.returncode == 0 and ok(out), out[-2000:]
    return out, took


def printed_since(rig, base):
    return capture(rig)[base:]


# Clients and what the printer does after the answer: it takes the data again (the job prints
# once, whole), or it is lost (the job is recorded aborted, and nothing prints).
HELD_CASES = [("ipptool", "prints"), ("lpr", "prints"), ("lpd", "prints"), ("ftp", "prints"),
              ("upload", "prints"), ("ipptool", "lost"), ("lpd", "lost")]


@pytest.mark.parametrize("client,then", HELD_CASES, ids=[f"{c}-{t}" for c, t in HELD_CASES])
def test_a_job_the_held_printer_has_not_taken_is_answered_once_received(shared, client, then):
    rig = shared
    protocol = ANSWER_CLIENTS[client][2]
    before, set_up, base = job_rows(rig), setups(rig), len(capture(rig))
    sim(rig, "hold 0")  # out of paper: the printer takes nothing
    data = os.urandom(HELD_SIZE)
    out, took = answered(rig, client, data)
    # The answer came while the printer had taken nothing, its job whole and still printing.
    assert printed_since(rig, base) == b""
    row = jobs_since(rig, before, protocol)
    assert [(r["Size"], r["Status"]) for r in row] == [(str(HELD_SIZE // 1024), "processing")]
    assert 0 < took < ANSWER_WITHIN
    if then == "prints":
        sim(rig, "hold off")
        wait_for(lambda: jobs_since(rig, before, protocol)[0]["Status"] in FINISHED, 30,
                 "the job ended")
        assert [r["Status"] for r in jobs_since(rig, before, protocol)] == ["completed"]
        assert printed_since(rig, base) == data  # once, whole
        return
    sim(rig, "unplug")
    wait_for(lambda: jobs_since(rig, before, protocol)[0]["Status"] in FINISHED, 30,
             "the job ended")
    sim(rig, "hold off")
    sim(rig, "replug")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    printer_back(rig)
    assert [r["Status"] for r in jobs_since(rig, before, protocol)] == ["aborted"]
    assert data[:64] not in printed_since(rig, base)
    if client == "ipptool":
        job_id = re.search(r"job-id(?: \(integer\))? = (\d+)", out).group(1)
        rc, state = ipptool(rig, JOB_ABORTED, extra=("-d", f"jobid={job_id}"))
        assert rc == 0, state
        assert finished_job_states(rig)[job_id] == "aborted"


@pytest.mark.parametrize("client", ["ipptool", "lpd"])
def test_a_job_a_slow_printer_takes_is_answered_before_it_has_printed(shared, client):
    """300 KB at 20 KB/s: the USB port's queue takes the whole job (at most 512 KB in 32
    writes of up to 16 KB), so the answer comes once it is received, not 15 s later."""
    rig = shared
    protocol = ANSWER_CLIENTS[client][2]
    before, base = job_rows(rig), len(capture(rig))
    sim(rig, "rate 20000")
    data = os.urandom(SLOW_SIZE)
    _, took = answered(rig, client, data)
    # Answered with the job whole in the port, before the printer had taken it all.
    assert len(printed_since(rig, base)) < SLOW_SIZE
    assert [r["Size"] for r in jobs_since(rig, before, protocol)] == [str(SLOW_SIZE // 1024)]
    assert 0 < took < ANSWER_WITHIN
    sim(rig, "rate 0")
    wait_for(lambda: jobs_since(rig, before, protocol)[0]["Status"] in FINISHED, 30,
             "the job ended")
    assert [r["Status"] for r in jobs_since(rig, before, protocol)] == ["completed"]
    assert printed_since(rig, base) == data


def test_lpr_sends_a_job_whose_printer_was_lost_mid_data_again(shared):
    """The device reads the rest of the data file and refuses it, as for a job whose data it
    had all taken: LPRng sends the job again, and it prints once the printer is back."""
    rig = shared
    before, set_up, base = job_rows(rig), setups(rig), len(capture(rig))
    sim(rig, "rate 100000")  # about seven seconds for the job
    data = os.urandom(JOB_SIZE)
    path = rig.tmp / "lost.bin"
    path.write_bytes(data)
    proc = start_lpr(rig, path)
    wait_for(lambda: len(capture(rig)) > base + 100000 or proc.poll() is not None, 30,
             "the job under way")
    assert proc.poll() is None, proc.communicate()[0]
    sim(rig, "unplug")
    sim(rig, "rate 0")
    sim(rig, "replug")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    out = proc.communicate(timeout=60)[0].decode("latin-1")
    answered = lpr_tried_again(rig, proc, out, data)
    printer_back(rig)
    assert answered, out[-2000:]
    assert [row["Status"] for row in jobs_since(rig, before, "LPR")] == ["completed", "aborted"]


# ---- Data that stops at 40 % -------------------------------------------------------------------
CUT_SIZE = 120001
CUT_AT = CUT_SIZE * 4 // 10
TP_CHUNK = 20000  # raw bytes per ThinPrint packet: compressed, still under the device's limit
TICK = 0.01  # the daemon's clock tick: its time-out may end up to one tick early


def silent_until_closed(peer):
    """(what the device sent until it closed, the seconds the client waited for that)."""
    started = time.monotonic()
    rest = peer.drain()
    return rest, time.monotonic() - started


def cut_lpd(rig, data):
    peer = Peer(rig, DEVICE_ADDR, 515, timeout=30)
    peer.send(b"\x02lp1\n")
    assert peer.recv(1) == b"\0"
    peer.send(f"\x03{len(data)} dfA001cut\n".encode())
    assert peer.recv(1) == b"\0"
    peer.send(data[:CUT_AT])
    return silent_until_closed(peer)  # the device gives up after its receive time-out


def cut_thinprint(rig, data):
    peer = Peer(rig, DEVICE_ADDR, TP_PORT, timeout=30)
    assert peer.greeting() == b"\x94"
    peer.send(header(CMD_PRINT))
    waits, byte = peer.reply()
    assert byte == OK
    whole = CUT_AT // TP_CHUNK * TP_CHUNK
    for at in range(0, whole, TP_CHUNK):
        peer.send(packet(data[at:at + TP_CHUNK]))
        assert peer.reply() == (0, OK)
    # The next packet stops at the cut: its rest never comes.
    peer.send(packet(data[whole:whole + TP_CHUNK])[:CUT_AT - whole])
    return silent_until_closed(peer)


def cut_ftp(rig, data):
    started = time.monotonic()
    proc = start_ftp(rig, data, CUT_AT)
    out, _ = proc.communicate(timeout=60)
    # The whole session: at least the silence before the device gave up.
    return json.loads(out), time.monotonic() - started


CUT_CASES = {
    "ftp": (cut_ftp, "FTP", lambda reply: reply.startswith("426 ")),
    "lpd": (cut_lpd, "LPR", lambda rest: rest == b""),
    "thinprint": (cut_thinprint, "ThinPrint", lambda rest: rest == b""),
}


@pytest.mark.parametrize("case", list(CUT_CASES))
def test_data_that_stops_at_40_percent_leaves_an_aborted_job(shared, case):
    rig = shared
    cut, protocol, ended = CUT_CASES[case]
    before = job_rows(rig)
    data = os.urandom(CUT_SIZE)
    answer, waited = cut(rig, data)
    assert ended(answer)
    # The device waited out its receive time-out, not refused the data at once.
    assert waited >= RECEIVE_TIMEOUT - TICK
    assert newest_job(rig, before, protocol)["Status"] == "aborted"


# ---- IPP documents cut short -------------------------------------------------------------------
def bad_chunk_size():
    job = ipp_request(0x0002, "ipp/lp1", "bad-chunk") + b"first chunk of the document\n"
    return (http_post("ipp/lp1", b"", chunked=True) + b"%x\r\n" % len(job) + job +
            b"\r\nffffffffffffffff\r\nmore of the document")


def silent_document():
    body = ipp_request(0x0002, "ipp/lp1", "silent") + b"a document that stops\n"
    return http_post("ipp/lp1", body, length=len(body) + 5000)


@pytest.mark.parametrize("request_bytes,port", [
    (bad_chunk_size(), 631), (silent_document(), 631), (silent_document(), 80),
], ids=["chunk-size-ffffffffffffffff", "silent-631", "silent-web"])
def test_an_ipp_document_cut_short_is_answered_with_an_error(shared, request_bytes, port):
    rig = shared
    before = job_rows(rig)
    answer = send(rig, request_bytes, port)
    assert ipp_status(answer) >= 0x0400, answer[:300]
    assert newest_job(rig, before, "IPP")["Status"] == "aborted"


# ---- Firmware uploads the device refuses ---------------------------------------------------------
@pytest.mark.parametrize("client", ["curl", "lftp"])
def test_a_refused_firmware_upload_is_a_failure_for_the_client(shared, client):
    rig = shared
    image = rig.tmp / "binfile"
    image.write_bytes(b"this is no firmware image\n" * 100)
    if client == "curl":
        cmd = ["curl", "-sS", "--max-time", "60", "-T", str(image),
               f"ftp://bob:any@{DEVICE_ADDR}/binfile"]
    else:
        cmd = ["lftp", "-c", f"set ftp:ssl-allow no; set net:max-retries 1; "
               f"open -u bob,any {DEVICE_ADDR}; put {image} -o binfile"]
    proc = rig.net.peer_run(cmd, check=False, timeout=90)
    assert proc.returncode != 0, proc.stdout + proc.stderr
    assert "550 Invalid download file." in proc.stdout + proc.stderr or client == "curl"
    assert rig.daemon.running()


# ---- A client that leaves without reading the answer -------------------------------------------
@pytest.mark.parametrize("port,path,how", [
    (631, "ipp/lp1", "leave"), (631, "ipp/lp1", "reset"), (80, "ipp/lp1", "leave"),
])
def test_an_ipp_client_that_leaves_early_is_no_error(shared, port, path, how):
    rig = shared
    request = http_post(path, ipp_request(0x000B, path))  # Get-Printer-Attributes: all
    for _ in range(3):
        send(rig, request, port, how)
    # A client that reads: its answer comes after the ones that left were served.
    assert ipp_status(send(rig, request, port)) == 0
    wait_for(lambda: rig.daemon.accepted_connections(port) == 0, 20, "connections closed")
    output = rig.daemon.stdout() + rig.daemon.stderr()
    assert "Write TempFile Response" not in output
    assert "Broken pipe" not in output
