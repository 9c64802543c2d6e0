"""Raw TCP printing to a USB printer played by devsim: a 1 MiB job arrives byte-identical
with the printer slowed so the port's queue fills, the set-up requests come in order, and
the port survives an unplug during a job, a replug and a failed transfer. A printer lost while
the end of a job is still queued aborts the job; the USB products print on every USB port, and
a product that cannot place USB devices refuses its USB port."""
import os
import select
import subprocess
import threading

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import CONNECT, history, stop_and_read_jobs
from usb_rig import BRINGUP_TIMEOUT, PRODUCT, capture, request_log, send, sim, start
from usb_rig import usb_rig  # noqa: F401 (the module's rig)


def setups(rig):
    """How often the daemon has set the printer up (read its device ID)."""
    return sum(e.get("req") == "GET_DEVICE_ID" for e in request_log(rig))


@pytest.fixture
def shared(usb_rig, request):  # noqa: F811
    """The module's rig (its output reported with a failing test); the printer is back at
    full speed after the test. Tests look only at what was printed after they began."""
    request.node.ps_rigs = [usb_rig]
    wait_for(lambda: printer_idle(usb_rig), 10, "printer idle before the test")
    yield usb_rig
    sim(usb_rig, "rate 0")


def printer_idle(rig):
    state = sim(rig, "state")
    return state["queued"] == 0


def test_raw_job_over_usb_arrives_byte_identical(shared):
    rig, daemon = shared, shared.daemon
    base = len(capture(rig))
    sim(rig, "rate 2000000")  # about half a second for the job: the port's queue fills
    data = os.urandom(1 << 20)
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 30, "the whole job printed")
    assert capture(rig)[base:] == data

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
    wait_for(lambda: len(capture(rig)) >= base + len(data) + 11000, 10, "second job")
    assert capture(rig)[base + len(data):] == b"second job\n" * 1000
    assert daemon.running()


def test_unplug_during_a_job_then_replug(shared):
    rig, daemon = shared, shared.daemon
    base, set_up = len(capture(rig)), setups(rig)
    sim(rig, "rate 200000")
    job = threading.Thread(target=send, args=(rig, os.urandom(1 << 20)))
    job.start()
    wait_for(lambda: len(capture(rig)) > base + 100000, 30, "the job under way")
    sim(rig, "unplug")
    job.join(60)
    assert not job.is_alive(), "the job did not end after the unplug"
    printed = len(capture(rig))
    assert printed - base < 1 << 20

    sim(rig, "rate 0")
    sim(rig, "replug")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    send(rig, b"after replug\n")
    wait_for(lambda: capture(rig)[printed:].endswith(b"after replug\n"), 20, "next job")
    assert daemon.running()


def test_failed_transfer_reconnects_and_the_next_job_prints(shared):
    rig, daemon = shared, shared.daemon
    base, set_up = len(capture(rig)), setups(rig)
    sim(rig, "fault eproto")
    send(rig, b"lost\n")
    wait_for(lambda: setups(rig) > set_up, 30, "USB printer connected again")
    send(rig, b"next job\n")
    wait_for(lambda: capture(rig).endswith(b"next job\n"), 20, "next job")
    assert b"lost" not in capture(rig)[base:]
    assert daemon.running()


JOB_CANCELED = 7
JOB_ABORTED = 8

# Runs in the peer namespace: sends stdin to the raw port, half-closes ("sent") and says how
# the daemon ended the connection: "closed" (orderly end) or "reset" (also before "sent").
ENDING_CLIENT = "data = __import__('sys').stdin.buffer.read()\n" + CONNECT + r"""
try:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    print("sent", flush=True)
    while s.recv(4096):
        pass
    print("closed", flush=True)
except OSError:
    print("reset", flush=True)
"""


