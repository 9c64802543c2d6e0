"""Raw TCP printing to a USB printer played by devsim: a 1 MiB job arrives byte-identical
with the printer slowed so the port's queue fills, the set-up requests come in order, and
the port survives an unplug during a job, a replug and a failed transfer."""
import json
import os
import subprocess
import threading

from harness import DEVICE_ADDR, wait_for, write_params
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


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def request_log(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return [json.loads(line) for line in path.read_text().splitlines()]


def connected(rig):
    """The printer's set-up has run: the daemon read its device ID."""
    return any(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig))


def start(rig):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    rig.net.set_peer_addr()
    daemon = rig.start_daemon()
    daemon.wait_output("ip_setaddr(192.000.002.001) by:", BRINGUP_TIMEOUT)
    wait_for(lambda: connected(rig), 30, "USB printer connected")
    return daemon


def send(rig, data, port=9100):
    args = ["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, str(port)]
    subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], input=data,
                   capture_output=True, timeout=60, check=True)


def sim(rig, words):
    return rig.sim.command(f"{PRINTER} {words}")


def test_raw_job_over_usb_arrives_byte_identical(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    daemon = start(rig)
    sim(rig, "rate 2000000")  # about half a second for the job: the port's queue fills
    data = os.urandom(1 << 20)
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= len(data), 30, "the whole job printed")
    assert capture(rig) == data

    # The set-up order: claim interface, set configuration, set interface, GET_DEVICE_ID.
    steps = []
    for e in request_log(rig):
        if e.get("req") in ("USBDEVFS_CLAIMINTERFACE", "USBDEVFS_SETCONFIGURATION",
                            "USBDEVFS_SETINTERFACE", "GET_DEVICE_ID") and not steps[-1:] == [e]:
            steps.append(e)
        if e.get("req") == "GET_DEVICE_ID":
            break
    assert [s["req"] for s in steps] == ["USBDEVFS_CLAIMINTERFACE", "USBDEVFS_SETCONFIGURATION",
                                         "USBDEVFS_SETINTERFACE", "GET_DEVICE_ID"]
    assert steps[0]["interface"] == 0 and steps[1]["configuration"] == 1
    assert (steps[2]["interface"], steps[2]["alt"]) == (0, 0)
    assert {k: steps[3][k] for k in ("request_type", "request", "value", "index", "length")} == \
        {"request_type": 0xA1, "request": 0, "value": 0, "index": 0, "length": 1023}

    # A second job right after prints completely.
    send(rig, b"second job\n" * 1000)
    wait_for(lambda: len(capture(rig)) >= len(data) + 11000, 10, "second job")
    assert capture(rig)[len(data):] == b"second job\n" * 1000
    assert daemon.running()


def test_unplug_during_a_job_then_replug(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    daemon = start(rig)
    sim(rig, "rate 200000")
    job = threading.Thread(target=send, args=(rig, os.urandom(1 << 20)))
    job.start()
    wait_for(lambda: len(capture(rig)) > 100000, 30, "the job under way")
    sim(rig, "unplug")
    job.join(60)
    assert not job.is_alive(), "the job did not end after the unplug"
    printed = len(capture(rig))
    assert printed < 1 << 20

    sim(rig, "rate 0")
    sim(rig, "replug")
    wait_for(lambda: sum(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig)) >= 2, 30,
             "USB printer connected again")
    send(rig, b"after replug\n")
    wait_for(lambda: capture(rig)[printed:].endswith(b"after replug\n"), 20, "next job")
    assert daemon.running()


def test_failed_transfer_reconnects_and_the_next_job_prints(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    daemon = start(rig)
    sim(rig, "fault eproto")
    send(rig, b"lost\n")
    wait_for(lambda: sum(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig)) >= 2, 30,
             "USB printer connected again")
    send(rig, b"next job\n")
    wait_for(lambda: capture(rig).endswith(b"next job\n"), 20, "next job")
    assert b"lost" not in capture(rig)
    assert daemon.running()
