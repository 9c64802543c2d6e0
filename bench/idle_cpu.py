#!/usr/bin/python3
"""CPU used by an idle daemon (and by devsim serving its clock page) and how often the daemon
wakes, over 10 seconds. Goal: under 0.1 % of one core.
Run as root after a build: /usr/bin/python3 bench/idle_cpu.py [--build build] [--seconds 10]
[--settle 15] [--smoke] (one short window, its figures checked: the build's check that the bench
still runs)"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402


def schedstat(pid):
    """(seconds on the CPU, times it was put on a CPU): the scheduler's own counts, finer
    than the tick-based utime/stime."""
    with open(f"/proc/{pid}/schedstat") as f:
        run_ns, _wait_ns, slices = f.read().split()[:3]
    return int(run_ns) / 1e9, int(slices)


def clock_reads(rig):
    return len(rig.sim.requests("gpio", "GPIO_GET_CLOCK"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=15.0,
                        help="seconds after the start before measuring")
    args = smoke.parse(parser, seconds=1.0, settle=1.0)
    os.environ.setdefault("PS_DAEMON", os.path.join(args.build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(args.build, "tools", "devsim", "devsim"))
    from harness import Rig

    rig = Rig("usb1")
    try:
        rig.start_daemon()
        time.sleep(args.settle)  # past the lamp test of the button task: idle from here
        pids = {"daemon": rig.daemon.pid, "devsim": rig.devsim.proc.pid}
        before = {k: schedstat(p) for k, p in pids.items()}
        reads_before = clock_reads(rig)
        t0 = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        after = {k: schedstat(p) for k, p in pids.items()}
        reads = clock_reads(rig) - reads_before  # after the counts: devsim works to answer it
        figures = {}
        for name in pids:
            cpu = (after[name][0] - before[name][0]) / elapsed * 100
            wakes = (after[name][1] - before[name][1]) / elapsed
            print(f"{name}: {cpu:.3f}% of one core, {wakes:.1f} wake-ups/s over {elapsed:.1f} s idle")
            figures |= {f"{name} % of one core": cpu, f"{name} wake-ups/s": wakes}
        print(f"daemon clock reads: {reads / elapsed:.1f}/s")
        figures["daemon clock reads/s"] = reads / elapsed
        smoke.check(args, figures, zero_ok=set(figures))  # idle: none of them need be above 0
    finally:
        rig.close()


if __name__ == "__main__":
    main()
