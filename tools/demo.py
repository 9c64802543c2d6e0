#!/usr/bin/python3
"""Runs the daemon against devsim in its own network namespace for a try-out (as root).

  sudo tools/demo.py [--product usb1] [--build DIR] [-- daemon options]

Peers reach the device from the peer namespace:  ip netns exec <peerns> <command>.
Ctrl-C is forwarded to the daemon (its orderly stop); everything is removed afterwards."""
import argparse
import os
import re
import signal
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
from harness import DEVICE_ADDR, PEER_ADDR, Rig  # noqa: E402

BRINGUP_SECONDS = 40


def device_addresses(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", rig.net.device_if],
                             check=False).stdout
    return re.findall(r"inet (\S+)", out)


def report_bringup(rig, daemon):
    """Waits for the daemon's own bring-up and shows the address it gave itself."""
    deadline = time.monotonic() + BRINGUP_SECONDS
    while time.monotonic() < deadline and daemon.running():
        addresses = device_addresses(rig)
        ping = ["ping", "-c", "1", "-W", "1", addresses[0].split("/")[0]] if addresses else None
        if ping and rig.net.peer_run(ping, check=False).returncode == 0:
            print(f"Device up at {', '.join(addresses)} (namespace {rig.net.device}); "
                  f"peers: ip netns exec {rig.net.peer} <command>", flush=True)
            return
        time.sleep(0.2)
    if daemon.running():
        print(f"Device has no address after {BRINGUP_SECONDS} s", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", default="usb1", help="template under tools/products")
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

    rig = Rig(opts.product)
    try:
        # The daemon configures eth0 itself; without an -I of the caller it gets the demo
        # address that way (stored as if set at the printer panel).
        args = list(opts.daemon_args)
        if "-I" not in args:
            args += ["-I", DEVICE_ADDR]
        rig.net.set_peer_addr(PEER_ADDR)
        print(f"Device root {rig.root}; devsim control: {rig.root}/sim/control")
        print(f"Peer at {PEER_ADDR}; waiting for the device's network bring-up", flush=True)
        daemon = rig.start_daemon(args, wait=None, inherit_output=True)
        threading.Thread(target=report_bringup, args=(rig, daemon), daemon=True).start()
        forward = lambda signum, frame: daemon.send_signal(signal.SIGINT)  # noqa: E731
        signal.signal(signal.SIGINT, forward)
        signal.signal(signal.SIGTERM, forward)
        status = daemon.proc.wait()
        print(f"daemon exited with status {status}", flush=True)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        rig.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
