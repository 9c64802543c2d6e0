"""Binary PostScript with TBCP through devsim's USB printer: with `_binary_ps` on, a raw TCP job
reaches the printer between the TBCP set-up and the universal exit, its special bytes quoted,
and the printer's quoted reply comes back to the client unquoted. One daemon serves the
module."""
import json
import subprocess
import threading

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import CLIENT

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
UEL = b"\x1b%-12345X"


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def connected(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    if not path.exists():
        return False
    return any(json.loads(line).get("req") == "GET_DEVICE_ID"
               for line in path.read_text().splitlines())


def send(rig, data, reply_len=None):
    args = ["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, "9100"]
    if reply_len is not None:
        args.append(str(reply_len))
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], input=data,
                          capture_output=True, timeout=60, check=True)
    return proc.stdout


@pytest.fixture(scope="module")
def tbcp_rig():
    rig = Rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                           "ip_dhcp": "off", "ip_bootp": "off", "lp1_binary_ps": "on"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: connected(rig), 30, "USB printer connected")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(tbcp_rig, request):
    request.node.ps_rigs = [tbcp_rig]
    return tbcp_rig


def test_job_data_is_quoted_between_set_up_and_exit(shared):
    rig = shared
    base = len(capture(rig))
    job = b"%!PS\n" + bytes([0x04, 0x1B, 0x1C, 0x41, 0x01, 0x11, 0x13, 0x7F]) + b"showpage\n"
    quoted = (b"%!PS\n" + bytes([0x01, 0x44, 0x01, 0x5B, 0x01, 0x5C, 0x41, 0x01, 0x41,
                                 0x01, 0x51, 0x01, 0x53, 0x7F]) + b"showpage\n")
    expected = UEL + b"\x01M" + quoted + UEL
    send(rig, job)
    wait_for(lambda: len(capture(rig)) >= base + len(expected), 20, "the job printed")
    assert capture(rig)[base:] == expected
    assert rig.daemon.running()


def test_printer_reply_reaches_the_client_unquoted(shared):
    rig = shared
    base = len(capture(rig))
    job = b"%!PS\n(status) print\n"
    reply = b"R" + bytes([0x01, 0x44]) + UEL + b"M" + bytes([0x01, 0x5B]) + b"!"
    unquoted = b"R\x04\x1b!"
    result = {}

    def client():
        result["back"] = send(rig, job, reply_len=len(unquoted))

    t = threading.Thread(target=client)
    t.start()
    wait_for(lambda: capture(rig)[base:].startswith(UEL + b"\x01M" + job), 20,
             "the job reached the printer")
    rig.sim.command(f"{PRINTER} reply {reply.hex()}")
    t.join(30)
    assert result.get("back") == unquoted
    wait_for(lambda: capture(rig)[base:] == UEL + b"\x01M" + job + UEL, 20, "the job ended")
