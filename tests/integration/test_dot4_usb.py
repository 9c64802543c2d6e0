"""IEEE 1284.4 over USB against devsim's HP printer speaking the transport: the start-up
requests and the Init packet, a 10 MB job through the print channel, a Printer MIB object
answered by the printer through the management channel, the session on the info page, the
echo channel the printer opens and the transactions it starts, a printer that withholds
credit, a printer that stalls past the transactions' waits (with a request of its management
channel at it: a waiting IPP job's status query, an SNMP request), and an unplug during a job.
One daemon serves the module."""
import os
import subprocess
import threading

import pytest

from dot4_echo import (connects, each_printer_command, echo_keeps_the_session,
                       transaction_the_printer_starts)
from dot4_hp import HP_ID, INIT, inits, printer_side, start_with_hp_printer
from harness import DEVICE_ADDR, wait_for
from ipp_client import PRINT, URI
from raw_print import CONNECT, JOB_COMPLETED, OPEN_CLIENT, history, job_rows, stop_and_read_jobs
from snmp_tools import ENV, snmp
from usb_rig import PRINTER, PRODUCT, capture, request_log, send, sim

HP_VENDOR_COMMANDS = [0x0758, 0x0A1D, 0x0759, 0x0817, 0x05CE, 0x05CD]
HP_VENDOR = "0x03F0 0x0A17"
# The printer on the port: (vendor and product, device ID, IEEE 1284.4 "on" or "off").
HP_PRINTER = (HP_VENDOR, HP_ID, "on")
ZELO_ID = "MFG:HALVERN;MDL:SimZelo 1284.4;CMD:ZPL,ZELO;CLS:PRINTER;"


def dot4_packets(rig, direction):
    return rig.sim.dot4_packets(PRINTER, direction)


def session_up(rig):
    """Init done and the port daemon has put the session in place of the USB port."""
    return inits(rig) >= 1 and "connected, dot4" in info_page(rig)


def info_page(rig):
    proc = rig.net.peer_run(["curl", "-s", "-m", "5", f"http://{DEVICE_ADDR}/info/printer.html"],
                            check=False)
    return proc.stdout


def plug_in(rig, vendor, device_id, dot4):
    """The printer unplugged, made another one (vendor and product, device ID, IEEE 1284.4 on
    or off) and plugged in again."""
    rig.port_printer = (vendor, device_id, dot4)
    sim(rig, "unplug")
    sim(rig, f"dot4 {dot4}")
    sim(rig, f"vendor {vendor}")
    sim(rig, f"id {device_id}")
    sim(rig, "replug")


def hp_session(rig):
    """The HP printer speaking IEEE 1284.4 plugged in with its session up: plugged in anew when
    a test before left another printer on the port, or none."""
    if rig.port_printer == HP_PRINTER and sim(rig, "state")["plugged"]:
        # A session on its way (the daemon started again, a fresh connect) comes up by itself.
        rig.fast_forward(lambda: session_up(rig), timeout=40, what="HP session")
        return
    before = connects(rig)
    plug_in(rig, *HP_PRINTER)
    rig.fast_forward(lambda: connects(rig) > before and session_up(rig), timeout=40,
                     what="HP session")


@pytest.fixture(scope="module")
def dot4_rig():
    rig = start_with_hp_printer(PRODUCT, HP_VENDOR)
    try:
        rig.port_printer = HP_PRINTER
        wait_for(lambda: session_up(rig), 30, "session connected")
        rig.expected_jobs = []  # per job printed, oldest first: is it recorded completed?
        rig.cut_jobs = 0  # jobs cut by an unplug and recorded so far
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(dot4_rig, request):
    """The module's rig with the HP printer's session up, before the test and after it (unless
    the test stopped the daemon: it is started again before the next one)."""
    request.node.ps_rigs = [dot4_rig]
    hp_session(dot4_rig)
    yield dot4_rig
    dot4_rig.sim.dot4_withhold(PRINTER, False)
    sim(dot4_rig, "rate 0")
    if dot4_rig.daemon.running():
        hp_session(dot4_rig)


