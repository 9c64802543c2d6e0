"""IEEE 1284.4 on the parallel port against devsim's HP printer whose device ID names the ECP
channels of the link: the ECP start-up (link channel, reset channel with its 0x00 byte, link
channel again, then Init), a 10 MB job byte-exact through the print channel, a paper-out alert
in the printer's alert table shown in the port status and gone once cleared, the echo channel
the printer opens and the transactions it starts, and the printer switched off during a job
with channels open. One daemon serves the module."""
import os
import threading

import pytest

from dot4_echo import (PrinterSide, connects, each_printer_command, echo_keeps_the_session,
                       transaction_the_printer_starts)
from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import JOB_COMPLETED, history, send, stop_and_read_jobs

PRINTER = "parport0"
HP_ID = "MFG:Hewlett-Packard;MDL:SimJet 1284.4;CMD:PCL,PJL;CLS:PRINTER;1284.4DL:4d,4e,1;"
INIT = "0000000801000020"  # sockets 0/0, length 8, credit 1, control 0; Init, revision 0x20
ECP_ADDRESS = 0x2010       # PPNEGOT: ECP address phase (the next byte names a channel)
PAPER_EMPTY = '<FONT COLOR="RED"> Paper empty </FONT><BR>'


def capture(rig):
    path = rig.root / "sim" / f"{PRINTER}.out"
    return path.read_bytes() if path.exists() else b""


def dot4(rig):
    return rig.sim.dot4_state(PRINTER)


def peer_get(rig, url, *extra):
    proc = rig.net.peer_run(["curl", "-s", "-m", "20", *extra, url], check=False)
    return proc.stdout


def info_page(rig):
    return peer_get(rig, f"http://{DEVICE_ADDR}/info/printer.html")


def session_up(rig):
    """The session serves in place of the parallel port: the page shows it as soon as the link
    is up, while the session still asks the printer for its sockets and its alerts, so its
    connect line (told once all that is done) is waited for too."""
    return (dot4(rig)["inits"] >= 1 and connects(rig) >= 1 and
            "connected, dot4" in info_page(rig))


def printer_side(rig):
    return PrinterSide(rig, PRINTER, lambda packet: rig.sim.parport_reverse(bytes.fromhex(packet)))


def status_page(rig):
    return peer_get(rig, f"http://{DEVICE_ADDR}/status/pport.html")


def status_file(rig):
    """The port status line the status poll reported (FTP virtual file "printerport")."""
    return peer_get(rig, f"ftp://{DEVICE_ADDR}/printerport", "--user", "root:")


def quiet_send(rig, data, result):
    try:
        send(rig, data)
        result["sent"] = True
    except Exception as e:  # the device may end a cut job's connection
        result["error"] = repr(e)


@pytest.fixture(scope="module")
def dot4_lpt_rig():
    rig = Rig(product="lpt1", devsim_args=["--parports", "1"])
    try:
        # The board of project 314 drives its parallel port's printer in ECP mode (`_ecp` on).
        params = rig.root / "proc" / "product_params"
        params.write_text(params.read_text().replace("hw_project=306", "hw_project=314"))
        rig.sim.parport_id("nibble", "text", HP_ID)
        # A reverse poll every 100 ms keeps the request log short.
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "pp1_1284_4": "on", "pp1_compat_poll": "100"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: session_up(rig), 60, "session connected")
        rig.expected_jobs = []  # per job printed, oldest first: is it recorded completed?
        rig.cut_jobs = 0  # jobs cut by the printer going off so far
        yield rig
    finally:
        rig.close()


def printer_back(rig):
    """The printer switched on and without alerts, its session serving: a session the printer
    took down by going off is waited for to end, then the fresh one to connect."""
    if not rig.sim.parport_state()["powered"]:
        rig.fast_forward(lambda: "connected, dot4" not in info_page(rig), timeout=60,
                         what="session torn down")
        connected = connects(rig)
        rig.sim.parport_power(True)
        wait_for(lambda: connects(rig) > connected and session_up(rig), 60,
                 "session reconnected")
    if dot4(rig)["alerts"]:
        rig.sim.dot4_alert_clear(PRINTER)
        wait_for(lambda: '<FONT COLOR="RED">' not in status_page(rig), 20, "alerts gone")


@pytest.fixture
def shared(dot4_lpt_rig, request):
    """The module's rig with the session serving (a daemon an earlier test stopped has been
    started again: its session comes up by itself); the printer is on and without alerts
    after the test."""
    request.node.ps_rigs = [dot4_lpt_rig]
    wait_for(lambda: session_up(dot4_lpt_rig), 60, "session connected")
    yield dot4_lpt_rig
    if dot4_lpt_rig.daemon.running():
        printer_back(dot4_lpt_rig)
    else:
        dot4_lpt_rig.sim.parport_power(True)
        dot4_lpt_rig.sim.dot4_alert_clear(PRINTER)


