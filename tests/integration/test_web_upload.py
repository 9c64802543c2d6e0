"""Uploads and actions of the web interface against curl and headless Chromium in the peer
namespace: the exact answers of the upload handlers, a print file reaching the printer, a
refused sender, firmware that is refused while the daemon keeps running, the IPsec files over
HTTPS (also on a full disk), and the restart and default actions with their exit status. One
daemon serves the module; a test that changes its stored settings puts them back."""
import json
import os
import subprocess

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import history, restart, start

SYS_NAME = "ps-upload"
OTHER_PEER = "192.0.2.3"  # a second peer address the sender list does not admit
PROTOCOL_HTTP = 5
PAGE_END = b"</body></html>\r\n\r\n"
BAD_REQUEST = (b"HTTP/1.0 400 Bad Request\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
               b"<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY BGCOLOR=\"#F1F1F1\">\n"
               b"<H1>400 Bad Request</H1>\n" + PAGE_END)
NOT_ALLOWED = (b"HTTP/1.0 405 Method Not Allowed\r\nContent-type: text/html\r\nPragma: no-cache"
               b"\r\n\r\n<HTML><HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD><BODY "
               b"BGCOLOR=\"#F1F1F1\">\n<H1>405 Method Not Allowed</H1>\n" + PAGE_END)
REFUSED_SENDER = (b"HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
                  b"<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> <BODY "
                  b"BGCOLOR=\"#F1F1F1\">\r\n<H1>Printing access is forbidden by secure "
                  b"configuration</H1>\r\n" + PAGE_END)
PLAIN_IPSEC = (b"HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
               b"<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> <BODY "
               b"BGCOLOR=\"#F1F1F1\">\r\n<H1>HTTPS access is required</H1>\r\n" + PAGE_END)
PLAIN_FILES_PAGE = PLAIN_IPSEC


def rules(rig):
    out = rig.net.device_run(["iptables-legacy", "-S", "INPUT"]).stdout.splitlines()
    return [line for line in out if line.startswith("-A")]


@pytest.fixture(scope="module")
def upload_rig(make_module_rig):
    """The serial product with the pty printer, no password, a sender list that admits only
    192.0.2.2 (its packet filter flushed, so the daemon's own check is what refuses 192.0.2.3)
    and print-file uploads open to every origin."""
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig, {"sys_name": SYS_NAME, "ip1_sender": "192.0.2.2",
                             "loo_print_file": "*"})
    rig.net.set_peer_addr(OTHER_PEER)  # after 192.0.2.2, which stays the source address
    rig.filter_flushed = None  # the daemon whose packet filter rules were flushed
    sender_filter_flushed(rig)
    rig.wait_certificate()
    rig.uploaded = set()  # the names of the UPLOADED_JOBS printed so far
    return rig


def sender_filter_flushed(rig):
    """The kernel rules that the daemon sets up at each start for its sender list flushed, so
    that 192.0.2.3 reaches the daemon, whose own check then refuses it."""
    if rig.filter_flushed != rig.daemon.pid:
        wait_for(lambda: rules(rig), 10, "packet filter rules")
        rig.net.device_run(["iptables-legacy", "-F", "INPUT"])
        rig.filter_flushed = rig.daemon.pid


@pytest.fixture
def rig(upload_rig, request):
    request.node.ps_rigs = [upload_rig]
    sender_filter_flushed(upload_rig)  # a restart by an earlier test set the rules up again
    return upload_rig


@pytest.fixture
def settings_restored(rig):
    """For a test that changes the stored settings (and restarts the device for them): the
    module's settings stored again and the daemon started on them at its end."""
    params = rig.path("/etc/params.dat")
    saved = params.read_bytes()
    yield
    if rig.daemon.running() and params.exists() and params.read_bytes() == saved:
        return
    rig.stop_daemon()
    params.write_bytes(saved)
    rig.daemon = restart(rig)
    sender_filter_flushed(rig)