def test_start_up_requests_and_init_packet(shared):
    log = request_log(shared)
    steps = [e for e in log if e.get("req") in ("USBDEVFS_RESET", "USBDEVFS_SETINTERFACE",
                                                "VENDOR_COMMAND")
             or (e.get("op") == "dot4" and e.get("dir") == "in")]
    # The HP set-up: reset, the IEEE 1284.4 alternate setting, the six vendor commands, then
    # the transport starts with Init.
    reset = next(i for i, e in enumerate(steps) if e.get("req") == "USBDEVFS_RESET")
    alt = next(i for i, e in enumerate(steps) if e.get("req") == "USBDEVFS_SETINTERFACE"
               and e["alt"] == 1 and i > reset)
    vendor = [e for e in steps[alt:] if e.get("req") == "VENDOR_COMMAND"][:6]
    assert [e["value"] for e in vendor] == HP_VENDOR_COMMANDS
    assert all((e["request_type"], e["request"], e["length"]) == (0x40, 4, 0) for e in vendor)
    first_packet = next(e for e in steps if e.get("op") == "dot4")
    assert steps.index(first_packet) > steps.index(vendor[-1])
    assert first_packet["hex"] == INIT
    # Init is answered (result 0, revision 0x20); an HP printer's services are then looked
    # up by name, socket by socket, starting at socket 1.
    assert dot4_packets(shared, "out")[0] == "000000090100800020"
    assert dot4_packets(shared, "in")[1] == "0000000801000a01"


def test_ten_megabyte_job_through_the_print_channel(shared):
    base = len(capture(shared))
    data = os.urandom(10 << 20)
    send(shared, data)
    wait_for(lambda: len(capture(shared)) >= base + len(data), 40, "the whole job printed")
    assert capture(shared)[base:] == data
    shared.expected_jobs.append(True)
    # The print channel was opened for the job and closed after it.
    opened = [p for p in dot4_packets(shared, "in") if p[12:14] == "01" and p[16:18] == "02"]
    assert opened
    wait_for(lambda: "PRINT" not in sim(shared, "state")["dot4_channels"], 10,
             "print channel closed")


def test_printer_mib_object_answered_through_the_management_channel(shared):
    proc = snmp(shared, "snmpget", ".1.3.6.1.2.1.43.5.1.1.16.1")
    assert proc.stdout.strip() == '.1.3.6.1.2.1.43.5.1.1.16.1 = STRING: "SimJet 1284.4"'
    proc = snmp(shared, "snmpget", ".1.3.6.1.2.1.43.10.2.1.4.1.1")
    assert proc.stdout.strip().endswith("= Counter32: 4242") or "4242" in proc.stdout


def test_info_page_shows_the_session(shared):
    page = info_page(shared)
    assert "connected, dot4" in page


def test_printer_opened_echo_channel_echoes_and_the_session_stays(shared):
    echo_keeps_the_session(printer_side(shared), session_up)


@each_printer_command
def test_transactions_the_printer_starts(shared, packet, reply, after):
    transaction_the_printer_starts(printer_side(shared), packet, reply, after, session_up, 40)


def test_withheld_credit_ends_the_session_and_a_fresh_init_follows(shared):
    before = inits(shared)
    base = len(capture(shared))
    shared.sim.dot4_withhold(PRINTER, True)
    data = os.urandom(1 << 20)
    job = threading.Thread(target=send, args=(shared, data))
    job.start()
    # The link probe gets no answer within the transaction time-out: the session ends and
    # the port daemon connects again with a fresh Init.
    shared.fast_forward(lambda: inits(shared) > before, timeout=40, what="a fresh Init")
    shared.sim.dot4_withhold(PRINTER, False)
    job.join(60)
    printed = capture(shared)[base:]
    # Never silently short: whatever arrived is a prefix of the job, and the job is not
    # recorded as completed unless all of it arrived.
    assert data.startswith(printed)
    wait_for(lambda: session_up(shared),
             30, "session back")
    next_job_after_a_cut(shared, base, data, b"after withholding\n" * 100)


def next_job_after_a_cut(rig, base, cut, job):
    """Notes whether the cut job reached the printer whole after all (the fresh session may
    carry it on), then prints the next job byte-exact; both go into the jobs expected."""
    after = len(capture(rig))
    rig.expected_jobs.append(capture(rig)[base:after] == cut)
    send(rig, job)
    wait_for(lambda: len(capture(rig)) >= after + len(job), 20, "next job printed")
    assert capture(rig)[after:] == job
    rig.expected_jobs.append(True)


