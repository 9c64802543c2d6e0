"""The status and info pages against curl in the peer namespace: a USB printer from devsim whose
device ID carries markup, its status lines, a raw job in the job history and the clean-up
action, the mail poll action, the info pages, the directory browser's lines, modes and
password, and the parameters without secrets. One daemon serves the module."""
import base64
import re

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from raw_print import send, start

PASSWORD = "s3cret-pw"
AUTH = "Authorization: Basic " + base64.b64encode(b"admin:" + PASSWORD.encode()).decode()
PRINTER = "bus/usb/001/002"
EVIL_MODEL = "<script>alert(1)</script>"
DEVICE_ID = f"MFG:Acme & Co;MDL:{EVIL_MODEL};CMD:PCL,POSTSCRIPT,PJL;"


@pytest.fixture(scope="module")
def rig():
    r = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        r.sim.command(f"{PRINTER} id {DEVICE_ID}")
        r.daemon = start(r, {"http": "on", "passwd": PASSWORD, "access_control": "off"})
        yield r
    finally:
        r.close()


def curl(rig, path, *headers):
    """Status code and body of a GET from the peer."""
    cmd = ["curl", "-s", "--max-time", "20", "-w", "\n%{http_code}"]
    for h in headers:
        cmd += ["-H", h]
    out = rig.net.peer_run(cmd + [f"http://{DEVICE_ADDR}{path}"]).stdout
    body, _, code = out.rpartition("\n")
    return int(code), body


def page(rig, path, *headers):
    code, body = curl(rig, path, *headers)
    assert code == 200, (path, code, body[-500:])
    return body


STATUS_PAGES = [
    ("/status/general_en.html", ["Default print server name", "Hardware address",
                                 "Serial number", "Print server model", "Software version"]),
    ("/status/pport_en.html", ["Printer model", "Manufacturer", "Printer port",
                               "Printer emulation"]),
    ("/status/bonjour_en.html", ["Bonjour"]),
    ("/status/mail_en.html", ["Mail"]),
    ("/status/jobs_en.html", ["Job History", "Clean up history"]),
    ("/status/ipv6_en.html", ["IPv6"]),
]


@pytest.mark.parametrize("path,texts", STATUS_PAGES)
def test_status_page_frame(shared, path, texts):
    body = page(shared, path)
    assert body.startswith("<!DOCTYPE html>") or "<HTML>" in body
    assert ">Status</th>" in body
    for text in texts:
        assert text in body, text
    assert "Reload" in body or "reload" in body.lower()
    assert body.rstrip().endswith("</body></html>")


def test_printer_model_from_the_device_id_is_escaped(shared):
    def pport():
        return page(shared, "/status/pport_en.html")
    wait_for(lambda: "alert(1)" in pport(), 30, "device ID on the printer port page")
    body = pport()
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in body
    assert "<script>" not in body
    assert "Acme &amp; Co" in body
    # The command set, one line per item.
    assert "<TD VALIGN=TOP>PCL <BR>POSTSCRIPT <BR>PJL <BR>" in body


def test_printer_status_lines(shared):
    """The GET_PORT_STATUS byte of the printer turns into the status lines of its column."""
    cases = [
        (0x18, "<TD VALIGN=TOP>OK"),
        (0x38, "<FONT COLOR=\"RED\"> Paper empty </FONT><BR>"),
    ]
    for byte, line in cases:
        shared.sim.command(f"{PRINTER} status {byte}")
        wait_for(lambda: line in page(shared, "/status/pport_en.html"), 30,
                 f"status line for {byte:#x}")


def test_a_printed_job_is_listed_and_cleaned_up(shared):
    send(shared, b"status page job\f")
    peer = "192.0.2.2"

    def jobs():
        return page(shared, "/status/jobs_en.html")
    wait_for(lambda: peer in jobs() and "TCP/IP" in jobs(), 30, "the job in the history")
    assert 'ACTION="/cgibin/clrhistory_en"' in jobs()
    after = page(shared, "/cgibin/clrhistory_en?page=29")
    assert "Job History" in after and peer not in after
    assert peer not in jobs()


def test_cross_site_history_clean_up_is_refused(shared):
    """A page of another site cannot clear the history by linking to the action; the device's
    own pages (Origin or Referer naming it, or neither header) still can."""
    send(shared, b"cross-site job\f")
    peer = "192.0.2.2"

    def jobs():
        return page(shared, "/status/jobs_en.html")
    wait_for(lambda: peer in jobs(), 30, "the job in the history")
    for header in ("Origin: http://evil.example", "Referer: http://evil.example/jobs.html"):
        code, body = curl(shared, "/cgibin/clrhistory_en?page=29", header)
        assert code == 403 and "Cross-site request refused" in body, (header, code)
        assert peer in jobs(), header
    code, body = curl(shared, "/cgibin/clrhistory_en?page=29",
                      f"Referer: http://{DEVICE_ADDR}/status/jobs_en.html")
    assert code == 200 and "Job History" in body and peer not in body
    assert peer not in jobs()


