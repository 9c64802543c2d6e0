"""The PJL status session on a USB printer played by devsim's PJL responder: the exact start-up
request, unsolicited device status shown on the status page and in the Host Resources and
Printer MIB rows, the pages of a job reported at its end in IPP's job-media-sheets-completed,
the printer's panel text escaped on the printer status page, the asset number checked before it
goes to the printer, and printers that answer garbage, endless lines or nothing: the job still
prints and the daemon keeps serving. One daemon serves the module."""
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from pjl_printer import READY_STATUS, START_UP, reply
from raw_print import restart, send
from snmp_tools import ENV, FIXED_ADDRESS, PRINTER, READY, snmp, value_of, walk, write_params

PRINTER_ID = "MFG:ORBA;MDL:SimPrinter 100;CMD:PCL,PJL;CLS:PRINTER;"
CONFIG = (b"@PJL INFO CONFIG\r\nIN TRAYS [2 TABLE]\r\n\tNAME\tSIZE\r\n\t1\t<u>A4</u>\r\n"
          b"DISPLAY LINES=2\r\nDISPLAY CHARACTER SIZE=24\r\nMEMORY=8388608\r\n"
          b"SERIAL NUMBER=\"SN <4711>\"\r\nCONTROLLER FIRMWARE VERSION=FW <i>2.1</i>\r\n"
          b"USTATUS [2 ENUMERATED]\r\n\tDEVICE\r\n\tJOB\r\n\f")
# The rest of what the printer tells about itself, each with markup of its own.
ANSWERS = {
    "INFO MCONFIG": b"BLACK TONER LEVEL=37\r\nWASTE TONER LEVEL=NOTFULL\r\nENGINE VERSION=EV<7>\r\n",
    "INFO MINTRAYSTATUS": b"IN TRAY STATUS [2 TABLE]\r\n\tT\tSTATE\r\n\t1\tT1\tA4\tPLAIN\tOK\r\n",
    "INFO VARIABLES": b"MEDIATYPE=PLAIN [2 ENUMERATED]\r\n\tPLAIN\r\n\tBOND&CO\r\n",
    "INFO MVARIABLES": b"MPLAINWEIGHT=NORMAL\r\nMBOND&COWEIGHT=<HEAVY>\r\n",
    "DINQUIRE MASSETNUM": b"AS<1>\r\n",
    "INQUIRE MTONERCAPACITY": b"1500\r\n",
}
IPP_URI = f"ipp://{DEVICE_ADDR}/ipp/lp1"
ASSET = ".1.3.6.1.4.1.9683.43.5.1.1.29.1"  # mrvAssetNumber of the first printer
PRINTER_ASSET = "AS<1>"  # the asset number the printer answers
PRINTER_PAGES = 1  # the pages the responder reports at the end of a job, as devsim starts

HEAD = """
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name pjl-tester
"""
PRINT = "{ NAME \"print\" OPERATION Print-Job" + HEAD + """
  ATTR name job-name "pjl-pages"
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  DISPLAY job-id
}
"""
SHEETS = "{ NAME \"sheets\" OPERATION Get-Job-Attributes" + HEAD + """
  ATTR integer job-id $jobid
  ATTR keyword requested-attributes job-media-sheets-completed,job-state
  STATUS successful-ok
  EXPECT job-media-sheets-completed OF-TYPE integer WITH-VALUE $sheets
}
"""


@pytest.fixture(scope="module")
def rig():
    r = Rig("usb304", ["--usb-printers", "1"])
    try:
        sim = r.sim
        sim.command(f"{PRINTER} id {PRINTER_ID}")
        sim.command(f"{PRINTER} status {READY:#x}")
        sim.pjl_on(PRINTER)
        sim.pjl_reply(PRINTER, "INFO CONFIG", CONFIG)
        sim.pjl_reply(PRINTER, "INFO STATUS", reply("INFO STATUS", READY_STATUS.encode()))
        sim.pjl_reply(PRINTER, "INFO PAGECOUNT", reply("INFO PAGECOUNT", b"PAGECOUNT=1000\r\n"))
        for request, body in ANSWERS.items():
            sim.pjl_reply(PRINTER, request, reply(request, body))
        r.net.set_peer_addr()
        write_params(r, {**FIXED_ADDRESS, "pp1_pjl": "on", "http": "on",
                         "access_control": "off"})
        r.daemon = restart(r)
        yield r
    finally:
        r.close()


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def pjl_state(rig):
    return rig.sim.pjl_state(PRINTER)