def curl(rig, path, *args, scheme="http", timeout=60):
    """Everything the daemon answered (status line and headers included)."""
    cmd = ["curl", "-s", "-i", "-k", "--max-time", str(timeout), "-H", "Expect:", *args,
           f"{scheme}://{DEVICE_ADDR}{path}"]
    return subprocess.run(["ip", "netns", "exec", rig.net.peer, *cmd], capture_output=True,
                          timeout=timeout + 10, check=True).stdout


def upload_file(rig, name, data):
    path = rig.root / "out" / name
    path.write_bytes(data)
    return path


def h1(text):
    """The answer page of an upload ends with its heading and the page footer."""
    return f"<H1>{text}</H1>\n".encode() + PAGE_END


def test_exact_answers(rig):
    params_bad = upload_file(rig, "bad.txt", b"# General Parameters\nnot a parameter line\n")
    params_same = upload_file(rig, "same.txt", f"# General Parameters\nsys_name = {SYS_NAME}\n"
                              .encode())
    short_image = upload_file(rig, "short.bin", os.urandom(200))
    junk_image = upload_file(rig, "junk.bin", b"\x00not an image" * 100)
    job = upload_file(rig, "x.txt", b"x\n")
    cases = [
        # (curl arguments, path, expected answer: bytes for the whole, str for its end)
        ([], "/cgibin/load_params", NOT_ALLOWED),
        (["-F", f"parameters=@{params_bad}"], "/cgibin/load_params_en",
         h1("Invalid parameter file.")),
        (["-F", f"parameters=@{params_same}"], "/cgibin/load_params_en",
         h1("Nothing to be changed.")),
        (["-F", f"wrongname=@{params_same}"], "/cgibin/load_params_en", BAD_REQUEST),
        (["-F", f"binfile=@{short_image}"], "/cgibin/update_en", BAD_REQUEST),
        (["-F", f"binfile=@{junk_image}"], "/cgibin/update_en", h1("Download error: 255")),
        ([], "/cgibin/print_file", NOT_ALLOWED),
        (["-F", "lprt=8", "-F", f"print_data=@{job}"], "/cgibin/print_file_en", BAD_REQUEST),
        (["-F", "lprt=x", "-F", f"print_data=@{job}"], "/cgibin/print_file_en", BAD_REQUEST),
        (["-F", "lprt=0"], "/cgibin/print_file_en", BAD_REQUEST),
        (["-F", f"print_data=@{job}", "-F", "lprt=0"], "/cgibin/print_file_en", BAD_REQUEST),
        (["--interface", OTHER_PEER, "-F", "lprt=0", "-F", f"print_data=@{job}"],
         "/cgibin/print_file_en", REFUSED_SENDER),
        ([], "/cgibin/ipsec_files", PLAIN_IPSEC),
        ([], "/config/ipsec_files_en.html", PLAIN_FILES_PAGE),
    ]
    before = len(rig.printer.printed())
    for args, path, expected in cases:
        answer = curl(rig, path, *args)
        if isinstance(expected, bytes) and expected.startswith(b"HTTP/"):
            assert answer == expected, (args, path, answer[-300:])
        else:
            assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), (args, path, answer[:200])
            assert answer.endswith(expected), (args, path, answer[-300:])
        assert rig.daemon.running()
    assert len(rig.printer.printed()) == before  # nothing of the refused uploads printed
    # The refused image left the update path free for the next one.
    assert curl(rig, "/cgibin/update_en", "-F", f"binfile=@{junk_image}").endswith(
        h1("Download error: 255"))


def test_options_answers_with_the_allowed_origin(rig):
    answer = curl(rig, "/cgibin/print_file_en", "-X", "OPTIONS", "-H",
                  "Origin: http://app.example")
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.split(b"\r\n") == [b"HTTP/1.0 200 OK", b"Content-type: text/html",
                                   b"Pragma: no-cache", b"Access-Control-Allow-Origin: *"]
    assert body.endswith(b"<center>\n" + PAGE_END)
    assert b"<H1>" not in body


