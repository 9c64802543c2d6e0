"""IPP against real clients: ipptool in the peer namespace prints to the serial printer (a
pseudo-terminal played here) byte for byte, validates, lists, queries and cancels jobs and reads
the printer's attributes on port 631 and through the web server's /ipp/lp1 path; malformed
requests get their status and the daemon lives on. One daemon serves the module."""
import os
import re
import struct
import subprocess

import pytest

from harness import DEVICE_ADDR, wait_for
from ipp_client import HEAD, PRINT, URI, attribute, ipptool, request
from raw_print import CONNECT, OpenClient, send, start

# Runs in the peer namespace: sends stdin to argv[1]:argv[2] and prints the whole answer.
RAW = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
s.sendall(data)
back = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    back += chunk
sys.stdout.buffer.write(back)
"""

# After the job has printed: its attributes, the list of finished jobs and the cancels.
AFTER = """{ NAME "job attributes" OPERATION Get-Job-Attributes""" + HEAD + """
  ATTR integer job-id $jobid
  STATUS successful-ok
  EXPECT job-name OF-TYPE name WITH-VALUE "ipp-test"
  EXPECT job-originating-user-name WITH-VALUE "ipp-tester"
  EXPECT job-state OF-TYPE enum WITH-VALUE >6
  EXPECT job-printer-uri OF-TYPE uri WITH-VALUE "/ipp.lp1$$/"
}
{ NAME "completed jobs" OPERATION Get-Jobs""" + HEAD + """
  ATTR keyword which-jobs completed
  ATTR keyword requested-attributes job-id,job-state
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer WITH-VALUE $jobid
}
{ NAME "cancel a finished job" OPERATION Cancel-Job""" + HEAD + """
  ATTR integer job-id $jobid
  STATUS client-error-not-possible
}
{ NAME "cancel an unknown job" OPERATION Cancel-Job""" + HEAD + """
  ATTR integer job-id 999999
  STATUS client-error-not-found
}
"""

GET_STATE = "{ NAME \"state\" OPERATION Get-Job-Attributes" + HEAD + """
  ATTR integer job-id $jobid
  STATUS successful-ok
  EXPECT job-state WITH-VALUE 9
}
"""

VALIDATE = "{ NAME \"validate\" OPERATION Validate-Job" + HEAD + """
  STATUS successful-ok
}
{ NAME "validate gzip" OPERATION Validate-Job""" + HEAD + """
  ATTR keyword compression gzip
  STATUS client-error-compression-not-supported
}
{ NAME "unknown attribute" OPERATION Validate-Job""" + HEAD + """
  ATTR keyword x-unknown-thing yes
  STATUS successful-ok-ignored-or-substituted-attributes
  EXPECT x-unknown-thing IN-GROUP unsupported-attributes-tag
}
"""

PRINTER = "{ NAME \"printer\" OPERATION Get-Printer-Attributes" + HEAD + """
  STATUS successful-ok
  EXPECT printer-uri-supported OF-TYPE uri WITH-VALUE "/ipp.lp1$$/"
  EXPECT printer-state OF-TYPE enum IN-GROUP printer-attributes-tag
  EXPECT operations-supported OF-TYPE enum WITH-VALUE 0x0002
  EXPECT document-format-supported WITH-VALUE "application/octet-stream"
  EXPECT charset-supported WITH-VALUE utf-8
}
{ NAME "printer pdf" OPERATION Get-Printer-Attributes""" + HEAD + """
  ATTR mimeMediaType document-format application/pdf
  STATUS client-error-document-format-not-supported
}
"""


@pytest.fixture(scope="module")
def ipp_rig(make_module_rig):
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig)
    rig.wait_certificate()
    return rig


@pytest.fixture
def shared(ipp_rig, request, tmp_path):
    request.node.ps_rigs = [ipp_rig]
    ipp_rig.tmp = tmp_path
    return ipp_rig


def raw(rig, data, port=631):
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", RAW,
                           DEVICE_ADDR, str(port)], input=data, capture_output=True, timeout=60,
                          check=True)
    return proc.stdout


def ipp_post(body, path="/ipp/lp1"):
    return (f"POST {path} HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\nContent-Type: application/ipp\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


def ipp_status(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK"), answer[:200]
    return struct.unpack(">HHI", body[:8])


@pytest.mark.parametrize("version,length", [("1.1", False), ("2.0", True)])
def test_print_job_reaches_the_printer_byte_exact(shared, version, length):
    data = os.urandom(200000) + b"\x1b%-12345X end of job"
    doc = shared.tmp / "job.bin"
    doc.write_bytes(data)
    base = len(shared.printer.printed())
    extra = ("-L",) if length else ()  # Content-Length instead of a chunked body
    rc, out = ipptool(shared, PRINT, version=version, document=doc, extra=extra)
    assert rc == 0, out
    found = re.search(r"job-id(?: \(integer\))? = (\d+)", out)
    assert found, out
    job_id = found.group(1)
    wait_for(lambda: len(shared.printer.printed()) >= base + len(data), 30, "job printed")
    assert shared.printer.printed()[base:] == data
    wait_for(lambda: ipptool(shared, GET_STATE, extra=("-d", f"jobid={job_id}"))[0] == 0, 10,
             "job finished")
    rc, out = ipptool(shared, AFTER, version=version, extra=("-d", f"jobid={job_id}"))
    assert rc == 0, out


@pytest.mark.parametrize("version", ["1.0", "1.1", "2.0"])
def test_validate_and_printer_attributes(shared, version):
    rc, out = ipptool(shared, VALIDATE + PRINTER, version=version)
    assert rc == 0, out


def test_ipp_through_the_web_server(shared):
    rc, out = ipptool(shared, VALIDATE + PRINTER, uri=f"ipp://{DEVICE_ADDR}:80/ipp/lp1")
    assert rc == 0, out


@pytest.mark.parametrize("name,body,status", [
    ("version 2.1", request(0x0201, 0x000B) + b"\x03", 0x0503),
    ("operation unknown", request(0x0101, 0x0005) + b"\x03", 0x0501),
    ("header cut", b"\x01\x01\x00", 0x0400),
    ("no end tag", request(0x0101, 0x000B), 0x0400),
    ("inner text length past the value",
     request(0x0101, 0x000B, attribute(0x36, b"requesting-user-name",
                                       b"\x00\x02en\x40\x00abc") + b"\x03"), 0x0400),
    ("value past the body", request(0x0101, 0x000B) + b"\x42\x00\x01x\x7f\xff" + b"a" * 10,
     0x0400),
    ("name of 60000 bytes", request(0x0101, 0x000B) + b"\x42\xea\x60" + b"n" * 60000 +
     b"\x00\x00\x03", 0x0400),
])
def test_malformed_request_gets_its_status(shared, name, body, status):
    version, got, request_id = ipp_status(raw(shared, ipp_post(body)))
    assert got == status, name
    # The daemon lives on and answers the next request.
    assert ipp_status(raw(shared, ipp_post(request(0x0101, 0x000B) + b"\x03")))[1] == 0


# Runs in the peer namespace: sends stdin over TLS to argv[1]:631 and prints the answer.
TLS_CLIENT = r"""
import socket, ssl, sys
data = sys.stdin.buffer.read()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection((sys.argv[1], 631), timeout=30))
s.sendall(data)
back = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    back += chunk
sys.stdout.buffer.write(back)
"""


def test_ipp_over_tls_on_the_same_port(shared):
    """A connection that opens with a TLS handshake is served over TLS: the handshake reaches
    the TLS layer whole."""
    proc = subprocess.run(["ip", "netns", "exec", shared.net.peer, "/usr/bin/python3", "-c",
                           TLS_CLIENT, DEVICE_ADDR], input=ipp_post(request(0x0101, 0x000B) +
                                                                   b"\x03"),
                          capture_output=True, timeout=60, check=True)
    assert ipp_status(proc.stdout) == (0x0101, 0x0000, 42)


OTHER_SITE = "http://192.0.2.3:8000"

# Requests a page of another site can have a browser send (any type but application/ipp) or
# that a browser marks as coming from another site, each a print job: (port, path, the headers
# it carries, the answer's status line).
IPP_TYPE = "Content-Type: application/ipp\r\n"
FORGED = [
    pytest.param(631, "/ipp/lp1", "Content-Type: text/plain\r\n", "400 Bad Request",
                 id="631 text"),
    pytest.param(631, "/ipp/lp1", "", "400 Bad Request", id="631 no type"),
    pytest.param(80, "/ipp/lp1", "Content-Type: text/plain\r\n", "400 Bad Request",
                 id="web text"),
    pytest.param(80, "/ipp/lp2", "Content-Type: application/x-www-form-urlencoded\r\n",
                 "400 Bad Request", id="web form"),
    pytest.param(80, "/ipp/lp1", IPP_TYPE + f"Origin: {OTHER_SITE}\r\n", "403 Forbidden",
                 id="web origin"),
    pytest.param(80, "/ipp/print", IPP_TYPE + "Sec-Fetch-Site: cross-site\r\n", "403 Forbidden",
                 id="web fetch site"),
    # A browser that does not say where the request came from.
    pytest.param(80, "/ipp/lp1", IPP_TYPE + "User-Agent: Mozilla/5.0\r\n", "403 Forbidden",
                 id="web browser silent"),
    pytest.param(80, "/printer/lp1", f"Origin: {OTHER_SITE}\r\n", "403 Forbidden",
                 id="web print origin"),
]


@pytest.mark.parametrize("port,path,headers,status", FORGED)
def test_requests_another_site_could_forge_are_refused(shared, port, path, headers, status):
    forged = f"forged {port} {path} {len(headers)}\n".encode()
    body = request(0x0101, 0x0002) + b"\x03" + forged if path.startswith("/ipp") else forged
    head = (f"POST {path} HTTP/1.1\r\nHost: {DEVICE_ADDR}\r\n{headers}"
            f"Content-Length: {len(body)}\r\n\r\n")
    answer = raw(shared, head.encode() + body, port)
    assert answer.split(b"\r\n", 1)[0].decode() == "HTTP/1.1 " + status, answer[:300]
    # An IPP client's job after it prints alone.
    after = f"after {port} {path} {len(headers)}\n".encode()
    base = len(shared.printer.printed())
    assert ipp_status(raw(shared, ipp_post(request(0x0101, 0x0002) + b"\x03" + after)))[1] == 0
    wait_for(lambda: shared.printer.printed().endswith(after), 30, "the client's job printed")
    assert shared.printer.printed()[base:] == after


def test_get_on_631_gets_the_html_page_and_unknown_path_404(shared):
    answer = raw(shared, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:200]
    assert b"Content-Type: text/html" in answer
    assert f'URL=http://{DEVICE_ADDR}/'.encode() in answer
    answer = raw(shared, ipp_post(request(0x0101, 0x000B) + b"\x03", path="/nothing"))
    assert answer.startswith(b"HTTP/1.1 404 Not Found\r\n"), answer[:200]


def test_standard_ipp_1_1_suite_passes(shared):
    doc = shared.tmp / "doc.txt"
    doc.write_text("hello ipp\n")
    cmd = ["ipptool", "-t", "-f", str(doc), URI, "/usr/share/cups/ipptool/ipp-1.1.test"]
    proc = shared.net.peer_run(cmd, check=False, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr


SECURE = "{ NAME \"secure printer\" OPERATION Get-Printer-Attributes" + HEAD + """
  STATUS successful-ok
  EXPECT printer-uri-supported OF-TYPE uri WITH-VALUE "/^ipps:.*:631.ipp.lp1$$/"
  EXPECT printer-uri-supported OF-TYPE uri WITH-VALUE "/^ipp:.*.ipp.lp1$$/"
  EXPECT uri-security-supported OF-TYPE keyword WITH-VALUE tls
}
"""


@pytest.mark.parametrize("uri", [f"ipps://{DEVICE_ADDR}/ipp/lp1",
                                 f"ipps://{DEVICE_ADDR}:443/ipp/lp1"])
def test_ipps_prints_and_offers_the_secure_uri(shared, uri):
    """ipptool over TLS, on the IPP port and through the HTTPS server."""
    data = os.urandom(50000) + uri.encode()
    doc = shared.tmp / "secure.bin"
    doc.write_bytes(data)
    base = len(shared.printer.printed())
    rc, out = ipptool(shared, SECURE + PRINT, uri=uri, document=doc)
    assert rc == 0, out
    wait_for(lambda: len(shared.printer.printed()) >= base + len(data), 30, "job printed")
    assert shared.printer.printed()[base:] == data


SUB = """  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri mailto:ann@example.com
"""

SUBSCRIPTIONS = "{ NAME \"nine events keep seven\" OPERATION Create-Printer-Subscriptions" + HEAD + SUB + """
  ATTR keyword notify-events printer-state-changed,printer-stopped,job-state-changed,job-created,job-completed,job-stopped,printer-restarted,job-progress,printer-shutdown
  STATUS successful-ok-too-many-events
  EXPECT notify-subscription-id OF-TYPE integer
}
{ NAME "not mailto" OPERATION Create-Printer-Subscriptions""" + HEAD + """
  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri http://example.com/events
  STATUS client-error-uri-scheme-not-supported
}
{ NAME "mailto with a header part" OPERATION Create-Printer-Subscriptions""" + HEAD + """
  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri "mailto:ann@example.com?bcc=eve@example.org"
  STATUS client-error-uri-scheme-not-supported
}
{ NAME "validate makes none" OPERATION Validate-Job""" + HEAD + SUB + """
  STATUS successful-ok
  EXPECT !notify-subscription-id
}
{ NAME "printer subscription" OPERATION Create-Printer-Subscriptions""" + HEAD + SUB + """
  ATTR keyword notify-events printer-stopped,job-completed
  ATTR integer notify-lease-duration 600
  STATUS successful-ok
  EXPECT notify-subscription-id OF-TYPE integer
  EXPECT notify-lease-duration OF-TYPE integer WITH-VALUE 600
}
{ NAME "its attributes" OPERATION Get-Subscription-Attributes""" + HEAD + """
  ATTR integer notify-subscription-id $notify-subscription-id
  STATUS successful-ok
  EXPECT notify-recipient-uri OF-TYPE uri IN-GROUP subscription-attributes-tag WITH-VALUE "mailto:ann@example.com"
  EXPECT notify-events OF-TYPE keyword WITH-VALUE printer-stopped
  EXPECT notify-events WITH-VALUE job-completed
  EXPECT notify-printer-uri OF-TYPE uri WITH-VALUE "/ipp.lp1$$/"
  EXPECT notify-subscriber-user-name WITH-VALUE ipp-tester
  EXPECT notify-lease-expiration-time OF-TYPE integer
}
{ NAME "listed" OPERATION Get-Subscriptions""" + HEAD + """
  ATTR boolean my-subscriptions true
  STATUS successful-ok
  EXPECT notify-subscription-id OF-TYPE integer IN-GROUP subscription-attributes-tag
}
{ NAME "renewed" OPERATION Renew-Subscription""" + HEAD + """
  ATTR integer notify-subscription-id $notify-subscription-id
  ATTR integer notify-lease-duration 0
  STATUS successful-ok
}
{ NAME "no expiry after renewal" OPERATION Get-Subscription-Attributes""" + HEAD + """
  ATTR integer notify-subscription-id $notify-subscription-id
  STATUS successful-ok
  EXPECT notify-lease-expiration-time WITH-VALUE 0
}
{ NAME "cancelled" OPERATION Cancel-Subscription""" + HEAD + """
  ATTR integer notify-subscription-id $notify-subscription-id
  STATUS successful-ok
}
{ NAME "gone" OPERATION Get-Subscription-Attributes""" + HEAD + """
  ATTR integer notify-subscription-id $notify-subscription-id
  STATUS client-error-not-found
}
{ NAME "printer offers mailto" OPERATION Get-Printer-Attributes""" + HEAD + """
  STATUS successful-ok
  EXPECT operations-supported WITH-VALUE 0x001B
  EXPECT notify-schemes-supported WITH-VALUE mailto
  EXPECT notify-events-supported WITH-VALUE job-completed
  EXPECT notify-lease-duration-supported OF-TYPE rangeOfInteger
}
"""


@pytest.mark.parametrize("version", ["1.1", "2.0"])
def test_subscription_operations(shared, version):
    rc, out = ipptool(shared, SUBSCRIPTIONS, version=version)
    assert rc == 0, out


PRINT_SUBSCRIBED = "{ NAME \"print with a subscription\" OPERATION Print-Job" + HEAD + """
  ATTR name job-name "subscribed"
