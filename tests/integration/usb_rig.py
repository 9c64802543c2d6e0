"""The USB printer played by devsim on the board with a hub map, shared by the USB printing
modules: the daemon started with the printer connected, raw jobs from the peer namespace, and
what the printer got (its capture file and its request log)."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import CONNECT

BRINGUP_TIMEOUT = 30.0
PRINTER = "bus/usb/001/002"
# A board with a hub map: the printer on root port 0 of bus 1 is in USB slot 0.
PRODUCT = "usb304"

# Runs in the peer namespace: sends stdin to the raw port, half-closes, waits for the close;
# an unplug during the job may reset the connection.
CLIENT = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
try:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
except OSError:
    pass
s.close()
"""


def capture(rig, printer=PRINTER):
    path = rig.root / "sim" / (printer.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def request_log(rig, printer=PRINTER):
    path = rig.root / "sim" / (printer.replace("/", "_") + ".log")
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines()]


def connected(rig, printer=PRINTER):
    """The printer's set-up has run: the daemon read its device ID."""
    return any(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig, printer))


def start(rig, printers=(PRINTER,), wait_connected=True):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    rig.net.set_peer_addr()
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT)
    for printer in printers if wait_connected else ():
        wait_for(lambda: connected(rig, printer), 30, f"USB printer {printer} connected")
    return daemon


def send(rig, data, port=9100):
    args = ["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, str(port)]
    subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], input=data,
                   capture_output=True, timeout=60, check=True)


def sim(rig, words):
    return rig.sim.command(f"{PRINTER} {words}")


@pytest.fixture(scope="module")
def usb_rig():
    """One daemon for the tests that leave it running, with its USB printer connected."""
    rig = Rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        rig.daemon = start(rig)
        yield rig
    finally:
        rig.close()