def print_report(rig):
    """The file "report one.ps" printed through the upload page on logical printer 1."""
    printer = rig.printer
    base = len(printer.printed())
    data = os.urandom(150000) + b"\r\n--" + b"end of the job\n"
    path = upload_file(rig, "report.bin", data)
    answer = curl(rig, "/cgibin/print_file_en", "-F", "lprt=0", "-F",
                  f"print_data=@{path};filename=report one.ps")
    assert answer.endswith(h1("File has been printed.")), answer[-300:]
    assert b"url=http://192.0.2.1:80/action/print_file_en.html" in answer
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "file printed")
    assert printer.printed()[base:] == data
    rig.uploaded.add("report one.ps")


def print_third(rig):
    """The file "third.txt" printed through the upload page on logical printer 3."""
    base = len(rig.printer.printed())
    short = upload_file(rig, "third.txt", b"for the third logical printer\n")
    answer = curl(rig, "/cgibin/print_file_en", "-F", "lprt=2", "-F", f"print_data=@{short}")
    assert answer.endswith(h1("File has been printed.")), answer[-300:]
    wait_for(lambda: len(rig.printer.printed()) > base, 30, "third printer's job")
    rig.uploaded.add("third.txt")


def print_browser_job(rig):
    """The browser test's file "browser-job.txt", printed through the upload page with curl."""
    base = len(rig.printer.printed())
    job = upload_file(rig, "browser-job.txt", BROWSER_JOB)
    answer = curl(rig, "/cgibin/print_file_en", "-F", "lprt=0", "-F", f"print_data=@{job}")
    assert answer.endswith(h1("File has been printed.")), answer[-300:]
    wait_for(lambda: len(rig.printer.printed()) >= base + len(BROWSER_JOB), 30, "job printed")
    rig.uploaded.add("browser-job.txt")


def test_print_file_reaches_the_printer(rig):
    print_report(rig)
    # Logical printer 3 (index 2) prints on the same port through its own settings.
    print_third(rig)


IPSEC_KEY = b"192.0.2.9 secret-shared-key\n"


def test_ipsec_files_over_https(rig):
    folder = rig.path("/etc/ipsec")
    path = upload_file(rig, "psk.txt", IPSEC_KEY)
    files_page = curl(rig, "/config/ipsec_files_en.html", scheme="https")
    for field in (b"setkey_conf", b"racoon_conf", b"psk_txt"):
        assert b'<input type=file name="%s" size="40">' % field in files_page, field
    assert b'name="delete"' not in files_page
    answer = curl(rig, "/cgibin/ipsec_files", "-F", f"psk_txt=@{path}", scheme="https")
    assert answer.startswith(b"HTTP/1.0 "), answer[:200]
    assert b"403" not in answer.split(b"\r\n", 1)[0]
    # The answer is the files page: the key file now has its delete button, the others their
    # upload forms, and the configure form opens only after the rows (forms do not nest).
    assert b"Load Configuration Files" in answer
    assert (b'<tr><td>Pre-Shared Key file</td><td><form action="/cgibin/ipsec_files_en">\n'
            b'<input type=hidden name="delete" value="/etc/ipsec/psk.txt"><td><input '
            b'type=submit value=Delete></form></td></tr>') in answer
    assert b'<input type=file name="setkey_conf" size="40">' in answer
    assert b'<input type=file name="psk_txt"' not in answer
    assert answer.index(b"</form></td></tr>\n</tbody></TABLE>\n"
                        b"<FORM ACTION=\"/cgibin/configure_en\" METHOD=GET>") > 0
    psk = folder / "psk.txt"
    assert psk.read_bytes() == IPSEC_KEY
    assert psk.stat().st_mode & 0o777 == 0o400
    assert (folder.stat().st_mode & 0o077) == 0
    assert sorted(p.name for p in folder.iterdir()) == ["psk.txt"]
    # A field that names no IPsec file is refused; nothing is written.
    assert curl(rig, "/cgibin/ipsec_files", "-F", f"other=@{path}", scheme="https") == \
        BAD_REQUEST
    # Deleting: only the three files of the folder, whatever the query names.
    outside = rig.path("/etc/keep.conf")
    outside.write_text("keep\n")
    for target in ("/etc/keep.conf", "/etc/ipsec/../keep.conf", "/etc/params.dat"):
        curl(rig, f"/cgibin/ipsec_files?delete={target}", scheme="https")
    assert outside.exists() and rig.path("/etc/params.dat").exists()
    assert psk.exists()
    curl(rig, "/cgibin/ipsec_files?delete=%2Fetc%2Fipsec%2Fpsk.txt", scheme="https")
    assert not psk.exists()
    assert rig.daemon.running()