""" + SUB + """
  ATTR keyword notify-events job-completed
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  EXPECT notify-subscription-id OF-TYPE integer
  DISPLAY notify-subscription-id
}
"""

SUB_STATE = "{ NAME \"subscription\" OPERATION Get-Subscription-Attributes" + HEAD + """
  ATTR integer notify-subscription-id $subid
  STATUS client-error-not-found
}
"""


def test_job_subscription_of_print_job_ends_with_its_job(shared):
    """The notifier hears the job end through the job events and removes the subscription."""
    data = b"subscribed job\n" * 100
    doc = shared.tmp / "sub.txt"
    doc.write_bytes(data)
    base = len(shared.printer.printed())
    rc, out = ipptool(shared, PRINT_SUBSCRIBED, document=doc)
    assert rc == 0, out
    found = re.search(r"notify-subscription-id(?: \(integer\))? = (\d+)", out)
    assert found, out
    wait_for(lambda: len(shared.printer.printed()) >= base + len(data), 30, "job printed")
    wait_for(lambda: ipptool(shared, SUB_STATE, extra=("-d", f"subid={found.group(1)}"))[0] == 0,
             10, "subscription removed at the job's end")


def test_print_job_to_lp3_is_wrapped_in_postscript(shared):
    """lp3 turns text into PostScript by default: the job arrives in its page program and
    carries lp3's URIs."""
    doc = shared.tmp / "text.txt"
    doc.write_bytes(b"hello (lp3)\r\n")
    base = len(shared.printer.printed())
    test = PRINT.replace('"/ipp.lp1.job[0-9]+$$/"', '"/ipp.lp3.job[0-9]+$$/"')
    rc, out = ipptool(shared, test, uri=f"ipp://{DEVICE_ADDR}/ipp/lp3", document=doc)
    assert rc == 0, out
    head = b"%!PS\n/Courier findfont 11 scalefont setfont\n30 800 moveto\n("
    wait_for(lambda: shared.printer.printed()[base:].endswith(b"\x04"), 30, "lp3 job printed")
    printed = shared.printer.printed()[base:]
    assert printed == head + b"hello \\(lp3\\)) show\n30 787 moveto\n() show\nshowpage\n\x04"