def device_status_on(rig):
    wait_for(lambda: "DEVICE" in pjl_state(rig)["pjl_ustatus"], 30, "USTATUS DEVICE switched on")


def curl(rig, path):
    out = rig.net.peer_run(["curl", "-s", "--max-time", "20", "-w", "\n%{http_code}",
                            f"http://{DEVICE_ADDR}{path}"]).stdout
    body, _, code = out.rpartition("\n")
    assert code == "200", (path, code, body[-300:])
    return body


def status_cell(rig):
    """The printer port's status cell of the printer port status page."""
    body = curl(rig, "/status/pport_en.html")
    found = re.search(r"Printer port.*?<TD VALIGN=TOP>(.*?)<TR[ >]", body, re.S)
    assert found, body[-2000:]
    return found.group(1)


def ready(rig):
    rig.sim.pjl_status(PRINTER, READY_STATUS)
    wait_for(lambda: status_cell(rig).strip() == "OK", 20, "printer ready again")


@pytest.fixture
def asset_number_back(shared):
    """The printer's own asset number is set again after a test that sets another."""
    yield
    snmp(shared, "snmpset", ASSET, "s", PRINTER_ASSET)
    assert value_of(shared, ASSET) == f'STRING: "{PRINTER_ASSET}"'


def ipptool(rig, tests, *defines, document=None):
    path = rig.root / "tmp" / "pjl.test"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(tests)
    cmd = ["ipptool", "-t"]
    for d in defines:
        cmd += ["-d", d]
    if document:
        cmd += ["-f", str(document)]
    proc = rig.net.peer_run(cmd + [IPP_URI, str(path)], check=False, timeout=60)
    return proc.returncode, proc.stdout + proc.stderr


def test_start_up_request_is_sent_exactly(shared):
    wait_for(lambda: len(capture(shared)) >= len(START_UP), 30, "PJL start-up request")
    assert len(START_UP) == 143
    assert capture(shared).startswith(START_UP)
    # Then, with DEVICE in the configuration, the unsolicited status goes on.
    device_status_on(shared)
    assert {"DEVICE", "PAGE", "JOB"} <= set(pjl_state(shared)["pjl_ustatus"])
    seen = pjl_state(shared)["pjl_seen"]
    assert seen[:6] == ["INFO CONFIG", "INFO STATUS", "INFO PAGECOUNT", "INFO MINTRAYSTATUS",
                        "INFO VARIABLES", "INFO MVARIABLES"]
    assert "DINQUIRE MASSETNUM" in seen and "INQUIRE MTONERCAPACITY" in seen


def test_unsolicited_status_shows_on_the_page_and_in_the_mib(shared):
    device_status_on(shared)
    ready(shared)
    shared.sim.pjl_status(PRINTER, "CODE=40021\r\nDISPLAY=\"Close cover\"\r\nONLINE=FALSE\r\n")
    try:
        wait_for(lambda: "Cover open" in status_cell(shared), 20, "cover open on the status page")
        cell = status_cell(shared)
        assert " Offline<BR>" in cell
        assert '<FONT COLOR="RED"> Cover open </FONT><BR>' in cell
        assert '<FONT COLOR="RED"> Service call </FONT><BR>' in cell
        # hrPrinterDetectedErrorState: doorOpen, offline and serviceRequested.
        state = value_of(shared, ".1.3.6.1.2.1.25.3.5.1.2.1")
        assert state.startswith("Hex-STRING: 0B"), state
        alerts = " ".join(walk(shared, ".1.3.6.1.2.1.43.18.1.1").values())
        assert "Cover open" in alerts and "Service requested" in alerts
    finally:
        ready(shared)
    assert value_of(shared, ".1.3.6.1.2.1.25.3.5.1.2.1").startswith("Hex-STRING: 00")