def in_daemon_mounts(rig, cmd):
    """Runs a command in the daemon's mount namespace (ip netns exec gave it its own)."""
    return subprocess.run(["nsenter", "-t", str(rig.daemon.pid), "-m", *cmd], check=True,
                          capture_output=True).stdout


def test_ipsec_file_on_a_full_disk_is_a_failure_and_keeps_the_old_file(rig):
    folder = rig.path("/etc/ipsec")
    folder.mkdir(mode=0o700, exist_ok=True)
    in_daemon_mounts(rig, ["mount", "-t", "tmpfs", "-o", "size=16k,mode=0700", "tmpfs",
                           str(folder)])
    try:
        old = folder / "setkey.conf"
        in_daemon_mounts(rig, ["sh", "-c", f"printf 'flush;\\n' > {old}"])
        big = upload_file(rig, "setkey.conf", b"spdflush;\n" * 4000)  # 40000 bytes
        answer = curl(rig, "/cgibin/ipsec_files", "-F", f"setkey_conf=@{big}", scheme="https")
        assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer[:300]
        assert answer.endswith(h1("Download error: 28")), answer[-200:]
        assert in_daemon_mounts(rig, ["cat", str(old)]) == b"flush;\n"
        assert in_daemon_mounts(rig, ["ls", "-A", str(folder)]) == b"setkey.conf\n"
        assert rig.daemon.running()
    finally:
        in_daemon_mounts(rig, ["umount", str(folder)])


# Runs in the peer namespace: visits the action pages, prints a file and uploads a parameter
# file through the pages' forms; prints one JSON object with what the browser saw.
BROWSER = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait
from selenium.common.exceptions import StaleElementReferenceException

base, profile, job, params = sys.argv[1:5]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--user-data-dir=" + profile):
    o.add_argument(a)
o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
seen = {"pages": {}, "errors": []}

def errors(where):
    seen["errors"] += [where + ": " + e["message"] for e in d.get_log("browser")
                       if e["level"] == "SEVERE"]

def body():
    return d.find_element(By.TAG_NAME, "body").text

def submit_and_read(expected):
    d.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    # The body read while the answer page replaces the form is stale: read again.
    WebDriverWait(d, 30, ignored_exceptions=(StaleElementReferenceException,)).until(
        lambda _: any(t in body() for t in expected))
    return body()

try:
    for page in ("action/restart", "action/default", "action/update", "action/update1",
                 "action/update2", "action/print_file", "action/load_params"):
        d.get(base + "/" + page + "_en.html")
        seen["pages"][page] = body()
        errors(page)
    d.get(base + "/action/print_file_en.html")
    Select(d.find_element(By.NAME, "lprt")).select_by_visible_text("lp1")
    d.find_element(By.NAME, "print_data").send_keys(job)
    seen["printed"] = submit_and_read(["printed", "failed", "Bad Request", "forbidden"])
    errors("print answer")
    d.get(base + "/action/load_params_en.html")
    d.find_element(By.NAME, "parameters").send_keys(params)
    seen["params"] = submit_and_read(["restarting", "Invalid", "Nothing", "Bad Request"])
    errors("params answer")
finally:
    d.quit()
