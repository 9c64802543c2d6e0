"""A restart (SIGINT) while raw jobs are in flight: a client still streaming to a serial
printer, and a client waiting for a USB printer that is offline. The daemon must reach its
orderly end (exit status 1, "/tmp/alive" removed, "/var/warmstart" made) and leave a job table
file that the next start reads back, with the interrupted job aborted."""
import json

import pytest

from harness import DEVICE_ADDR, wait_for, write_params
from raw_print import OpenClient, job_list
from raw_print import start as start_serial

BRINGUP_TIMEOUT = 30.0
PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
STATUS_OFFLINE = 0x08  # not selected
JOB_IDLE, JOB_PROCESSING, JOB_STOPPED, JOB_ABORTED = 1, 5, 6, 8


def printer_log(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def status_known(rig):
    """The port's status poll has read the printer's status: the first status request after
    the device ID (the printer's set-up and its first status poll run in one pass)."""
    requests = [e.get("req") for e in printer_log(rig)]
    return "GET_DEVICE_ID" in requests and \
        "GET_PORT_STATUS" in requests[requests.index("GET_DEVICE_ID"):]


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def printer_set_up(rig):
    """The daemon has read the printer's device ID (the USB port's set-up ran)."""
    return any(e.get("req") == "GET_DEVICE_ID" for e in printer_log(rig))


def start(rig):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    rig.net.set_peer_addr()
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT, move_clock=False)
    wait_for(lambda: printer_set_up(rig), 30, "USB printer set up")
    return daemon


def accepted(rig, port=9100):
    """The daemon has accepted a connection on the port (its listen queue is empty again and
    a connection stands): the receiving task has been started."""
    # "LISTEN <accept queue> <backlog> ..."
    listen = rig.net.device_run(["ss", "-Hltn", f"( sport = :{port} )"]).stdout.split()
    conns = rig.net.device_run(["ss", "-Htn", "state", "established",
                                f"( sport = :{port} )"]).stdout
    return len(listen) >= 2 and listen[1] == "0" and conns.strip() != ""


def restart_in_order(rig, daemon):
    """SIGINT; the restart must be an orderly one."""
    daemon.send_signal(2)
    assert daemon.wait_exit(30) == 1
    assert not rig.path("/tmp/alive").exists()
    assert rig.path("/var/warmstart").exists()
    return rig.path("/var/JobList.1").read_bytes()


def read_back(rig):
    """Starts again on the same root; the saved table must be taken as it is. Returns the job
    table as the second run saves it."""
    daemon = rig.start_daemon()
    daemon.wait_output("ip_setaddr(192.000.002.001) by:", BRINGUP_TIMEOUT)
    daemon.send_signal(2)
    assert daemon.wait_exit(30) == 1
    assert "/var/JobList.1" not in daemon.stderr()  # not refused, not rewritten fresh
    crash = rig.path("/etc/crash")
    assert not crash.exists() or crash.read_text().strip() == "0"  # the restart was no crash
    return rig.path("/var/JobList.1").read_bytes()


@pytest.fixture
def serial_rig(make_rig):
    """The one-serial-port product with a pty printer on ttyS1 (daemon not started)."""
    return make_rig(product="serial1", printer="pty")


def test_restart_while_a_client_streams(serial_rig):
    rig = serial_rig
    daemon = start_serial(rig)
    client = OpenClient(rig)
    first = b"streaming job line\n" * 500
    client.write(first)
    rig.printer.wait_printed(first)
    # With the board clock stopped the shutdown stays in its wait after the job table step
    # (its stop-state request marks that point) while the job's task goes on: more data
    # arrives there.
    rig.sim.clock_freeze()
    daemon.send_signal(2)
    rig.sim.wait_request("gpio", "GPIO_SET_STOP_STATE", timeout=20)
    client.write(b"more of the job\n" * 500)
    rig.sim.clock_run()
    image = restart_in_order(rig, daemon)
    jobs = [j for j in job_list(image) if j["state"] > 2]
    # Saved as it stood: still printing, or already aborted when the port was stopped.
    assert [j["state"] for j in jobs] in ([JOB_PROCESSING], [JOB_STOPPED], [JOB_ABORTED])
    assert jobs[0]["bytes"] > 0

    # The next start reads the table and finds the job aborted by the restart.
    again = [j for j in job_list(read_back(rig)) if j["state"] > 2]
    assert [(j["id"], j["state"]) for j in again] == [(jobs[0]["id"], JOB_ABORTED)]


def test_restart_while_a_client_waits_for_an_offline_printer(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    rig.sim.command(f"{PRINTER} status {STATUS_OFFLINE:#x}")  # offline from the start
    daemon = start(rig)
    wait_for(lambda: status_known(rig), 20, "printer status read")
    OpenClient(rig).write(b"waiting job\n")  # the connection stays open
    wait_for(lambda: accepted(rig), 20, "connection accepted")

    image = restart_in_order(rig, daemon)
    assert capture(rig) == b""
    # The waiting job got a record but never an id: nothing in the history.
    assert [j for j in job_list(image) if j["state"] > 2] == []
    assert [j["state"] for j in job_list(image)][0] == JOB_IDLE
    assert [j for j in job_list(read_back(rig)) if j["state"] > 2] == []
