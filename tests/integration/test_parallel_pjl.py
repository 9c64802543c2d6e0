"""The PJL status session on a parallel printer played by devsim's PJL responder behind ppdev:
the exact start-up request reaches the printer, its unsolicited device status comes back over
the reverse channel onto the status page, and a job still prints byte for byte. A ZELO printer
on the parallel port gets only the short start-up, without unsolicited device status."""
import re

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from pjl_printer import READY_STATUS, START_UP, UEL, reply
from raw_print import send

PRINTER = "parport0"
PJL_ID = "MFG:Acme;MDL:SimPrinter LPT;CMD:PCL,PJL;CLS:PRINTER;"
CONFIG = (b"@PJL INFO CONFIG\r\nDISPLAY LINES=2\r\nMEMORY=8388608\r\n"
          b"USTATUS [2 ENUMERATED]\r\n\tDEVICE\r\n\tJOB\r\n\f")
ZELO_ID = "MFG:HALVERN;MDL:ZL 410;CMD:ZELO,PJL;CLS:PRINTER;"
SHORT_START_UP = UEL + b"@PJL INFO CONFIG\r\n" + UEL
# Once the configuration lists DEVICE: page and job status on, but not device status.
SHORT_FOLLOW_UP = (UEL + b"@PJL USTATUS PAGE = ON\r\n@PJL USTATUS JOB = ON\r\n"
                   b"@PJL INFO MCONFIG\r\n@PJL DINQUIRE MASSETNUM\r\n"
                   b"@PJL INQUIRE MTONERCAPACITY\r\n" + UEL)


def capture(rig):
    path = rig.root / "sim" / f"{PRINTER}.out"
    return path.read_bytes() if path.exists() else b""


@pytest.fixture
def zelo_rig(request):
    """A ZELO printer on the parallel port of the board of project 314, IEEE 1284.4 on: it gets
    no session there, and its daemon is ended before the module's shared one starts."""
    r = Rig(product="lpt1", devsim_args=["--parports", "1"])
    request.node.ps_rigs = [r]
    try:
        params = r.root / "proc" / "product_params"
        params.write_text(params.read_text().replace("hw_project=306", "hw_project=314"))
        for mode in ("nibble", "byte"):
            r.sim.parport_id(mode, "text", ZELO_ID)
        r.sim.pjl_on(PRINTER)
        r.sim.pjl_reply(PRINTER, "INFO CONFIG", CONFIG)
        write_params(r, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                         "ip_bootp": "off", "pp1_pjl": "on", "pp1_1284_4": "on",
                         "pp1_compat_poll": "100"})
        r.net.set_peer_addr()
        r.daemon = r.start_daemon()
        yield r
    finally:
        r.close()


def test_zelo_printer_gets_the_short_start_up(zelo_rig):
    wait_for(lambda: "INQUIRE MTONERCAPACITY" in zelo_rig.sim.pjl_state(PRINTER)["pjl_seen"], 30,
             "the requests that follow the configuration")
    assert capture(zelo_rig) == SHORT_START_UP + SHORT_FOLLOW_UP
    assert sorted(zelo_rig.sim.pjl_state(PRINTER)["pjl_ustatus"]) == ["JOB", "PAGE"]


@pytest.fixture(scope="module")
def rig():
    r = Rig(product="lpt1", devsim_args=["--parports", "1"])
    try:
        for mode in ("nibble", "byte"):
            r.sim.parport_id(mode, "text", PJL_ID)
        r.sim.pjl_on(PRINTER)
        r.sim.pjl_reply(PRINTER, "INFO CONFIG", CONFIG)
        r.sim.pjl_reply(PRINTER, "INFO STATUS", reply("INFO STATUS", READY_STATUS.encode()))
        write_params(r, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                         "ip_bootp": "off", "pp1_pjl": "on", "pp1_compat_poll": "100"})
        r.net.set_peer_addr()
        r.daemon = r.start_daemon()
        r.wait_serving()
        yield r
    finally:
        r.close()


@pytest.fixture
def shared(rig, request):
    request.node.ps_rigs = [rig]
    return rig


def status_cell(rig):
    body = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/status/pport_en.html"]).stdout
    found = re.search(r"Printer port.*?<TD VALIGN=TOP>(.*?)<TR[ >]", body, re.S)
    return found.group(1) if found else ""


def test_start_up_request_reaches_the_parallel_printer(shared):
    wait_for(lambda: len(capture(shared)) >= len(START_UP), 30, "PJL start-up request")
    assert capture(shared).startswith(START_UP)
    wait_for(lambda: "DEVICE" in shared.sim.pjl_state(PRINTER)["pjl_ustatus"], 30,
             "USTATUS DEVICE switched on over the reverse channel")


def test_device_status_comes_back_over_the_reverse_channel(shared):
    wait_for(lambda: "DEVICE" in shared.sim.pjl_state(PRINTER)["pjl_ustatus"], 30,
             "USTATUS DEVICE switched on")
    shared.sim.pjl_status(PRINTER, "CODE=40021\r\nDISPLAY=\"Close cover\"\r\nONLINE=FALSE\r\n")
    wait_for(lambda: "Cover open" in status_cell(shared), 20, "cover open on the status page")
    shared.sim.pjl_status(PRINTER, READY_STATUS)
    wait_for(lambda: status_cell(shared).strip() == "OK", 20, "printer ready again")


def test_a_job_prints_whole_beside_the_session(shared):
    wait_for(lambda: len(capture(shared)) >= len(START_UP), 30, "PJL start-up request")
    job = bytes(range(256)) * 256
    before = len(capture(shared))
    send(shared, job)
    wait_for(lambda: job in capture(shared)[before:], 60, "job at the printer")
