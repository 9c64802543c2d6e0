#!/usr/bin/python3
"""Runs the daemon against devsim in its own network namespace for a try-out (as root).

  sudo tools/demo.py [--product usb304] [--usb-printers 1] [--parports 0] [--typeb 0]
                    [--build DIR]
                    [-- daemon options]

Peers reach the device from the peer namespace:  ip netns exec <peerns> <command>.
A simulated USB printer takes raw jobs on port 9100; what it prints lands in
<root>/sim/bus_usb_001_002.out (a parallel printer's in <root>/sim/parport0.out).
Ctrl-C is forwarded to the daemon as SIGINT: it stops in order and exits with status 1, and
everything, the root with the capture file included, is removed afterwards. A restart that the
device asks for itself (status 1 without Ctrl-C) starts the daemon again, as on the board."""
import argparse
import os
import re
import shlex
import shutil
import signal
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
from harness import DEVICE_ADDR, PEER_ADDR, Rig  # noqa: E402

BRINGUP_SECONDS = 40
RAW_PORT = 9100  # raw TCP port of logical printer 1
FIRST_PRINTER = "bus/usb/001/002"  # devsim's USB printer on root port 0


def print_command(rig, address):
    """The command a peer runs to send FILE as a raw job: nc (netcat-openbsd) when present."""
    if shutil.which("nc"):
        send = f"nc -N {address} {RAW_PORT} < FILE"
    else:
        code = (f"import socket,sys; s=socket.create_connection(('{address}',{RAW_PORT})); "
                "s.sendall(sys.stdin.buffer.read()); s.shutdown(1); s.recv(1)")
        send = f"python3 -c {shlex.quote(code)} < FILE"
    return f"ip netns exec {rig.net.peer} {send}"


def device_addresses(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", rig.net.device_if],
                             check=False).stdout
    return re.findall(r"inet (\S+)", out)


def raw_port_open(rig):
    """The daemon listens on the raw port (its print services start after the address)."""
    out = rig.net.device_run(["ss", "-Hltn", f"sport = :{RAW_PORT}"], check=False).stdout
    return bool(out.strip())


def report_bringup(rig, daemon, usb_printers, parports=0):
    """Waits for the daemon's own bring-up and shows the address it gave itself."""
    deadline = time.monotonic() + BRINGUP_SECONDS
    while time.monotonic() < deadline and daemon.running():
        addresses = device_addresses(rig)
        ping = ["ping", "-c", "1", "-W", "1", addresses[0].split("/")[0]] if addresses else None
        if ping and rig.net.peer_run(ping, check=False).returncode == 0 and raw_port_open(rig):
            print(f"Device up at {', '.join(addresses)} (namespace {rig.net.device}); "
                  f"peers: ip netns exec {rig.net.peer} <command>", flush=True)
            print(f"Web interface: ip netns exec {rig.net.peer} curl http://{ping[-1]}/  (or a "
                  f"browser: ip netns exec {rig.net.peer} chromium --no-sandbox "
                  f"--user-data-dir=/tmp/ps-demo-browser http://{ping[-1]}/)", flush=True)
            if usb_printers or parports:
                first = FIRST_PRINTER if usb_printers else "parport0"
                capture = rig.root / "sim" / (first.replace("/", "_") + ".out")
                print(f"Print a file: {print_command(rig, ping[-1])}", flush=True)
                print(f"Printed bytes land in {capture}", flush=True)
            return
        time.sleep(0.2)
    if daemon.running():
        print(f"Device has no address after {BRINGUP_SECONDS} s", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", default="usb304", help="template under tools/products")
    parser.add_argument("--usb-printers", type=int, default=1, choices=range(0, 5),
                        help="simulated USB printers attached (default 1)")
    parser.add_argument("--parports", type=int, default=0, choices=range(0, 5),
                        help="simulated parallel printers attached (default 0)")
    parser.add_argument("--typeb", type=int, default=0, choices=range(0, 4),
                        help="devsim's Epson Type-B card in this mode (product typeb: 3)")
    parser.add_argument("--build", help="build directory holding printserverd and devsim")
    parser.add_argument("--daemon", help="printserverd binary (default: PS_DAEMON or build*/)")
    parser.add_argument("--devsim", help="devsim binary (default: PS_DEVSIM or build*/)")
    parser.add_argument("daemon_args", nargs="*", help="options for the daemon (after --)")
    opts = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("demo.py needs root (network namespaces)")
    if opts.build:
        build = Path(opts.build).resolve()
        os.environ["PS_DAEMON"] = str(build / "printserverd")
        os.environ["PS_DEVSIM"] = str(build / "tools" / "devsim" / "devsim")
    if opts.daemon:
        os.environ["PS_DAEMON"] = opts.daemon
    if opts.devsim:
        os.environ["PS_DEVSIM"] = opts.devsim

    rig = Rig(opts.product, devsim_args=["--usb-printers", str(opts.usb_printers),
                                         "--parports", str(opts.parports),
                                         "--typeb", str(opts.typeb)])
    try:
        # The daemon configures eth0 itself; without an -I of the caller it gets the demo
        # address that way (stored as if set at the printer panel).
        args = list(opts.daemon_args)
        if "-I" not in args:
            args += ["-I", DEVICE_ADDR]
        rig.net.set_peer_addr(PEER_ADDR)
        print(f"Device root {rig.root}; devsim control: {rig.root}/sim/control")
        print(f"Peer at {PEER_ADDR}; waiting for the device's network bring-up", flush=True)
        stopping = threading.Event()

        def forward(signum, frame):
            stopping.set()
            rig.daemon.send_signal(signal.SIGINT)

        signal.signal(signal.SIGINT, forward)
        signal.signal(signal.SIGTERM, forward)
        while True:
            daemon = rig.start_daemon(args, wait=None, inherit_output=True)
            if stopping.is_set():  # Ctrl-C while it was being started again
                daemon.send_signal(signal.SIGINT)
            threading.Thread(target=report_bringup, args=(rig, daemon, opts.usb_printers, opts.parports),
                             daemon=True).start()
            status = daemon.proc.wait()
            # Status 1 is a restart the device asked for (new parameters, the restart page):
            # started again as the board's start script does, with its stored settings.
            if status != 1 or stopping.is_set():
                break
            print("daemon exited with status 1 (a restart): starting it again", flush=True)
            args = list(opts.daemon_args)
        print(f"daemon exited with status {status}", flush=True)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        rig.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
