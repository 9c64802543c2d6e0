#!/usr/bin/python3
"""Runs the daemon against devsim in its own network namespace for a try-out (as root).

  sudo tools/demo.py [--product usb304] [--usb-printers 1] [--parports 0] [--typeb 0]
                    [--vask] [--keep-root] [--build DIR]
                    [-- daemon options]

Peers reach the device from the peer namespace:  ip netns exec <peerns> <command>.
A simulated USB printer takes raw jobs on port 9100; what it prints lands in
<root>/sim/bus_usb_001_002.out (a parallel printer's in <root>/sim/parport0.out, the Type-B
card's in <root>/sim/epsb.out, the VASK card's in <root>/sim/dot4_vask_print.out).
The daemon's messages go to this terminal; devsim's to <root>/out/devsim.stdout and .stderr.
Ctrl-C is forwarded to the daemon as SIGINT: it stops in order and exits with status 1, and
everything, the root with its logs and capture files included, is removed afterwards unless
--keep-root is given. A restart that the device asks for itself (status 1 without Ctrl-C) or
the end after a firmware write (status 2: the board starts the new image) starts the daemon
again, as on the board."""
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
# Exit statuses after which the board's start script starts the daemon again.
RESTART_STATUSES = {1: "a restart", 2: "a firmware update: the board starts the new image"}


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


def capture_file(opts):
    """The file where devsim writes what the first printer prints, or None without a printer."""
    if opts.usb_printers:
        name = FIRST_PRINTER.replace("/", "_")
    elif opts.parports:
        name = "parport0"
    elif opts.typeb:
        name = "epsb"
    elif opts.vask:
        name = "dot4_vask_print"
    else:
        return None
    return f"{name}.out"


def report_bringup(rig, daemon, capture):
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
            if capture:
                print(f"Print a file: {print_command(rig, ping[-1])}", flush=True)
                print(f"Printed bytes land in {rig.root / 'sim' / capture}", flush=True)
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
    parser.add_argument("--vask", action="store_true",
                        help="devsim's VASK card (product vask1)")
    parser.add_argument("--keep-root", action="store_true",
                        help="keep the device root (logs, captured prints) after the demo")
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

    devsim_args = ["--usb-printers", str(opts.usb_printers), "--parports", str(opts.parports),
                   "--typeb", str(opts.typeb)]
    if opts.vask:
        devsim_args.append("--vask")
    rig = Rig(opts.product, devsim_args=devsim_args)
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
            threading.Thread(target=report_bringup, args=(rig, daemon, capture_file(opts)),
                             daemon=True).start()
            status = daemon.proc.wait()
            # A restart the device asked for (new parameters, the restart page) or the end
            # after a firmware write: started again as the board's start script does, with its
            # stored settings (here the same binary: the written image is not run).
            if status not in RESTART_STATUSES or stopping.is_set():
                break
            print(f"daemon exited with status {status} ({RESTART_STATUSES[status]}): "
                  "starting it again", flush=True)
            args = list(opts.daemon_args)
        print(f"daemon exited with status {status}", flush=True)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        rig.keep_root = opts.keep_root
        rig.close()
        if opts.keep_root:
            print(f"Device root kept in {rig.root}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
