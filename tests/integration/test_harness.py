"""The integration harness itself: devsim, its log and controls, the namespaces, the
daemon's life cycle (with a stand-in playing the daemon's board start-up) and teardown."""
import errno
import os
import signal
import struct
import subprocess
import sys
import termios

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devio_wire import SimNode  # noqa: E402
from devsim_client import DevSimError  # noqa: E402
from harness import DaemonExited, Rig, board_mode_set, wait_for  # noqa: E402

GPIO_GET_CLOCK = 0x80080ACB
GPIO_SET_BOARD_MODE = 0x40040AC2
GPIO_SET_SIGNALS = 0x40140ACA
GPIO_GET_SIGNALS = 0x80140AC9
GPIO_SERIAL_SWITCH_PROBE = 0x80040AB7
GPIO_SERIAL_SWITCH_SET = 0x40040ABB
BUTTON_GET_CONFIG = 0x80145C00
BUTTON_SET_CONFIG = 0x40145C01
STAND_IN = [sys.executable, "-u", os.path.join(os.path.dirname(__file__), "stand_in_daemon.py")]


def gpio(rig, flags=os.O_WRONLY):
    return SimNode(str(rig.root / "dev" / "gpio"), flags)


def clock_of(node):
    return struct.unpack("=q", node.ioctl(GPIO_GET_CLOCK)[1])[0]


def test_gpio_requests_are_served_and_logged(make_rig):
    rig = make_rig(devsim_args=["--signals", "0x3F"])
    node = gpio(rig)
    assert node.ioctl(GPIO_SET_BOARD_MODE, struct.pack("=i", 3))[0] == 0
    request = struct.pack("=5I", 0x100, 0x100, 1, 0, 0)
    node.ioctl(GPIO_SET_SIGNALS, request)
    assert struct.unpack("=5I", node.ioctl(GPIO_GET_SIGNALS)[1])[0] == 0x3F
    rig.sim.set_signals(0x1F)
    assert struct.unpack("=5I", node.ioctl(GPIO_GET_SIGNALS)[1])[0] == 0x1F
    with pytest.raises(OSError) as e:  # no serial line switch unless configured
        node.ioctl_value(GPIO_SERIAL_SWITCH_PROBE, 0)
    assert e.value.errno == errno.ENOTTY
    rig.sim.set_serial_switch(True)
    assert node.ioctl_value(GPIO_SERIAL_SWITCH_PROBE, 0) == 0
    assert node.ioctl_value(GPIO_SERIAL_SWITCH_SET, 1) == 0

    state = rig.sim.gpio_state()
    assert (state["board_mode"], state["signals"], state["switch_value"]) == (3, [0x100, 0x100, 1, 0, 0], 1)
    entries = rig.sim.log("gpio")
    assert entries[0]["op"] == "open" and entries[0]["flags"] & 3 == os.O_WRONLY
    mode = rig.sim.requests("gpio", "GPIO_SET_BOARD_MODE")
    assert [(e["code"], e["arg"], e["result"]) for e in mode] == [("0x40040ac2", 3, 0)]
    assert rig.sim.requests("gpio", "GPIO_SET_SIGNALS")[0]["arg"] == [0x100, 0x100, 1, 0, 0]
    assert rig.sim.requests("gpio", "GPIO_SERIAL_SWITCH_SET")[0]["value"] == 1
    # The same lines are in the log file under the root.
    with open(rig.root / "sim" / "gpio.log") as f:
        assert len(f.readlines()) == len(entries)
    node.close()
    wait_for(lambda: rig.sim.log("gpio")[-1]["op"] == "close", what="close logged")


def test_frozen_clock_moves_only_on_command(make_rig):
    rig = make_rig(freeze_clock=True, devsim_args=["--clock-start", "1000"])
    node = gpio(rig)
    assert clock_of(node) == 1000
    assert rig.sim.clock_advance(25) == 1025
    assert clock_of(node) == 1025
    rig.sim.clock_set(-5)
    assert clock_of(node) == -5
    assert rig.sim.requests("gpio", "GPIO_GET_CLOCK")[-1]["out"] == -5
    rig.sim.clock_run()
    wait_for(lambda: clock_of(node) > -5, what="running clock")


def test_button_config_and_events(make_rig):
    rig = make_rig()
    button = SimNode(str(rig.root / "dev" / "button0"), os.O_RDWR | os.O_NONBLOCK)
    config = struct.unpack("=5i", button.ioctl(BUTTON_GET_CONFIG)[1])
    button.ioctl(BUTTON_SET_CONFIG, struct.pack("=5i", config[0], config[1], 5000, 5050, config[4]))
    assert rig.sim.button_config()[2:4] == [5000, 5050]
    assert rig.sim.press() == 1
    assert button.data.recv(16) == b"0"
    assert rig.sim.hold() == 1
    assert button.data.recv(16) == b"1"
    button.close()
    wait_for(lambda: rig.sim.press() == 0, what="closed opens get no events")


def test_broken_and_missing_devices(make_rig):
    rig = make_rig()
    node = gpio(rig)
    rig.sim.fail("gpio", "ioctl", "EIO")
    with pytest.raises(OSError) as e:
        clock_of(node)
    assert e.value.errno == errno.EIO
    rig.sim.fail("gpio", "ioctl", "off")
    clock_of(node)
    rig.sim.fail("gpio", "open", "ENODEV")
    with pytest.raises(OSError) as e:
        gpio(rig)
    assert e.value.errno == errno.ENODEV
    rig.sim.fail("gpio", "open", "off")
    rig.sim.remove_node("gpio")
    assert node.data.recv(16) == b""  # the open was dropped with the node
    with pytest.raises(FileNotFoundError):
        gpio(rig)
    rig.sim.restore_node("gpio")
    clock_of(gpio(rig))
    with pytest.raises(DevSimError):
        rig.sim.command("no such command")


