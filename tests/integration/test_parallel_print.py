"""Raw TCP printing to a parallel printer played by devsim through ppdev: a 1 MiB job with every
byte value arrives byte-identical although the printer is busy for two seconds in the middle;
the printer information page shows the device ID (escaped) and the ppdev status and mode rows;
the reverse channel carries the printer's answer back to the client; a printer switched off
during a job shows as not selected and the job goes on when it is switched on again; a new
printer on the cable is identified anew; a port released after its printer went off shows the
lines last read without asking ppdev. One daemon serves the module."""
import json
import threading

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import OpenClient, send
from snmp_tools import value_of

BRINGUP_TIMEOUT = 30.0
PRINTER = "parport0"
DEFAULT_ID = "MFG:Acme;MDL:SimPrinter LPT;CMD:PCL,POSTSCRIPT;CLS:PRINTER;DES:Acme SimPrinter LPT;"
CONNECTED = "<TR><TD>Device state:<TD>connected\n"
READY_ROWS = ("<table><tr><td>PPRSTATUS<td>DF<td>(S----)"
              "<tr><td>PPGETMODE<td>100<td>(COMPAT)"
              "<tr><td>PPGETPHASE<td>1<td>(FWD_IDLE)"
              "<tr><td>compliant1284<td>yes</table>")


def capture(rig):
    path = rig.root / "sim" / f"{PRINTER}.out"
    return path.read_bytes() if path.exists() else b""


def request_log(rig):
    path = rig.root / "sim" / f"{PRINTER}.log"
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def id_reads(rig):
    """Device-ID negotiations (nibble mode with the device-ID flag) the daemon made so far."""
    return sum(1 for e in request_log(rig) if e.get("req") == "PPNEGOT" and e.get("arg") == 4)


def curl(rig, path):
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20", f"http://{DEVICE_ADDR}{path}"])
    return proc.stdout


def printer_page(rig):
    return curl(rig, "/info/printer.html")


def status_text(rig):
    """The printer port status line of the FTP virtual file "printerport"."""
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20", "--user", "root:",
                             f"ftp://{DEVICE_ADDR}/printerport"], check=False)
    return proc.stdout


ERROR_STATE = ".1.3.6.1.2.1.25.3.5.1.2.1"  # hrPrinterDetectedErrorState of the first printer


def default_printer(rig):
    """The default printer on the cable, switched on, ready and identified by the daemon: it is
    switched off and on again (and so identified anew) when the daemon knows another one."""
    rig.sim.parport_id("nibble", "text", DEFAULT_ID)
    rig.sim.parport_power(True)
    rig.sim.parport_lines(0xDF)
    page = wait_for(lambda: (lambda p: p if CONNECTED in p else None)(printer_page(rig)), 30,
                    "printer connected")
    if DEFAULT_ID.split(";")[1] not in page:
        reads = id_reads(rig)
        rig.sim.parport_power(False)
        wait_for(lambda: "disconnected" in printer_page(rig), 30, "printer gone")
        rig.sim.parport_power(True)
        wait_for(lambda: id_reads(rig) > reads and CONNECTED in printer_page(rig), 30,
                 "printer identified anew")
        assert DEFAULT_ID.split(";")[1] in printer_page(rig)
    # The status poll has read the lines of a ready printer.
    wait_for(lambda: "<td>PPRSTATUS<td>DF<td>" in printer_page(rig), 20, "ready lines read")


@pytest.fixture(scope="module")
def lpt_rig():
    rig = Rig(product="lpt1", devsim_args=["--parports", "1"])
    try:
        # A reverse poll every 100 ms keeps the request log short.
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "pp1_compat_poll": "100"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving(BRINGUP_TIMEOUT)
        wait_for(lambda: DEFAULT_ID.split(";")[0] in printer_page(rig), 30, "printer identified")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(lpt_rig, request):
    """The module's rig; the default printer is on, ready, not busy and identified after the
    test."""
    request.node.ps_rigs = [lpt_rig]
    yield lpt_rig
    default_printer(lpt_rig)


def test_page_shows_device_id_and_ppdev_rows(shared):
    default_printer(shared)
    page = printer_page(shared)
    # The device ID, a row break after each ';'.
    assert "MFG:Acme;\n<TR><TD><TD>MDL:SimPrinter LPT;\n<TR><TD><TD>CMD:PCL,POSTSCRIPT;" in page
    assert "<TR><TD>Device status:<TD>" + READY_ROWS + "\n" in page
    assert "<TR><TD>Device state:<TD>connected\n" in page