@pytest.fixture
def three_pages_a_job(shared):
    """The printer reports three pages at the end of each job during the test."""
    shared.sim.pjl_pages(PRINTER, 3)
    yield
    shared.sim.pjl_pages(PRINTER, PRINTER_PAGES)


def test_pages_at_the_end_of_a_job_reach_ipp(shared, three_pages_a_job):
    device_status_on(shared)
    ready(shared)
    document = shared.root / "tmp" / "pjl-job.txt"
    document.parent.mkdir(parents=True, exist_ok=True)
    document.write_bytes(b"three pages of text\f\f\f")
    ended = pjl_state(shared)["pjl_jobs_ended"]
    rc, out = ipptool(shared, PRINT, document=document)
    assert rc == 0, out
    job_id = re.search(r"job-id(?: \(integer\))? = (\d+)", out).group(1)
    wait_for(lambda: pjl_state(shared)["pjl_jobs_ended"] > ended, 30, "job ended at the printer")
    assert f'NAME="JoBiD: {job_id}"'.encode() in capture(shared)
    wait_for(lambda: ipptool(shared, SHEETS, f"jobid={job_id}", "sheets=3")[0] == 0, 20,
             "job-media-sheets-completed 3")
    rc, out = ipptool(shared, SHEETS, f"jobid={job_id}", "sheets=3")
    assert rc == 0, out
    # The printer's page counter grew by the job's pages.
    assert value_of(shared, ".1.3.6.1.2.1.43.10.2.1.4.1.1") == "Counter32: 1003"


def test_panel_text_with_markup_is_escaped(shared):
    device_status_on(shared)
    shared.sim.pjl_status(PRINTER, "CODE=10001\r\nDISPLAY=\"<script>x</script>&Co\"\r\n"
                                   "ONLINE=TRUE\r\n")

    def page():
        return curl(shared, "/info/printer.html")
    try:
        wait_for(lambda: "&lt;script&gt;" in page(), 20, "panel text on the printer page")
        body = page()
        assert "&lt;script&gt;x&lt;/script&gt;&amp;Co" in body
        assert "<script>x" not in body
        assert "SN&lt;4711&gt;" in body  # serial number without blanks and quotes, escaped
        assert "FW &lt;i&gt;2.1&lt;/i&gt;" in body
        assert "<i>2.1" not in body
        assert "PJL page counter:<TD>100" in body
    finally:
        ready(shared)


def test_trays_toner_and_media_on_the_printer_port_page(shared):
    device_status_on(shared)
    wait_for(lambda: "Media Types" in curl(shared, "/status/pport_en.html"), 20, "PJL rows")
    body = curl(shared, "/status/pport_en.html")
    assert "<TD> &lt;u&gt;A4&lt;/u&gt;" in body  # in-tray table, escaped
    assert "<u>A4" not in body
    assert "37 %" in body and "Not full" in body
    assert " EV&lt;7&gt; " in body and " AS&lt;1&gt; " in body
    assert "PLAIN [NORMAL] BOND&amp;CO [&lt;HEAVY&gt;] " in body
    assert "<TD> T1<TD> A4<TD> PLAIN<TD> OK" in body  # tray status, asked again
    assert value_of(shared, ASSET) == 'STRING: "AS<1>"'
    # The media types through get-next: port 1, row 1 is the second type of the enumeration.
    out = snmp(shared, "snmpgetnext", ".1.3.6.1.4.1.9683.43.21.1.1.2").stdout.strip()
    assert out == '.1.3.6.1.4.1.9683.43.21.1.1.2.1.1 = STRING: "BOND&CO"', out


