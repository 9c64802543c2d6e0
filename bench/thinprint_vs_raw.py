#!/usr/bin/python3
"""ThinPrint throughput next to raw TCP, in one run on one daemon: a compressible job of `--mib`
MiB (text lines) from the peer namespace to logical printer 1, printed through the USB printer
port to devsim's printer (counting only, no capture file). Raw TCP sends the bytes to port
9100; ThinPrint sends them as zlib packets of 32000 bytes each (compressed once beforehand:
the client's compression is not what is measured), each answered before the next. Each
protocol `--runs` times (median), the time from the first connect to the last byte at the
printer; also the bytes each protocol put on the wire. Run as root after a build:
/usr/bin/python3 bench/thinprint_vs_raw.py [--build build] [--mib 256] [--runs 3] [--smoke] (one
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
CHUNK = 32000

# The job's repeating unit: text lines that compress well, CHUNK bytes.
UNIT = r"""
line = b"ThinPrint bench line: the quick brown fox jumps over the lazy dog 0123456789\r\n"
unit = (line * (CHUNK // len(line) + 1))[:CHUNK]
"""

RAW = "import socket, sys\nCHUNK = %d\n" % CHUNK + UNIT + r"""
count = int(sys.argv[2])
s = socket.create_connection((sys.argv[1], 9100), timeout=120)
block = unit * 32
for _ in range(count // 32):
    s.sendall(block)
for _ in range(count % 32):
    s.sendall(unit)
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
"""

THINPRINT = "import socket, sys\nCHUNK = %d\n" % CHUNK + UNIT + r"""
sys.path.insert(0, sys.argv[3])
from thinprint_client import CMD_PRINT, OK, WAIT, header, packet
count = int(sys.argv[2])
s = socket.create_connection((sys.argv[1], 4000), timeout=120)
def reply():
    while True:
        byte = s.recv(1)
        assert byte, "closed"
        if byte[0] != WAIT:
            return byte[0]
assert s.recv(1) == b"\x94"
s.sendall(header(CMD_PRINT))
assert reply() == OK
p = packet(unit)
for _ in range(count):
    s.sendall(p)
    assert reply() == OK
s.sendall(packet(b""))
while s.recv(4096):
    pass
print(len(p) * count, flush=True)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = smoke.parse(parser, mib=1, runs=1)
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    count = (args.mib << 20) // CHUNK
    total = count * CHUNK
    client_dir = os.path.join(here, "..", "tests", "integration")
    senders = {
        "raw TCP": ["/usr/bin/python3", "-c", RAW, DEVICE_ADDR, str(count)],
        "ThinPrint": ["/usr/bin/python3", "-c", THINPRINT, DEVICE_ADDR, str(count), client_dir],
    }
    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    results = {}
    wire = 0
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.net.set_peer_addr()
        rig.start_daemon()
        rig.wait_serving(30)  # the raw and ThinPrint ports listen
        log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
        wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                 "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        printed = lambda: rig.sim.command(f"{PRINTER} state")["printed"]  # noqa: E731
        for _ in range(args.runs):
            for name, command in senders.items():
                before = printed()
                start = time.monotonic()
                peer = rig.net.peer_popen(command, stdout=-1)
                wait_for(lambda: printed() >= before + total, 900, f"{name} job printed",
                         interval=0.01)
                seconds = time.monotonic() - start
                out, _ = peer.communicate(timeout=120)
                if name == "ThinPrint":
                    wire = int(out.decode().strip())
                results.setdefault(name, []).append(total / seconds / 1e6)
                # The job ends (the printer's quiet time) before the next protocol starts.
                if not args.smoke:
                    time.sleep(3)
    finally:
        rig.close()

    print(f"thinprint_vs_raw: {total / 1e6:.0f} MB of text lines to the USB printer, "
          f"median of {args.runs}; ThinPrint sent {wire / 1e6:.1f} MB")
    raw_rate = statistics.median(results["raw TCP"])
    for name, rates in results.items():
        rate = statistics.median(rates)
        print(f"  {name:<10} {rate:8.1f} MB/s   {rate / raw_rate:5.2f} of raw TCP")
    smoke.check(args, {f"{name} MB/s": statistics.median(rates) for name, rates in results.items()}
                | {"ThinPrint bytes sent": wire})


if __name__ == "__main__":
    main()
