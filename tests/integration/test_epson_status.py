"""An Epson printer on USB (device ID with MFG:EPSON and BDC in its command set) played by
devsim's Epson responder: its own status on the printer status page and through snmpget, a
paper-out seen there and mailed, a printer that stops answering shown as an error rather than
its last "idle", a 1 MB job printed byte for byte, and the status records never printed. One
daemon serves the module."""
import re

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import send
from smtp_peer import usb_mail_rig
from snmp_tools import snmp

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:EPSON;CMD:ESCPL2,BDC;MDL:SC-P400 Series;CLS:PRINTER;"
READY, PAPER_EMPTY = 0x18, 0x38  # IEEE 1284 status bytes: selected (+ paper empty)
RCPT = "ops@example.com"
EPSON_STATUS = ".1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1"
EPSON_ID = ".1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1"
EPSON_MODEL = ".1.3.6.1.4.1.1248.1.2.2.1.1.1.2.1"
IDLE = b"ST:04;ER:00;"
PAPER_OUT = b"ST:00;ER:06;"
UNKNOWN = b"ST:00;ER:08;"


@pytest.fixture(scope="module")
def epson_rig():
    yield from usb_mail_rig({"http": "on", "access_control": "off", "dns_domain": "lab.example",
                             "nf_mail_addr1": RCPT, "nf_mail_pr1": "on", "nf1_mail_mask1": "2"},
                            [f"id {PRINTER_ID}", "epson on"])


@pytest.fixture
def shared(epson_rig, request):
    request.node.ps_rigs = [epson_rig]
    return epson_rig


def sim_state(rig):
    return rig.sim.command(f"{PRINTER} state")


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def printer_page(rig):
    out = rig.net.peer_run(["curl", "-s", "--max-time", "20", "-w", "\n%{http_code}",
                            f"http://{DEVICE_ADDR}/info/printer.html"]).stdout
    body, _, code = out.rpartition("\n")
    assert code == "200", (code, body[-300:])
    return body


def epson_row(rig):
    """The Epson status as the status page shows it, its row breaks taken out."""
    found = re.search(r"EnpcStatus:<TD>(.*?)\n(?!<TR><TD><TD>)", printer_page(rig), re.S)
    return found.group(1).replace("\n<TR><TD><TD>", "") if found else ""


def octets(rig, oid):
    """The bytes of an OCTET STRING value, or None when the agent has no such object."""
    out = snmp(rig, "snmpget", "-t", "8", oid, check=False).stdout.strip()
    value = out.split(" = ", 1)[1] if " = " in out else ""
    if value.startswith("Hex-STRING: "):
        return bytes.fromhex(value[12:].replace(" ", "").replace("\n", ""))
    if value.startswith("STRING: "):
        return value[8:].strip('"').encode()
    return None


def set_state(rig, state, port_status):
    rig.sim.command(f"{PRINTER} epson state {state}")
    rig.sim.command(f"{PRINTER} status {port_status:#x}")


def test_status_shows_on_the_printer_status_page(shared):
    wait_for(lambda: "ST:04;ER:00;" in epson_row(shared), 30, "Epson status on the page")
    row = epson_row(shared)
    # The BDC reply as it came: printable bytes as they are, the others in hexadecimal.
    assert row.startswith("@BDC ST2[0d][0a]"), row
    assert "ST:04;ER:00;IQ:40404040;RV:1;" in row
    assert sim_state(shared)["epson_bdc_requests"] >= 1
    assert sim_state(shared)["epson_stops"] >= 1  # remote mode left after each answer


def test_status_and_identity_through_snmp(shared):
    wait_for(lambda: octets(shared, EPSON_ID) is not None, 30, "Epson subtree answers")
    assert octets(shared, EPSON_ID) == PRINTER_ID.encode()
    assert octets(shared, EPSON_MODEL) == b"SC-P400 Series"
    status = octets(shared, EPSON_STATUS)
    assert status.startswith(b"@BDC ST2\r\n"), status
    length = status[10] | status[11] << 8
    assert len(status) == 12 + length
    assert IDLE in status


def test_paper_out_is_seen_and_mailed(shared):
    smtp = shared.smtp
    before = len(smtp.mails())
    set_state(shared, "paperout", PAPER_EMPTY)
    try:
        wait_for(lambda: PAPER_OUT in (octets(shared, EPSON_STATUS) or b""), 30,
                 "paper out in the Epson status")
        wait_for(lambda: "ST:00;ER:06;" in epson_row(shared), 30, "paper out on the page")
        mails = smtp.wait_mails(before + 1)[before:]
        assert any(re.fullmatch(r"SC-P400 Series, Printer Port( 1)?: Paper empty", m["Subject"])
                   for m in mails), [m["Subject"] for m in mails]
    finally:
        set_state(shared, "ready", READY)
    wait_for(lambda: IDLE in (octets(shared, EPSON_STATUS) or b""), 30, "idle again")


def test_a_printer_that_stops_answering_shows_an_error(shared):
    wait_for(lambda: "ST:04;" in epson_row(shared), 30, "idle status")
    shared.sim.command(f"{PRINTER} epson silent on")
    try:
        # Not its last answer ("idle") but the fixed one that says error.
        wait_for(lambda: UNKNOWN.decode() in epson_row(shared), 30, "error status")
        assert "ST:04;" not in epson_row(shared)
    finally:
        shared.sim.command(f"{PRINTER} epson silent off")
    wait_for(lambda: "ST:04;" in epson_row(shared), 30, "idle again")


def test_one_megabyte_job_prints_byte_for_byte(shared):
    job = bytes((i * 7 + (i >> 10)) & 0xFF for i in range(1 << 20))
    epson_row(shared)  # a status request just before the job
    before = len(capture(shared))
    send(shared, job)
    wait_for(lambda: len(capture(shared)) >= before + len(job), 60, "1 MB printed")
    assert capture(shared)[before:] == job
    # The status keeps being answered after the job.
    assert "ST:04;" in epson_row(shared)


def test_status_records_are_never_printed(shared):
    epson_row(shared)
    assert b"REMOTE1" not in capture(shared)
    assert b"@EJL REQUEST" not in capture(shared)