def suite_blocks(operation):
    """The URI definitions and the tests of one operation from the standard IPP/1.1 suite."""
    text = open("/usr/share/cups/ipptool/ipp-1.1.test").read()
    defines = "".join(line + "\n" for line in text.splitlines() if line.startswith("DEFINE "))
    blocks = re.findall(r"^\{\n.*?^\}\n", text, re.S | re.M)
    chosen = [b for b in blocks if re.search(rf"^\s*OPERATION {operation}\s*$", b, re.M)]
    assert chosen, f"no {operation} tests in the suite"
    return defines + "".join(chosen)


# ipptool matches a URI with its port written out.
ADDR_RE = DEVICE_ADDR.replace(".", "[.]") + "(:631)?"
NEWEST_JOB = "{ NAME \"newest job\" OPERATION Get-Jobs" + HEAD + """
  ATTR keyword which-jobs completed
  ATTR integer limit 1
  ATTR keyword requested-attributes all
  STATUS successful-ok
  EXPECT job-uri OF-TYPE uri WITH-VALUE "/^ipp://""" + ADDR_RE + """/ipp/lp1/job[0-9]+$$/"
  EXPECT job-printer-uri OF-TYPE uri WITH-VALUE "/^ipp://""" + ADDR_RE + """/ipp/lp1$$/"
  DISPLAY job-uri
  DISPLAY time-at-creation
  DISPLAY time-at-processing
  DISPLAY time-at-completed
  DISPLAY job-printer-up-time
}
{ NAME "the job by its uri" OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri job-uri $job-uri
  STATUS successful-ok
  EXPECT job-state WITH-VALUE 9
}
"""