@pytest.mark.parametrize("lines, text, error_state", [
    (0xF0, "Paper empty,Miscellaneous error", ("Hex-STRING: 40 00", 'STRING: "@"')),
    (0xC8, "No select", ("Hex-STRING: 02 00",)),
    (0xDF, "No error", ("Hex-STRING: 00 00", 'STRING: ""')),
])
def test_status_lines_give_status_text_and_snmp_error(shared, lines, text, error_state):
    shared.sim.parport_lines(lines)
    wait_for(lambda: f"Printer Port: {text}\n" in status_text(shared), 20, f"status {text!r}")
    assert value_of(shared, ERROR_STATE) in error_state
    assert f"<td>PPRSTATUS<td>{lines:02X}<td>" in printer_page(shared)


def test_megabyte_job_with_busy_printer_arrives_identical(shared):
    rig = shared
    base = len(capture(rig))
    data = bytes(range(256)) * 4096  # 1 MiB, every byte value
    rig.sim.parport_busy(2000, after=base + 400000)
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 60, "the whole job printed")
    assert capture(rig)[base:] == data
    # The printer was busy in the middle of the job, and took the rest once ready again.
    events = [e for e in request_log(rig) if e.get("op") in ("busy", "ready")]
    assert [e["op"] for e in events[-2:]] == ["busy", "ready"]
    assert base + 400000 <= events[-2]["printed"] < base + len(data)
    assert events[-1]["printed"] < base + len(data)
    assert shared.daemon.running()


def test_reverse_channel_reaches_the_client(shared):
    rig = shared
    base = len(capture(rig))
    answer = {}
    job = threading.Thread(target=lambda: answer.update(
        back=send(rig, b"@PJL INFO STATUS\r\n", reply_len=12)))
    job.start()
    wait_for(lambda: len(capture(rig)) >= base + 18, 20, "request printed")
    rig.sim.parport_reverse(b"@PJL STATUS\n")
    job.join(30)
    assert answer.get("back") == b"@PJL STATUS\n"


def test_switched_off_printer_shows_and_job_resumes(shared):
    rig = shared
    base = len(capture(rig))
    first, second = b"A" * 100000, bytes(range(256)) * 800
    client = OpenClient(rig)
    client.write(first)
    wait_for(lambda: len(capture(rig)) >= base + len(first), 20, "first part printed")
    rig.sim.parport_power(False)
    client.write(second)
    # The port reports the printer as not selected, the page shows the lines of a dead cable.
    wait_for(lambda: "No select" in status_text(rig), 20, "status text shows no select")
    assert "<td>PPRSTATUS<td>7F<td>(S-B-P)" in printer_page(rig)
    assert value_of(rig, ERROR_STATE).startswith("Hex-STRING: 02 00")  # offline
    assert len(capture(rig)) < base + len(first) + len(second)
    rig.sim.parport_power(True)
    client.finish(30)
    wait_for(lambda: len(capture(rig)) >= base + len(first) + len(second), 20, "job resumed")
    assert capture(rig)[base:] == first + second
    wait_for(lambda: "No select" not in status_text(rig), 20, "status back to normal")


def test_new_printer_is_identified_and_its_id_escaped(shared):
    rig = shared
    reads = id_reads(rig)
    rig.sim.parport_id("nibble", "text", "MFG:Evil<b>Corp;MDL:X&Y <script>;CMD:PCL;")
    rig.sim.parport_power(False)
    wait_for(lambda: "disconnected" in printer_page(rig), 30, "printer gone")
    rig.sim.parport_power(True)
    wait_for(lambda: id_reads(rig) > reads and "Evil" in printer_page(rig), 30, "new printer")
    page = printer_page(rig)
    assert "MFG:Evil&lt;b&gt;Corp;\n<TR><TD><TD>MDL:X&amp;Y &lt;script&gt;;" in page
    assert "<script>" not in page


def test_released_port_shows_the_last_status_without_asking(shared):
    """Switched off, the printer is let go: the port is released and its status lines are not
    asked (ppdev answers only its claimer); the page shows the lines last read."""
    rig = shared
    errors_before = len(rig.daemon.stderr())
    rig.sim.parport_power(False)
    wait_for(lambda: "disconnected" in printer_page(rig), 30, "printer gone")
    for _ in range(3):
        wait_for(lambda: not rig.sim.parport_state()["claimed"], 10, "port released")
        assert "<td>PPRSTATUS<td>7F<td>(S-B-P)" in printer_page(rig)
    assert "PPRSTATUS" not in rig.daemon.stderr()[errors_before:]
