#!/usr/bin/python3
"""Runs the daemon against devsim in its own network namespace for a try-out (as root).

  sudo tools/demo.py [--product usb1] [--build DIR] [-- daemon options]

Peers reach the device from the peer namespace:  ip netns exec <peerns> <command>.
Ctrl-C is forwarded to the daemon (its orderly stop); everything is removed afterwards."""
import argparse
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
from harness import DEVICE_ADDR, PEER_ADDR, Rig  # noqa: E402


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
        # Until the daemon configures its own network, the demo gives eth0 its address.
        rig.net.set_device_addr(DEVICE_ADDR)
        rig.net.set_peer_addr(PEER_ADDR)
        print(f"Device root {rig.root}; devsim control: {rig.root}/sim/control")
        print(f"Device at {DEVICE_ADDR} (namespace {rig.net.device}); "
              f"peers: ip netns exec {rig.net.peer} <command>", flush=True)
        daemon = rig.start_daemon(opts.daemon_args, wait=None, inherit_output=True)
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