def displayed(out, name):
    found = re.search(rf"^\s*{name}(?: \(integer\))? = (-?\d+)\s*$", out, re.M)
    assert found, f"{name} not shown:\n{out}"
    return int(found.group(1))


def test_raw_job_has_the_uris_and_times_of_its_printer(shared):
    """A job that came by raw TCP is listed with the job and printer URIs of its printer (the
    suite's Get-Jobs tests hold while it prints), and its times count on the printer's up
    time."""
    data = b"raw job listed over ipp\n" * 50
    send(shared, b"a finished raw job\n")  # the suite also lists the finished jobs
    wait_for(lambda: shared.printer.printed().endswith(b"a finished raw job\n"), 30,
             "first job printed")
    base = len(shared.printer.printed())
    client = OpenClient(shared)
    try:
        client.write(data)
        wait_for(lambda: len(shared.printer.printed()) >= base + len(data), 30, "job printing")
        rc, out = ipptool(shared, suite_blocks("Get-Jobs"))
        assert rc == 0, out
    finally:
        client.finish()
    finished = "{ NAME \"newest job finished\" OPERATION Get-Jobs" + HEAD + """
  ATTR keyword which-jobs completed
  ATTR integer limit 1
  STATUS successful-ok
  EXPECT job-id
}
"""
    wait_for(lambda: ipptool(shared, finished)[0] == 0, 20, "raw job finished")
    rc, out = ipptool(shared, NEWEST_JOB)
    assert rc == 0, out
    times = [displayed(out, name) for name in ("time-at-creation", "time-at-processing",
                                                "time-at-completed", "job-printer-up-time")]
    assert 0 <= times[0] <= times[1] <= times[2] <= times[3], out