def cut_by_unplug(rig):
    """A job cut by an unplug of the printer, then the next job after the replug; both are
    noted in the jobs the module expects."""
    before = inits(rig)
    base = len(capture(rig))
    data = os.urandom(4 << 20)
    sim(rig, "rate 300000")
    job = threading.Thread(target=send, args=(rig, data))
    job.start()
    wait_for(lambda: "PRINT" in sim(rig, "state")["dot4_channels"], 20, "print channel open")
    sim(rig, "unplug")
    job.join(60)
    assert not job.is_alive(), "the job's connection hangs after the unplug"
    assert data.startswith(capture(rig)[base:])
    sim(rig, "rate 0")
    sim(rig, "replug")
    rig.fast_forward(lambda: inits(rig) > before and session_up(rig), timeout=40,
                     what="session reconnected")
    next_job_after_a_cut(rig, base, data, b"after the unplug\n" * 1000)
    rig.cut_jobs += 1
    assert rig.daemon.running()


def test_unplug_mid_job_then_the_next_job_prints(shared):
    cut_by_unplug(shared)


def test_zelo_printer_pages_pass_through_its_web_channel(shared):
    """The printer becomes a ZELO printer (a plain USB product) and is plugged in again; its
    own pages come through the session's web channel."""
    before = inits(shared)
    connected = connects(shared)
    plug_in(shared, "0x1209 0x5050", ZELO_ID, "on")
    wait_for(lambda: inits(shared) > before and session_up(shared) and
             connects(shared) > connected, 40, "ZELO session")

    def page():
        # A request that meets the session while it is still being set up gets no answer.
        proc = shared.net.peer_run(["curl", "-s", "-m", "10", "-i",
                                    f"http://{DEVICE_ADDR}/peripheral/index.html"], check=False)
        return proc.stdout if proc.stdout.startswith("HTTP/1.0 200 OK") else None

    answer = wait_for(page, 30, "the printer's page")
    assert answer.endswith("<HTML><BODY>SimJet printer page</BODY></HTML>")
    # The web channel is the printer's "ZELO-HTTP" socket (11 in devsim), opened for the relay.
    assert any(p[12:18] == "010b0b" for p in dot4_packets(shared, "in"))


def test_printer_without_the_transport_it_names_prints_plain_data(shared):
    """A printer whose device ID names IEEE 1284.4 but that does not offer it: the session
    fails, is tried once more on the next connect, and then the reset USB port is set up
    again for plain data and prints a job byte-exact."""
    gave_up = shared.daemon.stdout().count("dot4: no session on port 1, plain data")
    plug_in(shared, HP_VENDOR, HP_ID, "off")
    # The unanswered Init waits out the transaction time-out on the board clock.
    shared.fast_forward(lambda: shared.daemon.stdout().count(
        "dot4: no session on port 1, plain data") > gave_up, timeout=60,
        what="the session given up")
    base = len(capture(shared))
    data = b"plain data after a failed session\n" * 300 + os.urandom(1 << 16)
    send(shared, data)
    wait_for(lambda: len(capture(shared)) >= base + len(data), 20, "the job printed")
    assert capture(shared)[base:] == data
    shared.expected_jobs.append(True)
    assert "connected, dot4" not in info_page(shared)


# Runs in the peer namespace: sends stdin to the raw port, half-closes and says how the daemon
# ended the connection: "closed" (in order, read to the end) or "reset".
ENDING_CLIENT = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
s.settimeout(None)
try:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
    print("closed", flush=True)
except OSError:
    print("reset", flush=True)