@pytest.mark.parametrize("oid,expected", [
    (".1.3.6.1.2.1.25.2.3.1.5.1", "INTEGER: 8388608"),  # hrStorageSize.1: MEMORY
    (".1.3.6.1.2.1.43.5.1.1.11.1", "INTEGER: 2"),  # console lines
    (".1.3.6.1.2.1.43.5.1.1.12.1", "INTEGER: 24"),  # console characters
    (".1.3.6.1.2.1.43.8.2.1.13.1.1", 'STRING: "Bulk feeder"'),  # prtInputName of tray 0
    (".1.3.6.1.4.1.9683.43.5.1.1.11.1", "INTEGER: 8192"),  # mrvMemory in KB
    (".1.3.6.1.4.1.9683.43.5.1.1.28.1", 'STRING: "SN<4711>"'),  # mrvSerial
    (".1.3.6.1.4.1.9683.43.5.4.1.5.1.1", 'STRING: "EV<7>"'),  # mrvFirmware: engine text
    (".1.3.6.1.4.1.9683.43.5.4.1.5.1.2", 'STRING: "FW <i>2.1</i>"'),  # mrvEngiWare
])
def test_snmp_rows_read_the_session(shared, oid, expected):
    device_status_on(shared)
    wait_for(lambda: value_of(shared, oid) == expected, 20, f"{oid} = {expected}")


@pytest.mark.parametrize("value,status", [
    ("INV-0042", "noError"),
    ('AB"\r\n@PJL RESET', "badValue"),
    ("caf\u00e9", "badValue"),
])
def test_asset_number_goes_to_the_printer_only_when_safe(shared, value, status,
                                                        asset_number_back):
    device_status_on(shared)
    before = capture(shared)
    proc = snmp(shared, "snmpset", ASSET, "s", value, check=False)
    if status == "noError":
        assert proc.returncode == 0, proc.stderr
        wait_for(lambda: b'@PJL DEFAULT MASSETNUM="INV-0042"\r\n' in capture(shared), 20,
                 "asset number sent")
        assert value_of(shared, ASSET) == 'STRING: "INV-0042"'
    else:
        assert "badValue" in proc.stdout + proc.stderr, proc.stdout + proc.stderr
        assert b"RESET" not in capture(shared)[len(before):]


@pytest.mark.parametrize("name,answer", [
    ("garbage", bytes(range(256)) * 4),
    ("endless line", b"@PJL INFO STATUS\r\nCODE=" + b"7" * 30000),
    ("nothing", None),
])
def test_a_broken_printer_still_prints(shared, name, answer):
    device_status_on(shared)
    ready(shared)
    shared.sim.pjl_forget(PRINTER, "ECHO")
    job = f"job past a printer that answers {name}\r\n".encode() * 50
    if answer is not None:
        shared.sim.pjl_send(PRINTER, answer)
    else:
        shared.sim.pjl_on(PRINTER, False)
    try:
        before = len(capture(shared))
        send(shared, job)
        wait_for(lambda: job in capture(shared)[before:], 30, "job printed")
        assert value_of(shared, ".1.3.6.1.2.1.1.5.0").startswith("STRING:")
        assert "Printer port" in curl(shared, "/status/pport_en.html")
    finally:
        shared.sim.pjl_on(PRINTER, True)
        shared.sim.pjl_send(PRINTER, b"\f")
    ready(shared)


def test_a_printer_that_stops_taking_data_holds_nothing(shared, asset_number_back):
    device_status_on(shared)
    ready(shared)
    shared.sim.command(f"{PRINTER} hold 0")
    try:
        # The asset number goes to the printer, which takes nothing: the agent answers all
        # the same once the send's time limit has passed, and the web server serves meanwhile.
        setter = shared.net.peer_popen(
            ["snmpset", "-v1", "-c", "vostek", "-On", "-t", "15", "-r", "0", DEVICE_ADDR,
             ASSET, "s", "HELD-1"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=ENV)
        # The page is asked for while the printer sits on the asset number's send.
        wait_for(lambda: shared.sim.command(f"{PRINTER} state")["queued"] > 0, 20,
                 "asset number send in progress")
        assert "Printer port" in curl(shared, "/status/pport_en.html")
        out, _ = setter.communicate(timeout=30)
        assert setter.returncode == 0, out
    finally:
        shared.sim.command(f"{PRINTER} hold off")
    job = b"printed once the printer takes data again\r\n" * 20
    before = len(capture(shared))
    send(shared, job)
    wait_for(lambda: job in capture(shared)[before:], 30, "job printed after the hold")
    assert b'MASSETNUM="HELD-1"' in capture(shared)