def test_namespaces_and_veth_link(make_rig):
    rig = make_rig()
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert rig.net.device in listed and rig.net.peer in listed
    rig.net.set_device_addr("192.0.2.1")
    rig.net.set_peer_addr("192.0.2.2")
    assert "192.0.2.1/24" in rig.net.device_run(["ip", "addr", "show", "eth0"]).stdout
    ping = rig.net.peer_run(["ping", "-c", "1", "-W", "5", "192.0.2.1"], check=False)
    assert ping.returncode == 0, ping.stdout + ping.stderr


def test_daemon_runs_in_device_namespace_until_sigint(make_rig):
    rig = make_rig()
    daemon = rig.start_daemon(["-i", "eth0"], command=STAND_IN)
    daemon.wait_output("clock ")
    assert "args -i eth0" in daemon.stdout()
    ns = subprocess.run(["ip", "netns", "identify", str(daemon.pid)],
                        capture_output=True, text=True).stdout.split()
    assert ns == [rig.net.device]
    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit() == 1
    assert "###### SIGINT ########" in daemon.stderr()


def test_daemon_that_ends_before_start_up_is_reported(make_rig):
    rig = make_rig()
    with pytest.raises(DaemonExited):
        rig.start_daemon(command=["/bin/sh", "-c", "echo early; exit 3"])
    assert rig.daemon.wait_exit() == 3
    assert rig.daemon.stdout() == "early\n"


def test_teardown_leaves_nothing_behind():
    rig = Rig()
    daemon = rig.start_daemon(command=STAND_IN)
    devsim, root, names = rig.devsim.proc, rig.root, (rig.net.device, rig.net.peer)
    rig.close()
    assert daemon.proc.returncode == 1  # ended by SIGINT, its orderly stop
    assert devsim.returncode == 0      # SIGTERM ends devsim cleanly
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert not any(name in listed for name in names)
    assert not root.exists()


def test_devsim_keeps_its_logs_after_sigterm(make_rig):
    rig = make_rig()
    clock_of(gpio(rig))
    assert rig.devsim.close() == 0
    assert not (rig.root / "sim" / "ready").exists()
    assert not (rig.root / "dev" / "gpio").exists()
    assert "GPIO_GET_CLOCK" in (rig.root / "sim" / "gpio.log").read_text()


def test_a_printer_that_hangs_up_takes_its_line_away(make_rig):
    """The daemon's port retries a line that hung up. The pseudo-terminal's freed name goes to
    the next one opened, in parallel runs another test's printer: the line must no longer lead
    there, or this daemon would set that printer's line and read its replies."""
    from raw_print import start
    rig = make_rig(product="serial1", printer="pty")
    start(rig)
    name = os.ttyname(rig.printer.slave)
    rig.printer.close()
    rig.daemon.wait_output("/dev/ttyS1 hung up", 10, stream="stderr")
    others = []
    try:
        # The freed name is taken again once the daemon has let go of its end.
        wait_for(lambda: others.append(os.openpty()) or os.ttyname(others[-1][1]) == name, 10,
                 "the freed name reused")
        other = others[-1][1]
        assert termios.tcgetattr(other)[3] & termios.ICANON  # a new line is canonical
        # Past the port's retries (a missing printer is looked for every third pass).
        for _ in range(8):
            seen = len(rig.sim.requests("gpio", "GPIO_GET_CLOCK"))
            rig.sim.clock_advance(200)
            wait_for(lambda: len(rig.sim.requests("gpio", "GPIO_GET_CLOCK")) > seen + 3, 10,
                     "daemon read the advanced clock")
        # Never opened by the daemon: it would have made the line raw.
        assert termios.tcgetattr(other)[3] & termios.ICANON
    finally:
        for master, slave in others:
            os.close(master)
            os.close(slave)


def test_start_up_check_reads_only_new_log_entries(make_rig):
    """A long-running device logs every clock read: the start-up check must not re-read the
    whole gpio log on each poll (it timed out after some minutes of uptime)."""
    rig = make_rig()
    node = gpio(rig)
    for _ in range(200):
        clock_of(node)
    sent = []
    command = rig.sim.command
    rig.sim.command = lambda text: sent.append(text) or command(text)
    try:
        assert not board_mode_set(rig)
        assert not board_mode_set(rig)
        node.ioctl(GPIO_SET_BOARD_MODE, struct.pack("=i", 3))
        assert board_mode_set(rig)
    finally:
        rig.sim.command = command
    assert sent[0] == "log gpio 0"
    assert int(sent[1].split()[2]) >= 200  # the second poll starts after what the first read
    assert sent[2].split()[2] == sent[1].split()[2]  # nothing was logged between them


def test_fast_forward_does_not_fetch_the_old_log(make_rig):
    """After a long run the gpio log holds millions of clock reads: moving the clock on must
    not fetch them all first (closing a rig after a long bench took minutes)."""
    rig = make_rig()
    node = gpio(rig)
    for _ in range(200):
        clock_of(node)
    fetched = []
    command = rig.sim.command

    def counting(text):
        reply = command(text)
        if text.startswith("log gpio"):
            fetched.append(len(reply["entries"]))
        return reply

    rig.sim.command = counting
    try:
        assert rig.fast_forward(lambda: "done") == "done"
    finally:
        rig.sim.command = command
    assert fetched == [0]
