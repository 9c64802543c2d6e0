#!/usr/bin/python3
"""Print throughput of LPD and FTP next to raw TCP, in one run on one daemon: a job of `--mib`
MiB (1024 by default) from the peer namespace to logical printer 1, printed through the USB
printer port to devsim's printer (counting only, no capture file). Raw TCP sends to port 9100,
LPD sends one receive-job with the data file's length announced (RFC 1179), FTP stores to
"lp1" with curl. Each protocol `--runs` times (median), the time from the first connect to the
last byte at the printer. Run as root after a build:
/usr/bin/python3 bench/print_protocols.py [--build build] [--mib 1024] [--runs 3] [--smoke] (one
tiny round, its figures checked: the build's check that the bench still runs)"""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PASSWORD = "bench"

# Writes argv[1] MiB of a pattern to standard output (curl -T - reads it).
PATTERN = r"""
import sys
chunk = bytes(range(256)) * 4096
out = sys.stdout.buffer
for _ in range(int(sys.argv[1])):
    out.write(chunk)
out.flush()
"""

# One LPD receive-job: control file, then the data file of argv[2] MiB with its length.
LPD = r"""
import socket, sys
mib = int(sys.argv[2])
s = socket.create_connection((sys.argv[1], 515), timeout=120)
def ack():
    assert s.recv(1) == b"\0"
s.sendall(b"\x02lp1\n"); ack()
control = b"Hbench\nPbench\nNbench.dat\nldfA001bench\n"
s.sendall(b"\x02%d cfA001bench\n" % len(control)); ack()
s.sendall(control + b"\0"); ack()
s.sendall(b"\x03%d dfA001bench\n" % (mib << 20)); ack()
chunk = bytes(range(256)) * 4096
for _ in range(mib):
    s.sendall(chunk)
s.sendall(b"\0"); ack()
s.close()
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    args = smoke.parse(parser, mib=1, runs=1)
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params
    from raw_print import CONNECT

    raw = "mib = int(__import__('sys').argv[3])\n" + CONNECT.replace(
        "settimeout(30)", "settimeout(120)") + r"""
chunk = bytes(range(256)) * 4096
for _ in range(mib):
    s.sendall(chunk)
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
"""
    senders = {
        "raw TCP": lambda mib: ["/usr/bin/python3", "-c", raw, DEVICE_ADDR, "9100", str(mib)],
        "LPD": lambda mib: ["/usr/bin/python3", "-c", LPD, DEVICE_ADDR, str(mib)],
        "FTP": lambda mib: ["sh", "-c", f"/usr/bin/python3 -c \"$0\" {mib} | curl -sS -T - "
                            f"ftp://bench:{PASSWORD}@{DEVICE_ADDR}/lp1", PATTERN],
    }
    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    results = {}
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "passwd": PASSWORD})
        rig.net.set_peer_addr()
        rig.start_daemon()
        rig.wait_serving(30)  # the raw, LPD and FTP ports listen
        log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
        wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                 "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        printed = lambda: rig.sim.command(f"{PRINTER} state")["printed"]  # noqa: E731
        total = args.mib << 20
        for _ in range(args.runs):
            for name, command in senders.items():
                before = printed()
                start = time.monotonic()
                peer = rig.net.peer_popen(command(args.mib))
                wait_for(lambda: printed() >= before + total, 900, f"{name} job printed",
                         interval=0.01)
                seconds = time.monotonic() - start
                peer.wait(120)
                results.setdefault(name, []).append(total / seconds / 1e6)
                # The job ends (the printer's quiet time) before the next protocol starts.
                if not args.smoke:
                    time.sleep(3)
    finally:
        rig.close()

    print(f"print_protocols: {args.mib} MiB to the USB printer, median of {args.runs}")
    raw_rate = statistics.median(results["raw TCP"])
    for name, rates in results.items():
        rate = statistics.median(rates)
        print(f"  {name:<8} {rate:8.1f} MB/s   {rate / raw_rate:5.2f} of raw TCP")
    smoke.check(args, {f"{name} MB/s": statistics.median(rates)
                       for name, rates in results.items()})


if __name__ == "__main__":
    main()
