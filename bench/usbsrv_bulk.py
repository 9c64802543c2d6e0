#!/usr/bin/python3
"""Bulk-out throughput of the USB device server against raw TCP printing, in one run on one
daemon (option -U) with two simulated USB printers: a peer sends the job to raw port 9100 (the
USB printer port prints it to the printer in slot 1), and a USB server client claims the
printer in slot 2 and sends the same amount as bulk-out transfers (64 KiB by default), eight in
flight.
devsim counts the bytes (capture off). Prints MiB/s of both and their ratio.
Run as root after a build: /usr/bin/python3 bench/usbsrv_bulk.py [--build build] [--mib 256]
[--kib 64] [--smoke] (one tiny round, its figures checked: the build's check that the bench still
runs)"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402

PORT_PRINTER = "bus/usb/001/002"
SERVED = "bus/usb/001/003"
PRODUCT = "usb304"
IN_FLIGHT = 8


def printed(rig, node):
    return rig.sim.command(f"{node} state")["printed"]


def raw_port(rig, mib):
    from harness import DEVICE_ADDR, wait_for
    sys.path.insert(0, here)
    from usb_raw_tcp import sender

    base = printed(rig, PORT_PRINTER)
    start = time.monotonic()
    rig.net.peer_popen(["/usr/bin/python3", "-c", sender(), DEVICE_ADDR, "9100", str(mib)])
    wait_for(lambda: printed(rig, PORT_PRINTER) - base >= mib << 20, 600, "raw job printed",
             interval=0.01)
    return mib / (time.monotonic() - start)


def usb_server(rig, mib, kib):
    from harness import DEVICE_ADDR, wait_for
    from usbsrv_client import BULK, DONE, open_client

    c = open_client(rig, DEVICE_ADDR)

    devnum, bus = wait_for(lambda: c.device_on_port(2), 20, "slot-2 printer listed")
    assert c.connect(devnum, bus).status_class == DONE
    data = bytes(range(256)) * (kib * 4)
    count = mib * 1024 // kib
    start = time.monotonic()
    sent = done = 0
    while done < count:
        while sent < count and sent - done < IN_FLIGHT:
            c.send_transfer(devnum, bus, 0x01, BULK, out=data, transfer_id=sent)
            sent += 1
        r = c.reply()
        assert r.status_class == DONE, r
        done += 1
    rate = mib / (time.monotonic() - start)
    c.release(devnum, bus)
    c.close()
    return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--kib", type=int, default=64, help="size of one bulk-out transfer")
    opts = smoke.parse(parser, mib=1)
    build = os.path.abspath(opts.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "2"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.net.set_peer_addr()
        rig.start_daemon(["-U"])
        rig.wait_serving(30)  # the raw port and the USB device server listen
        log = rig.root / "sim" / (PORT_PRINTER.replace("/", "_") + ".log")
        wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                 "USB printer port connected")
        for node in (PORT_PRINTER, SERVED):
            rig.sim.command(f"{node} capture off")
        raw = raw_port(rig, opts.mib)
        served = usb_server(rig, opts.mib, opts.kib)
        print(f"raw port 9100 via the USB printer port: {raw:8.1f} MiB/s")
        print(f"USB device server bulk-out:             {served:8.1f} MiB/s")
        print(f"ratio server / raw port:                {served / raw:8.2f}")
        smoke.check(opts, {"raw port MiB/s": raw, "USB device server MiB/s": served})
    finally:
        rig.close()


if __name__ == "__main__":
    main()