def start_job(rig, data, port=9100):
    """A client in the peer namespace sending one whole job; it reports on its stdout."""
    client = rig.net.peer_popen(["/usr/bin/python3", "-c", ENDING_CLIENT, DEVICE_ADDR, str(port)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    client.stdin.write(data)
    client.stdin.close()
    return client


def line(client, timeout=30):
    ready, _, _ = select.select([client.stdout], [], [], timeout)
    return client.stdout.readline().decode().strip() if ready else ""


def daemon_read_everything(rig, port=9100):
    """The client's data and half-close were acknowledged (client side FIN-WAIT-2) and the
    daemon has read every byte: at most the end-of-input mark is left in its receive queue."""
    peer = rig.net.peer_run(["ss", "-tnH", "state", "connected", "dport", "=", f":{port}"])
    device = rig.net.device_run(["ss", "-tnH", "state", "connected", "sport", "=", f":{port}"])
    peer, device = peer.stdout.split(), device.stdout.split()
    return (peer[:1] == ["FIN-WAIT-2"] and device[:1] == ["CLOSE-WAIT"] and
            int(device[1]) <= 1)


def printer_busy(rig):
    """The printer's state while bulk-out transfers are in progress, else None."""
    state = sim(rig, "state")
    return state if state["queued"] > 0 else None


@pytest.mark.parametrize("loss", ["unplug", "fault eproto"])
def test_printer_lost_with_the_end_of_a_job_queued_aborts_the_job(make_rig, loss):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    daemon = start(rig)
    sim(rig, "hold 32768")  # the printer takes 32 KB of the job and then stalls
    data = os.urandom(48 * 1024)
    client = start_job(rig, data)
    # The client has sent everything, the daemon has taken all of it for the printer, and the
    # end of the job waits in the port's queue and in transfers still in progress.
    assert line(client) == "sent"
    wait_for(lambda: daemon_read_everything(rig), 30, "the whole job read by the daemon")
    wait_for(lambda: printer_busy(rig), 10, "transfers in progress")
    sim(rig, loss)
    ending = line(client)
    printed = capture(rig)
    assert 0 < len(printed) <= 32768
    assert printed == data[:len(printed)]

    # The job table agrees with the printer: the job is aborted, never completed, although the
    # client had handed over every byte.
    jobs = history(stop_and_read_jobs(rig, daemon))
    assert [(j["state"], j["bytes"]) for j in jobs] == [(JOB_ABORTED, len(data))]
    # The client learns of the failure: its connection is reset, not ended in order.
    assert ending == "reset"


@pytest.mark.parametrize("product,printers", [("usb1", 1), ("multi", 2)])
def test_every_usb_port_of_the_usb_products_prints(make_rig, product, printers):
    rig = make_rig(product=product, devsim_args=["--usb-printers", str(printers)])
    nodes = [f"bus/usb/001/{2 + k:03d}" for k in range(printers)]
    start(rig, nodes)
    # Logical printer k listens on 9100 + k and prints on printer port k, USB port k.
    for k, node in enumerate(nodes):
        job = f"job for USB port {k + 1}\n".encode() * 100
        send(rig, job, 9100 + k)
        wait_for(lambda: capture(rig, node) == job, 20, f"job on {node}")
    assert all(capture(rig, node) == f"job for USB port {k + 1}\n".encode() * 100
               for k, node in enumerate(nodes))


def test_product_without_a_hub_map_refuses_its_usb_port(make_rig):
    rig = make_rig(product="usb1", devsim_args=["--usb-printers", "1"])
    params = rig.path("/proc/product_params")
    params.write_text(params.read_text().replace("hw_project=311", "hw_project=399"))
    daemon = start(rig, wait_connected=False)
    daemon.wait_output("USB1 refused: project 399 has no USB hub map", 10, stream="stderr")

    # A job for the refused port ends at once instead of waiting for a printer that can never
    # connect; nothing reaches the printer, and the job is not recorded completed. (It may end
    # before the client is through connecting: the client then tries again, a job each time.)
    client = start_job(rig, b"never printed\n")
    assert client.wait(20) == 0
    assert client.stdout.read().split()[-1:] in ([b"closed"], [b"reset"])
    assert capture(rig) == b""
    # The USB devices are left alone: nothing scans or opens them.
    assert not any(e.get("op") == "open" for e in request_log(rig))
    jobs = history(stop_and_read_jobs(rig, daemon))
    assert jobs and all(j["state"] in (JOB_CANCELED, JOB_ABORTED) for j in jobs), jobs


def test_healthy_start_logs_no_error(make_rig):
    """A device with a working printer and no Wi-Fi adapter starts without error messages: the
    probes that most devices answer with a refusal (the USB OS string descriptor, which the
    printer and the root hub refuse, and the wireless interface, which is absent) stay quiet."""
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    daemon = start(rig)
    daemon.wait_output("Active Interface eth0", BRINGUP_TIMEOUT)
    os_string = [e for e in request_log(rig) if e.get("value") == 0x3EE]
    assert os_string and os_string[0]["result"] < 0  # asked and refused
    log = daemon.stdout() + daemon.stderr()
    assert "usb error" not in log
    assert "SIOCGIFFLAGS" not in log
    assert "WLAN Interface detected" not in log
