#!/usr/bin/python3
"""CPU used by an idle daemon (and by devsim answering its clock reads) over 10 seconds.
Run as root after a build: /usr/bin/python3 bench/idle_cpu.py [--build build] [--seconds 10]"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))


def cpu_seconds(pid):
    # Nanoseconds on the CPU, from the scheduler (finer than the tick-based utime/stime).
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    os.environ.setdefault("PS_DAEMON", os.path.join(args.build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(args.build, "tools", "devsim", "devsim"))
    from harness import Rig

    rig = Rig("usb1")
    try:
        rig.start_daemon()
        time.sleep(15)  # past the lamp test of the button task: the daemon is idle from here
        pids = {"daemon": rig.daemon.pid, "devsim": rig.devsim.proc.pid}
        before = {k: cpu_seconds(p) for k, p in pids.items()}
        t0 = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        for name, pid in pids.items():
            share = (cpu_seconds(pid) - before[name]) / elapsed * 100
            print(f"{name}: {share:.2f}% of one core over {elapsed:.1f} s idle")
    finally:
        rig.close()


if __name__ == "__main__":
    main()