"""


# The printer stalls once it has taken (bytes on the link) all of a job's data, or half of it.
# A job it took whole is completed and its connection ends in order (a client that saw a reset
# would send the job again); a job whose data it never took is aborted and its connection reset.
@pytest.mark.parametrize("taken,state,ending", [
    ("all", "completed", "closed"),
    ("half", "aborted", "reset"),
])
def test_a_printer_that_stalls_past_the_transactions_waits(shared, taken, state, ending):
    """The printer takes nothing for longer than a transaction waits: the job's closing
    transactions (or its credit requests) and the link probe go unanswered, and the session
    ends. Only job data the printer never took makes the job a lost one."""
    known = {row["No."] for row in job_rows(shared)}
    base = len(capture(shared))
    data = os.urandom(256 << 10)
    # On the standing board clock a job whose data the printer took whole waits for the
    # printer's answer: the printer stalls before the job's end begins, and no link probe runs
    # before it does.
    shared.sim.clock_freeze()
    try:
        if taken == "half":
            sim(shared, f"hold {len(data) // 2}")
        client = shared.net.peer_popen(["/usr/bin/python3", "-c", ENDING_CLIENT, DEVICE_ADDR,
                                        "9100"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        client.stdin.write(data)
        client.stdin.close()
        if taken == "all":
            wait_for(lambda: len(capture(shared)) >= base + len(data), 30, "the whole job printed")
            sim(shared, "hold 0")
        # The stall outlasts every transaction's wait, on the board clock.
        shared.fast_forward(lambda: client.poll() is not None, timeout=60,
                            what="the job's connection ended")
    finally:
        shared.sim.clock_run()
        sim(shared, "hold off")
    assert client.stdout.read().decode().split() == [ending]
    shared.expected_jobs.append(state == "completed")

    def finished():
        rows = [row for row in job_rows(shared) if row["No."] not in known]
        return rows if rows and rows[0]["Status"] in ("aborted", "completed") else None
    rows = shared.fast_forward(finished, timeout=30, what="the job finished")
    assert [row["Status"] for row in rows] == [state], rows
    # The session back after the stall carries nothing of the job on: what the printer has
    # of it, it has once.
    hp_session(shared)
    printed = capture(shared)[base:]
    if taken == "all":
        assert printed == data
    else:
        assert len(printed) < len(data) and data.startswith(printed)


# The printer's management channel (devsim's "HP-MESSAGE" socket): the header of a packet of
# the host's on it begins with that socket twice.
MANAGEMENT_HEAD = "0101"
PRINTER_NAME_OID = ".1.3.6.1.2.1.43.5.1.1.16.1"


def management_packet_held(rig, since):
    """Whether the stalled printer has been given a packet of the management channel, and not
    taken it, since log entry `since`."""
    entries = rig.sim.log(PRINTER, since)
    return any(e["op"] == "held" and e["head"].startswith(MANAGEMENT_HEAD) for e in entries)


def job_sender(rig, sender):
    """A client of the sender's protocol that sends its stdin as a job and ends the job at the
    end of stdin: raw TCP (prints "connected", then "closed" once the daemon closed in order;
    a reset fails it) or FTP (curl, no password set; prints the transfer's final reply code)."""
    if sender == "raw":
        cmd = ["/usr/bin/python3", "-c", OPEN_CLIENT, DEVICE_ADDR, "9100", "close"]
    else:
        cmd = ["curl", "-sS", "-T", "-", "-w", "%{response_code}", f"ftp://{DEVICE_ADDR}/lp1"]
    return rig.net.peer_popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)


def established(rig):
    """The device's established TCP connections: (local, peer) address pairs."""
    lines = rig.net.device_run(["ss", "-tnH", "state", "established"]).stdout.splitlines()
    return [tuple(line.split()[2:4]) for line in lines]


def job_connection(rig, sender):
    """The device's side of the job client's connection, established: raw TCP's on port 9100,
    or FTP's data connection (not the control connection, IPP's or the pages')."""
    ports = {local.rsplit(":", 1)[1]: (local, peer) for local, peer in established(rig)}
    found = [pair for port, pair in ports.items()
             if (port == "9100") == (sender == "raw") and port not in ("21", "631", "80")]
    assert len(found) == 1, ports
    return found[0]


def connection_ended(rig, connection):
    """The client's end of the connection (its FIN) has reached the device."""
    return connection not in established(rig)


