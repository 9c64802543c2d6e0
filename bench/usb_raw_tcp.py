#!/usr/bin/python3
"""Raw TCP printing over USB, in one run: a bare usbfs submit/reap loop against the simulated
printer (from bench_usb_print; a reference, not a bound), the USB printer port in-process
(bench_usb_print), and end to end: a peer in
its own namespace sends the job to the daemon's raw port 9100, the daemon prints it through the
USB printer port to devsim's printer. devsim counts the bytes (capture off) so the disk stays out.
Run as root after a build: /usr/bin/python3 bench/usb_raw_tcp.py [--build build] [--mib 1024]
[--smoke] (one tiny round, its figures checked: the build's check that the bench still runs)"""
import argparse
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"  # a board with a hub map: root port 0 of bus 1 is USB slot 0


def sender():
    """Runs in the peer namespace: sends argv[3] mebibytes of a pattern, half-closes, waits for
    the close."""
    from raw_print import CONNECT

    connect = CONNECT.replace("settimeout(30)", "settimeout(120)")
    return "mib = int(__import__('sys').argv[3])\n" + connect + r"""
chunk = bytes(range(256)) * 1024
for _ in range(mib * 4):
    s.sendall(chunk)
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
s.close()
"""


def printed(rig, field="printed"):
    return rig.sim.command(f"{PRINTER} state")[field]


def end_to_end(mib, printer_setup=None, params=None, connected=None, field="printed"):
    """MB/s of one raw TCP job of `mib` MiB to the simulated USB printer. `printer_setup(rig)`
    scripts the printer before the start, `params` adds parameters, `connected(rig, daemon)`
    waits until the port is ready (default: the printer's device ID was read), and `field` is
    the printer's state field that counts the printed bytes."""
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        if printer_setup:
            printer_setup(rig)
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", **(params or {})})
        rig.net.set_peer_addr()
        daemon = rig.start_daemon()
        rig.wait_serving(30)
        if connected:
            connected(rig, daemon)
        else:
            log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
            wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                     "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        base = printed(rig, field)
        total = mib << 20
        start = time.monotonic()
        peer = rig.net.peer_popen(["/usr/bin/python3", "-c", sender(), DEVICE_ADDR, "9100",
                                   str(mib)])
        wait_for(lambda: printed(rig, field) - base >= total, 600, "the whole job printed",
                 interval=0.01)
        seconds = time.monotonic() - start
        peer.wait(60)
        return total / seconds / 1e6
    finally:
        rig.close()


def inproc_rate(out):
    """The USB printer port's MB/s in bench_usb_print's report (None when missing)."""
    match = re.search(r"USB printer port .*?([\d.]+) MB/s", out)
    return float(match.group(1)) if match else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=1024)
    args = smoke.parse(parser, mib=1)
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))

    inproc = subprocess.run([os.path.join(build, "bench", "bench_usb_print"), str(args.mib)],
                            capture_output=True, text=True, check=True)
    print(inproc.stdout, end="")
    rate = end_to_end(args.mib)
    print(f"usb_raw_tcp: {args.mib} MiB")
    print(f"  raw TCP 9100 → daemon → USB → simulator: {rate:8.1f} MB/s")
    smoke.check(args, {"in-process MB/s": inproc_rate(inproc.stdout), "end to end MB/s": rate})


if __name__ == "__main__":
    main()
