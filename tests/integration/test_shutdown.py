"""Restart and factory reset as a user sees them: exit statuses, the counter and marker files,
the parameter file, "iscoldStart"/"iswarmStart", and the board's stop-state requests."""
import os
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for, write_params  # noqa: E402

PARAMS_SIZE = 8192



def start_again(rig, starts):
    """Starts the daemon once more; up when the board mode request of this start is logged."""
    rig.start_daemon(wait=lambda r: len(r.sim.requests("gpio", "GPIO_SET_BOARD_MODE")) >= starts)


def restart(rig):
    """SIGINT asks for a restart; returns the exit status."""
    rig.daemon.send_signal(signal.SIGINT)
    return rig.daemon.wait_exit(20)


def test_restart_keeps_settings_and_marks_the_warm_start(make_rig):
    rig = make_rig()
    write_params(rig, [("sys_name", "front-desk")])
    rig.start_daemon()
    rig.wait_output("iscoldStart\n")  # the boot state, at the start
    assert restart(rig) == 1
    out = rig.daemon.stdout()
    assert out.count("Start\n") == 1, out  # once: the stop does not print it again
    assert rig.path("/var/warmstart").exists()
    assert oct(rig.path("/var/warmstart").stat().st_mode & 0o777) == "0o644"
    assert not rig.path("/tmp/alive").exists()  # an orderly stop: no crash counted next time
    assert rig.path("/etc/life").read_text().strip() == "1"
    assert b"sys_name\0front-desk\0" in rig.path("/etc/params.dat").read_bytes()

    # The next start in the same power cycle is a warm one and counts no crash.
    start_again(rig, 2)
    rig.wait_output("iswarmStart\n")
    assert restart(rig) == 1
    assert rig.daemon.stdout().count("Start\n") == 1
    assert rig.path("/etc/life").read_text().strip() == "2"
    assert not rig.path("/etc/crash").exists() or rig.path("/etc/crash").read_text().strip() == "0"


def test_factory_reset_by_the_button_erases_settings_and_counters(make_rig):
    rig = make_rig()
    write_params(rig, [("sys_name", "front-desk"), ("ip_dhcp", "off")])
    rig.path("/etc/crash").write_text("3\n")
    rig.path("/var/warmstart").write_text("")  # a restart happened earlier in this power cycle
    rig.start_daemon()
    # The button task sets the hold time before it listens for the button.
    wait_for(lambda: rig.sim.button_config()[2:4] == [5000, 5050], what="button configured")
    wait_for(lambda: rig.sim.hold() >= 1, what="hold delivered")
    assert rig.daemon.wait_exit(20) == 1
    assert rig.path("/etc/params.dat").read_bytes() == b"\xff" * PARAMS_SIZE
    assert not rig.path("/etc/life").exists()
    assert not rig.path("/etc/crash").exists()
    assert not rig.path("/tmp/alive").exists()
    assert "iswarmStart\n" in rig.daemon.stdout()
    assert rig.path("/var/warmstart").read_text() == ""  # found, not made again

    # The next start runs with the defaults and counts from 1.
    start_again(rig, 2)
    assert rig.path("/etc/life").read_text().strip() == "1"
    assert restart(rig) == 1


@pytest.mark.parametrize("product,requests", [
    ("usb1", [-1]),        # project 311: the stop request before the partition wait only
    ("usb304", [-1, 2]),   # project 304: both
    ("usb298", [2]),       # project 298: only the last one
])
def test_stop_state_requests_per_product(make_rig, product, requests):
    rig = make_rig(product=product)
    rig.start_daemon()
    assert rig.sim.requests("gpio", "GPIO_SET_STOP_STATE") == []
    assert restart(rig) == 1
    got = [e["arg"] for e in rig.sim.requests("gpio", "GPIO_SET_STOP_STATE")]
    assert got == requests
    # The board device is closed before the process ends.
    assert rig.sim.log("gpio")[-1]["op"] == "close"


def _threads(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def test_stop_during_the_first_key_generation_ends_in_order(make_rig):
    """A new device makes its key on a worker thread at its first start: a stop meanwhile
    abandons it and ends in order (no crash dump, status 1, no key file), and a later start
    makes the key."""
    rig = make_rig()
    key = rig.path("/etc/certs/cert_pkey.pem")
    caught = 0
    starts = 0
    while caught < 2 and starts < 5:
        starts += 1
        in_progress = []

        def generating(r, starts=starts):
            if len(r.sim.requests("gpio", "GPIO_SET_BOARD_MODE")) < starts:
                return False
            if _threads(r.daemon.pid) > 1:  # the key's worker thread
                in_progress.append(True)
                return True
            return key.exists()

        rig.start_daemon(wait=generating)
        # The stop's waits on the board clock pass at once: the process ends within moments.
        assert rig.stop_daemon() == 1
        assert "Signal " not in rig.daemon.stdout()
        if in_progress:
            caught += 1
            assert not key.exists()
        else:
            key.unlink()  # made before the stop came: the next start makes it again
    assert caught >= 1, "no stop reached a key generation in progress"
    start_again(rig, starts + 1)
    wait_for(key.exists, timeout=60, what="device key")
    assert b"PRIVATE KEY" in key.read_bytes()