def test_ecp_start_up_then_init(shared):
    log = shared.sim.log(PRINTER)
    # The session switched the port to ECP and addressed the link channel, the reset channel
    # (one 0x00 byte resets the printer's side) and the link channel again; Init came after.
    addresses = [i for i, e in enumerate(log)
                 if e.get("req") == "PPNEGOT" and e.get("arg") == ECP_ADDRESS]
    resets = [i for i, e in enumerate(log) if e.get("op") == "dot4" and e.get("what") == "reset"]
    init = max(i for i, e in enumerate(log) if e.get("op") == "dot4" and e.get("hex") == INIT)
    reset = max(i for i in resets if i < init)
    assert len([i for i in addresses if i < reset]) >= 2
    assert [i for i in addresses if reset < i < init]
    state = shared.sim.parport_state()
    assert state["ecp_channel"] == 0x4D and state["mode"] == 0x10
    # Init is answered with result 0 and the same revision.
    assert "000000090100800020" in shared.sim.dot4_packets(PRINTER, "out")


def test_ten_megabyte_job_through_the_print_channel(shared):
    base = len(capture(shared))
    printed = dot4(shared)["printed"]
    data = os.urandom(10 << 20)
    send(shared, data)
    wait_for(lambda: len(capture(shared)) >= base + len(data), 120, "the whole job printed")
    assert capture(shared)[base:] == data
    shared.expected_jobs.append(True)
    # Every byte came through the printer's IEEE 1284.4 print channel.
    assert dot4(shared)["printed"] - printed == len(data)


def test_printer_opened_echo_channel_echoes_and_the_session_stays(shared):
    echo_keeps_the_session(printer_side(shared), session_up)


@each_printer_command
def test_transactions_the_printer_starts(shared, packet, reply, after):
    transaction_the_printer_starts(printer_side(shared), packet, reply, after, session_up, 60)


def test_paper_out_alert_shows_in_the_port_status_and_clears(shared):
    assert PAPER_EMPTY not in status_page(shared)
    # Paper out: an alert of the input group (8), code 13 (subunit empty).
    shared.sim.dot4_alert(PRINTER, 1, 8, 13)
    wait_for(lambda: PAPER_EMPTY in status_page(shared), 20, "paper empty on the status page")
    # The status poll of the main loop sees the session's word as well.
    wait_for(lambda: "Printer Port: Paper empty\n" in status_file(shared), 20,
             "paper empty reported")
    shared.sim.dot4_alert_clear(PRINTER, 1)
    wait_for(lambda: PAPER_EMPTY not in status_page(shared), 20, "paper empty gone")
    wait_for(lambda: "Printer Port: No error\n" in status_file(shared), 20, "no error reported")


def test_cover_open_and_toner_low_with_empty(shared):
    # Two alerts at once; toner low gives way to toner empty.
    shared.sim.dot4_alert(PRINTER, 1, 6, 3)      # cover open
    shared.sim.dot4_alert(PRINTER, 2, 11, 1104)  # toner low
    shared.sim.dot4_alert(PRINTER, 3, 11, 1101)  # toner empty
    page = wait_for(lambda: (lambda p: p if "Cover open" in p else None)(status_page(shared)),
                    20, "cover open on the status page")
    assert "Toner empty" in page and "Toner low" not in page
    shared.sim.dot4_alert_clear(PRINTER)
    wait_for(lambda: "Cover open" not in status_page(shared), 20, "alerts gone")


def cut_by_switching_off(rig):
    """A job cut by the printer switched off, then the next job once it is back; both are
    noted in the jobs the module expects (the cut one not completed)."""
    before = dot4(rig)["inits"]
    connected = connects(rig)
    base = len(capture(rig))
    result = {}
    # The printer stops taking data after a part of the job, so the job cannot have ended
    # whole before the printer goes off, however slowly this test runs.
    rig.sim.parport_busy(2000, after=rig.sim.parport_state()["printed"] + 200000)
    job = threading.Thread(target=quiet_send, args=(rig, os.urandom(8 << 20), result))
    job.start()
    wait_for(lambda: "PRINT" in dot4(rig)["channels"] and rig.sim.parport_state()["busy"],
             30, "print channel open, part of the job printed")
    rig.sim.parport_power(False)
    # The link probe gets no answer within its time-out on the board clock: the session ends,
    # its owners are woken and the job's connection ends rather than hanging.
    rig.fast_forward(lambda: not job.is_alive(), timeout=90,
                     what="the job's connection ended after the printer went off")
    rig.expected_jobs.append(False)
    rig.cut_jobs += 1
    wait_for(lambda: "connected, dot4" not in info_page(rig), 30, "session torn down")
    rig.sim.parport_power(True)
    wait_for(lambda: dot4(rig)["inits"] > before and session_up(rig) and
             connects(rig) > connected,
             60, "session reconnected")
    after = len(capture(rig))
    job_data = b"after the printer came back\n" * 2000
    send(rig, job_data)
    wait_for(lambda: len(capture(rig)) >= after + len(job_data), 30, "next job printed")
    assert capture(rig)[-len(job_data):] == job_data
    rig.expected_jobs.append(True)
    assert rig.daemon.running()


def test_printer_switched_off_mid_job_then_the_next_job_prints(shared):
    cut_by_switching_off(shared)


def test_job_table_records_the_cut_job_as_not_completed(shared):
    """Last: unless the module has cut a job by the printer going off already, one is cut so
    and the next one prints; then the daemon stops in order and its job table is read: the
    job cut is not completed, the others are."""
    if not shared.cut_jobs:
        cut_by_switching_off(shared)
    jobs = history(stop_and_read_jobs(shared, shared.daemon))
    completed = [j["state"] == JOB_COMPLETED for j in jobs]
    assert completed == shared.expected_jobs, jobs