def ipp_waiter(rig, tmp_path, document):
    """ipptool's Print-Job of `document`, which waits for the port while another job holds it."""
    (tmp_path / "doc").write_bytes(document)
    (tmp_path / "print.test").write_text(PRINT)
    return rig.net.peer_popen(["ipptool", "-t", "-T", "120", "-f", str(tmp_path / "doc"), URI,
                               str(tmp_path / "print.test")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def snmp_request(rig):
    """snmpget of a Printer MIB object the printer answers through its management channel."""
    return rig.net.peer_popen(["snmpget", "-v1", "-c", "vostek", "-On", "-t", "60", "-r", "0",
                               DEVICE_ADDR, PRINTER_NAME_OID], env=ENV,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# A job the printer took whole (raw TCP or FTP), then a request of the management channel at
# the stalled printer: the status query of an IPP job waiting for the port, or an SNMP request
# the printer answers. The printer takes nothing more, the job's end goes unanswered and the
# link probe ends the session, dropping the request's packet: the job is still completed, its
# client told so (an orderly close, FTP's 226), and the waiting job prints after it.
@pytest.mark.parametrize("sender,asker", [
    ("raw", "ipp_waits"),
    ("ftp", "ipp_waits"),
    ("raw", "snmp_get"),
])
def test_a_job_taken_whole_ends_completed_with_a_request_at_the_stalled_printer(
        shared, tmp_path, sender, asker):
    known = {row["No."] for row in job_rows(shared)}
    base = len(capture(shared))
    data = os.urandom(256 << 10)
    document = b"<the waiting IPP job>\n" * 64
    client = asking = None
    # On the standing board clock nothing times out before the test moves the clock on.
    shared.sim.clock_freeze()
    try:
        client = job_sender(shared, sender)
        client.stdin.write(data)
        client.stdin.flush()
        wait_for(lambda: len(capture(shared)) >= base + len(data), 30, "the whole job printed")
        connection = job_connection(shared, sender)
        # The job holds the port (its client has not ended it) when the printer stalls.
        sim(shared, "hold 0")
        since = shared.sim.log_end(PRINTER)
        asking = ipp_waiter(shared, tmp_path, document) if asker == "ipp_waits" \
            else snmp_request(shared)
        wait_for(lambda: management_packet_held(shared, since), 30,
                 "the management channel's request at the stalled printer")
        client.stdin.close()
        # The clock stands until the client's end has reached the device: a session ended
        # before it would be a printer lost in mid-job.
        wait_for(lambda: connection_ended(shared, connection), 30,
                 "the client's end of its job at the device")

        def ended():
            if client.poll() is None:
                return None
            rows = [row for row in job_rows(shared) if row["No."] not in known]
            return rows if rows and rows[-1]["Status"] in ("aborted", "completed") else None
        # The stall outlasts the job's closing transactions and the link probe.
        rows = shared.fast_forward(ended, timeout=90, what="the job ended")
    finally:
        shared.sim.clock_run()
        sim(shared, "hold off")
        if client and not client.stdin.closed:
            client.stdin.close()  # a failed test's client ends its job, not waits for ever
    out = client.stdout.read().decode().split()
    assert out == (["connected", "closed"] if sender == "raw" else ["226"]), \
        (out, client.stderr.read())
    assert rows[-1]["Status"] == "completed", rows
    shared.expected_jobs.append(True)
    if asker == "ipp_waits":
        asking.wait(120)
        assert asking.returncode == 0, asking.stdout.read().decode()
        shared.expected_jobs.append(True)
        wait_for(lambda: len(capture(shared)) >= base + len(data) + len(document), 60,
                 "the waiting job printed")
        assert capture(shared)[base:] == data + document
    else:
        asking.wait(90)
        hp_session(shared)
        assert capture(shared)[base:] == data


def test_job_table_records_the_cut_jobs_as_not_completed(shared):
    """Last: unless the module has cut a job by an unplug already, one is cut so and the next
    one prints; then the daemon stops in order and its job table is read. The jobs cut (by
    the unplug, and under withheld credit when the module ran it) are completed only when all
    of their bytes reached the printer (the fresh session may carry a job on); every other
    one is."""
    if not shared.cut_jobs:
        cut_by_unplug(shared)
    jobs = history(stop_and_read_jobs(shared, shared.daemon))
    completed = [j["state"] == JOB_COMPLETED for j in jobs]
    assert completed == shared.expected_jobs, jobs