UNKNOWN_ONLY = """  ATTR keyword requested-attributes x-no-such-attribute,x-nor-this-one
  STATUS successful-ok
"""

REQUESTED_UNKNOWN = "{ NAME \"printer, unknown names only\" OPERATION Get-Printer-Attributes" + \
    HEAD + UNKNOWN_ONLY + """  EXPECT !printer-uri-supported
  EXPECT !printer-state
}
{ NAME "jobs, unknown names only" OPERATION Get-Jobs""" + HEAD + """  ATTR keyword which-jobs completed
""" + UNKNOWN_ONLY + """  EXPECT !job-uri
  EXPECT !job-id
}
{ NAME "jobs, one known name" OPERATION Get-Jobs""" + HEAD + """  ATTR keyword which-jobs completed
  ATTR keyword requested-attributes x-no-such-attribute,job-state
  STATUS successful-ok
  EXPECT job-state OF-TYPE enum
  EXPECT !job-uri
}
"""


def test_requested_attributes_naming_only_unknown_ones_return_none(shared):
    send(shared, b"a job to list\n")
    listed = "{ NAME \"a finished job\" OPERATION Get-Jobs" + HEAD + """  ATTR keyword which-jobs completed
  STATUS successful-ok
  EXPECT job-id
}
"""
    wait_for(lambda: ipptool(shared, listed)[0] == 0, 30, "a finished job listed")
    rc, out = ipptool(shared, REQUESTED_UNKNOWN)
    assert rc == 0, out


def test_upgrade_to_tls_answers_the_options_request(shared):
    """ipptool -E upgrades the plain connection to TLS with OPTIONS and waits for that
    request's answer over TLS before it sends its own."""
    doc = shared.tmp / "upgraded.txt"
    data = b"printed after an upgrade to tls\n"
    doc.write_bytes(data)
    base = len(shared.printer.printed())
    rc, out = ipptool(shared, PRINTER + PRINT, document=doc, extra=("-E", "-T", "20"))
    assert rc == 0, out
    wait_for(lambda: shared.printer.printed()[base:] == data, 30, "job printed")
