"""Orderly stops (SIGINT) with printers attached, the board clock running as on the board (no
fast-forward): on a board that reaches its printer through a USB-to-parallel cable an ordinary
USB printer is set up within seconds and the stop ends within seconds, also while the port
waits for a cable that stays busy; a stop that discards a slow USB printer's transfers while
the printer goes on taking them leaves a prefix of the job printed; a parallel job whose
bytes all reached the printer is recorded completed, also after a restart; an IEEE 1284.4
printer that stops answering holds a stop only briefly, and the parallel printer beside it is
not polled once the stop has begun."""
import os
import signal
import subprocess
import time

import pytest

from dot4_hp import HP_ID
from harness import DEVICE_ADDR, wait_for, write_params
from raw_print import CONNECT, JOB_COMPLETED, history, stop_and_read_jobs

USB_PRINTER = "bus/usb/001/002"
# A stop ends within this many seconds (the stop waits 1.5 s for the parameter partition).
STOP_SECONDS = 10

# Runs in the peer namespace: sends stdin to the raw port, half-closes and leaves without
# waiting for the daemon's answer or close.
SEND_AND_LEAVE = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
try:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
except OSError:
    pass
s.close()
"""


def capture(rig, device):
    path = rig.root / "sim" / (device.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def start(rig, clock_as_on_the_board=False, params=()):
    """Starts the daemon with its address (and `params`) from the parameters and waits for the
    address: the board clock moved on through the start-up's waits, or left running as on the
    board."""
    if not rig.daemon:  # the rig's first start: a restart keeps the settings
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", **dict(params)})
        rig.net.set_peer_addr()
    rig.daemon = rig.start_daemon()
    rig.wait_serving(move_clock=not clock_as_on_the_board)


def send_and_leave(rig, data):
    """A client that sends the job and goes (the client's end of it closes cleanly)."""
    args = ["/usr/bin/python3", "-c", SEND_AND_LEAVE, DEVICE_ADDR, "9100"]
    return subprocess.Popen(["ip", "netns", "exec", rig.net.peer, *args], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sigint_exit_status(rig):
    """SIGINT; the daemon's exit status, which must come within STOP_SECONDS."""
    rig.daemon.send_signal(signal.SIGINT)
    return rig.daemon.wait_exit(STOP_SECONDS)


def printer_page(rig):
    return rig.net.peer_run(["curl", "-s", "-m", "5", f"http://{DEVICE_ADDR}/info/printer.html"],
                            check=False).stdout


def cable_requests(rig):
    """The cable status requests the printer got (a plain printer logs them as "CONTROL")."""
    return [e for e in rig.sim.log(USB_PRINTER)
            if e.get("op") == "control" and e["request_type"] == 0xC1 and e["request"] == 3]


@pytest.fixture
def usb298(make_rig):
    """Project 298: its printer port is a USB port behind a USB-to-parallel cable."""
    return make_rig(product="usb298", devsim_args=["--usb-printers", "1"])


def test_ordinary_printer_on_a_cable_board_prints_at_once_and_stops_at_once(usb298):
    rig = usb298
    started = time.monotonic()
    start(rig, clock_as_on_the_board=True)
    # The printer stalls the cable's status request: nothing to wait for.
    data = b"an ordinary USB printer on a cable board\n" * 100
    client = send_and_leave(rig, data)
    client.communicate(data, timeout=30)
    wait_for(lambda: capture(rig, USB_PRINTER) == data, 30, "the job printed")
    assert time.monotonic() - started < 30
    assert cable_requests(rig)[0]["errno"] == 32  # stalled (EPIPE)
    assert sigint_exit_status(rig) == 1


def test_stop_ends_the_wait_for_a_busy_cable(usb298):
    rig = usb298
    rig.sim.command(f"{USB_PRINTER} vendor 0x067B 0x0901")
    rig.sim.command(f"{USB_PRINTER} cable status 0x80 0 0 0")  # the printer behind it starts
    start(rig, clock_as_on_the_board=True)
    wait_for(lambda: len(cable_requests(rig)) >= 3, 30, "the port waiting for the cable")
    assert not [e for e in rig.sim.log(USB_PRINTER) if e.get("req") == "GET_DEVICE_ID"]
    assert sigint_exit_status(rig) == 1


def test_stop_discarding_a_slow_printers_transfers_leaves_a_prefix_printed(make_rig):
    """The printer stalls after 100000 bytes with the port's transfers in flight; at the stop
    it finishes its oldest transfer with each discard that reaches it."""
    rig = make_rig(product="usb304", devsim_args=["--usb-printers", "1"])
    start(rig)
    wait_for(lambda: any(e.get("req") == "GET_DEVICE_ID" for e in rig.sim.log(USB_PRINTER)), 30,
             "the printer set up")
    rig.sim.command(f"{USB_PRINTER} hold 100000")
    rig.sim.command(f"{USB_PRINTER} discard race on")
    data = os.urandom(1 << 20)
    client = send_and_leave(rig, data)
    client.stdin.write(data)
    client.stdin.close()

    def held():  # the port's eight submit slots are taken
        state = rig.sim.command(f"{USB_PRINTER} state")
        return state if state["in_progress"] >= 8 else None
    before = wait_for(held, 30, "the port's transfers held by the printer")["printed"]
    assert sigint_exit_status(rig) == 1
    client.kill()
    client.wait()
    assert rig.sim.command(f"{USB_PRINTER} state")["discarded"] > 0
    printed = capture(rig, USB_PRINTER)
    assert len(printed) > before  # the printer took transfers while they were discarded
    assert printed == data[:len(printed)]


def test_parallel_job_printed_whole_before_a_stop_is_recorded_completed(make_rig):
    """The job's client has gone; the daemon still listens for the printer's replies when the
    stop comes."""
    rig = make_rig(product="lpt1", devsim_args=["--parports", "1"])
    start(rig)
    wait_for(lambda: any(e.get("req") == "PPNEGOT" and e.get("arg") == 4
                         for e in rig.sim.log("parport0")), 30, "printer identified")
    data = os.urandom(200000)
    client = send_and_leave(rig, data)
    client.communicate(data, timeout=30)
    assert client.returncode == 0
    wait_for(lambda: capture(rig, "parport0") == data, 30, "the job printed")
    jobs = history(stop_and_read_jobs(rig, rig.daemon))
    assert [(j["state"], j["bytes"]) for j in jobs] == [(JOB_COMPLETED, len(data))], jobs
    # The next start keeps it so.
    start(rig)
    jobs = history(stop_and_read_jobs(rig, rig.daemon))
    assert [(j["state"], j["bytes"]) for j in jobs] == [(JOB_COMPLETED, len(data))], jobs


def silent_1284_4_printer_beside_a_parallel_one(make_rig, silence, job):
    """A rig whose USB printer speaks IEEE 1284.4 and then goes silent (`silence`, with a job
    under way when `job`), with a parallel printer on the other port; the daemon serving."""
    rig = make_rig(product="multi", devsim_args=["--usb-printers", "1", "--parports", "1"])
    rig.sim.command(f"{USB_PRINTER} vendor 0x03F0 0x0A17")
    rig.sim.command(f"{USB_PRINTER} dot4 on")
    rig.sim.command(f"{USB_PRINTER} id {HP_ID}")
    start(rig, clock_as_on_the_board=True, params={"pp1_1284_4": "on"})
    wait_for(lambda: rig.sim.dot4_state(USB_PRINTER)["inits"] >= 1 and
             "connected, dot4" in printer_page(rig), 30, "the IEEE 1284.4 session up")
    wait_for(lambda: any(e.get("req") == "PPNEGOT" for e in rig.sim.log("parport0")), 30,
             "the parallel printer identified")
    rig.sim.command(f"{USB_PRINTER} {silence}")
    if job:
        data = os.urandom(200000)
        send_and_leave(rig, data).communicate(data, timeout=30)
        wait_for(lambda: "PRINT" in rig.sim.dot4_state(USB_PRINTER)["channels"], 30,
                 "the job's print channel open")
    return rig


# The printer goes silent: its data channel stalls, or it withholds credit from a job under way.
@pytest.mark.parametrize("silence,job", [("hold 0", False), ("dot4 withhold on", True)],
                         ids=["stalled", "credit-withheld"])
def test_stop_with_a_silent_1284_4_printer_ends_within_seconds(make_rig, silence, job):
    """The USB printer speaks IEEE 1284.4 and stops answering: the stop's closing transactions
    wait only briefly for it."""
    rig = silent_1284_4_printer_beside_a_parallel_one(make_rig, silence, job)
    assert sigint_exit_status(rig) == 1


def test_parallel_port_is_left_alone_from_the_stops_beginning(make_rig):
    """The stop disconnects the USB port first, waiting for its stalled printer's reply to the
    closing transaction; the parallel printer beside it gets no request from the stop's
    beginning to its own disconnect (before, it was read every few ticks meanwhile)."""
    rig = silent_1284_4_printer_beside_a_parallel_one(make_rig, "hold 0", job=False)
    # The board clock stands from before the signal until the closing transaction reaches the
    # USB printer, which the stop sends after its first phase: every request the parallel port
    # got before the stop began carries that time.
    sent = rig.sim.command(f"{USB_PRINTER} state")["submitted"]
    frozen = rig.sim.command("clock freeze")["ticks"]
    rig.daemon.send_signal(signal.SIGINT)
    wait_for(lambda: rig.sim.command(f"{USB_PRINTER} state")["submitted"] > sent, 10,
             "the stop's closing transaction sent")
    rig.sim.command("clock run")
    assert rig.daemon.wait_exit(STOP_SECONDS) == 1
    later = [e.get("req", e["op"]) for e in rig.sim.log("parport0") if e["t"] > frozen]
    assert later == ["PPRELEASE", "close"]