def test_pop3now_answers(shared):
    body = page(shared, "/cgibin/pop3now")
    assert "</body></html>" in body


INFO_PAGES = [
    ("/info", "General Information"),
    ("/info/tasks.html", "QEV Info Pages"),
    ("/info/memory.html", "Memory Statistic"),
    ("/info/prodparams.html", "Product Parameters"),
    ("/info/params.html", "Parameters"),
    ("/info/net.html", "QEV Info Pages"),
    ("/info/tcp.html", "QEV Info Pages"),
    ("/info/dns.html", "QEV Info Pages"),
    ("/info/rip.html", "QEV Info Pages"),
    ("/info/lpd.html", "QEV Info Pages"),
    ("/info/printer.html", "Printer status information"),
    ("/info/netbios.html", "QEV Info Pages"),
    ("/info/discover.html", "QEV Info Pages"),
    ("/info/inetd.html", "QEV Info Pages"),
    ("/info/jobs.html", "So far not accounted jobs"),
    ("/info/nat.html", "NAT for UDP port 1063 is statically enabled."),
]


@pytest.mark.parametrize("path,text", INFO_PAGES)
def test_info_pages(shared, path, text):
    body = page(shared, path)
    assert text in body


def test_info_tcp_is_the_menu_only(shared):
    body = page(shared, "/info/tcp.html")
    menu_end = body.index("</tbody></TABLE>\n", body.index("QEV Info Pages"))
    assert body[menu_end:] == "</tbody></TABLE>\n</body></html>\n\n"  # curl's text, LF only


def test_parameters_never_show_the_password(shared):
    for path in ("/info/params.html", "/info/rawparams.html"):
        body = page(shared, path)
        assert PASSWORD not in body
        assert "ip_addr" in body and "mcr_setup" in body, path
        assert re.search(r"\npasswd\s*=\s*\*\*\*\*\*\n", body), path


def test_directory_browser_needs_the_password(shared):
    code, _ = curl(shared, "/info/dir?/")
    assert code == 401


def test_directory_browser_lines(shared):
    shared.daemon  # the daemon has written /tmp/alive and /var/resolv.conf by now
    root = page(shared, "/info/dir?/", AUTH)
    assert "<h3>/</h3>" in root
    assert "parent directory" not in root
    # The root's folders that no device path maps (devsim's sim and out) show without errors.
    assert "<pre>" not in root
    assert '<td><font color="green">sim</font></td></tr>' in root
    assert re.search(r"<tr><td>d[rwx-]{9}</td><td>\d+</td><td>\d+</td><td>\d+</td>"
                     r"<td>[0-9a-f]{8} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4}</td>"
                     r"<td><a href=\"dir\?/var\">var</a></td></tr>", root)
    assert "etc" in re.findall(r">([^<>]+)</a></td></tr>", root)

    shared.path("/var/log").mkdir(parents=True, exist_ok=True)
    messages = shared.path("/var/log/messages")
    messages.write_text("log line\n")
    messages.chmod(0o644)
    var = page(shared, "/info/dir?/var", AUTH)
    assert '<tr><td><a href="dir?/">&lt;parent directory&gt;</a></td></tr>' in var
    assert '<td><a href="dir?/var/log">log</a></td></tr>' in var
    log = page(shared, "/info/dir?/var/log", AUTH)
    assert re.search(r"<tr><td>-rw-r--r--</td>.*<td><a href=\"file\?/var/log/messages\">"
                     r"messages</a></td></tr>", log)
    messages.chmod(0o600)
    log = page(shared, "/info/dir?/var/log", AUTH)
    assert re.search(r"<tr><td>-rw-------</td>.*<td><font color=\"green\">messages</font>"
                     r"</td></tr>", log)
    code, served = curl(shared, "/info/file?/var/log/messages", AUTH)
    assert "log line" not in served


@pytest.mark.parametrize("query", ["/etc", "/etc/"])
def test_directory_browser_shows_names_modes_and_sizes_of_the_device_folders(shared, query):
    """The level-2 browser lists the device's folders (not the contents of their files): the
    parameter file shows with its mode and size, unlinked, since the file page never serves it."""
    body = page(shared, f"/info/dir?{query}", AUTH)
    assert "<h3>/etc</h3>" in body
    assert re.search(r"<tr><td>-rw-------</td><td>\d+</td><td>\d+</td><td>8192</td><td>[^<]*</td>"
                     r"<td><font color=\"green\">params.dat</font></td></tr>", body), body[-2000:]
    assert "file?" not in body
    assert "passwd" not in body


@pytest.mark.parametrize("query", ["/var/..", "/var/../etc", "/proc", "/usr"])
def test_directory_browser_lists_nothing_outside_the_device_folders(shared, query):
    body = page(shared, f"/info/dir?{query}", AUTH)
    assert "params.dat" not in body
    assert "not listed" in body


def test_file_page_refuses_the_parameter_file(shared):
    code, body = curl(shared, "/info/file?/etc/params.dat", AUTH)
    assert "ip_addr" not in body and PASSWORD not in body