print(json.dumps(seen))
"""


# What the browser test prints and loads.
BROWSER_JOB = b"printed from the browser's form\n" * 20
BROWSER_PARAMS = b"# General Parameters\nsys_name = ps-browser\n"


def test_browser_prints_a_file_and_loads_a_parameter_file(rig, settings_restored):
    """Restarts the module's daemon: the parameter file changes the system name."""
    printer = rig.printer
    base = len(printer.printed())
    job_data = BROWSER_JOB
    job = upload_file(rig, "browser-job.txt", job_data)
    params = upload_file(rig, "browser-params.txt", BROWSER_PARAMS)
    profile = rig.root / "out" / "chrome"
    proc = subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "env", f"HOME={profile}", "/usr/bin/python3",
         "-c", BROWSER, f"http://{DEVICE_ADDR}", str(profile), str(job), str(params)],
        capture_output=True, text=True, timeout=180)
    assert proc.returncode == 0, proc.stderr[-3000:]
    seen = json.loads(proc.stdout)
    assert seen["errors"] == []
    assert "Restarts the print server." in seen["pages"]["action/restart"]
    assert "Resets all parameters to default settings." in seen["pages"]["action/default"]
    for text in ("Standard Firmware Update", "Dynamic Firmware Update", "File Printing",
                 "Parameter Download"):
        assert text in seen["pages"]["action/update"]
    assert "Firmware file" in seen["pages"]["action/update1"]
    assert "Update URL" in seen["pages"]["action/update2"]
    assert seen["printed"] == "File has been printed."
    wait_for(lambda: len(printer.printed()) >= base + len(job_data), 30, "browser job printed")
    assert printer.printed()[base:] == job_data
    rig.uploaded.add("browser-job.txt")
    assert seen["params"] == "Print server is restarting."
    assert rig.daemon.wait_exit(30) == 1
    assert b"sys_name\0ps-browser\0" in rig.path("/etc/params.dat").read_bytes()
    rig.daemon = restart(rig)


def browser_params_loaded(rig):
    """The browser test's parameter file, with the device running on it: loaded here with curl
    unless stored already (the device restarts for it)."""
    params = upload_file(rig, "browser-params.txt", BROWSER_PARAMS)
    if b"sys_name\0ps-browser\0" not in rig.path("/etc/params.dat").read_bytes():
        answer = curl(rig, "/cgibin/load_params_en", "-F", f"parameters=@{params}")
        assert answer.endswith(h1("Print server is restarting.")), answer[-200:]
        assert rig.daemon.wait_exit(30) == 1
        rig.daemon = restart(rig)
    return params


def test_same_parameter_file_again_changes_nothing(rig, settings_restored):
    params = browser_params_loaded(rig)
    answer = curl(rig, "/cgibin/load_params_en", "-F", f"parameters=@{params}")
    assert answer.endswith(h1("Nothing to be changed.")), answer[-200:]
    assert rig.daemon.running()


# The uploads whose jobs the restart test looks for in the history, and how each is printed.
UPLOADED_JOBS = {"report one.ps": print_report, "third.txt": print_third,
                 "browser-job.txt": print_browser_job}


def test_restart_action_ends_with_status_1_and_keeps_the_print_jobs(rig):
    # The jobs of the module's print tests; a test run alone prints them here.
    for name, print_job in UPLOADED_JOBS.items():
        if name not in rig.uploaded:
            print_job(rig)
    answer = curl(rig, "/cgibin/restart_en")
    assert answer.startswith(b"HTTP/1.0 200 OK\r\n")
    assert b"content=\"5; url=http://192.0.2.1:80/status/general_en.html\"" in answer
    assert answer.endswith(h1("Print server is restarting."))
    assert rig.daemon.wait_exit(30) == 1
    jobs = {j["name"]: j for j in history(rig.path("/var/JobList.1").read_bytes())}
    assert jobs["report one.ps"]["protocol"] == PROTOCOL_HTTP
    assert jobs["report one.ps"]["printer"] == 0
    assert jobs["report one.ps"]["host"] == "192.0.2.2"
    assert jobs["report one.ps"]["bytes"] == 150000 + len(b"\r\n--end of the job\n")
    assert jobs["third.txt"]["protocol"] == PROTOCOL_HTTP
    assert jobs["third.txt"]["printer"] == 2
    assert jobs["browser-job.txt"]["protocol"] == PROTOCOL_HTTP
    rig.daemon = restart(rig)


def test_default_action_resets_the_parameters(rig, settings_restored):
    browser_params_loaded(rig)  # a system name of the tests' own to be reset
    answer = curl(rig, "/cgibin/default_en")
    assert answer.endswith(h1("Print server parameters will be reset."))
    assert rig.daemon.wait_exit(30) == 1
    assert b"ps-browser" not in rig.path("/etc/params.dat").read_bytes()
