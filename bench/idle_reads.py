#!/usr/bin/python3
"""Board clock reads of an idle daemon per second of board time, measured the way the idle test
measures them (the simulator's request log), over several windows after start-up; the serial
product with its address, as in tests/integration/test_idle_and_activity.py. Prints each
window and the highest. Compare with MAX_IDLE_READS_PER_SECOND in that test.
Run as root after a build: /usr/bin/python3 bench/idle_reads.py [--build build] [--windows 5]
[--ticks 200] [--smoke] (one short window, its figure checked: the build's check that the bench
still runs); for a loaded machine run it under `taskset -c 0` beside a busy loop there."""
import argparse
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402


def clock_reads(rig):
    return len(rig.sim.requests("gpio", "GPIO_GET_CLOCK"))


def figures(started, windows):
    """The figures of a run: the highest rate of the windows ((reads, ticks) each) and the reads
    up to the first window. An idle daemon may read the clock not once in a short window: no
    reads is the figure at its best, so the rate may be 0; the start-up, which always reads it,
    shows that the reads are counted at all. A window without board time gives no rate."""
    rates = [n * 100 / ticks for n, ticks in windows if ticks > 0]
    return {"highest reads/s": max(rates) if rates else None, "clock reads at start-up": started}


ZERO_OK = {"highest reads/s"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--windows", type=int, default=5)
    parser.add_argument("--ticks", type=int, default=200)
    args = smoke.parse(parser, windows=1, ticks=50)
    os.environ.setdefault("PS_DAEMON", os.path.join(args.build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(args.build, "tools", "devsim", "devsim"))
    from harness import Rig, wait_for
    from raw_print import PtyPrinter, start

    rig = Rig("serial1")
    printer = None
    try:
        printer = PtyPrinter(rig.path("/dev/ttyS1"))
        start(rig)
        started = clock_reads(rig)
        print(f"{started} reads up to the first window", flush=True)
        windows = []
        for _ in range(args.windows):
            tick, reads = rig.sim.clock(), clock_reads(rig)
            wait_for(lambda: rig.sim.clock() >= tick + args.ticks, args.ticks / 10,
                     "board time")
            windows.append((clock_reads(rig) - reads, rig.sim.clock() - tick))
            n, ticks = windows[-1]
            print(f"{n} reads in {ticks} ticks: {n * 100 / ticks:.1f}/s", flush=True)
        got = figures(started, windows)
        print(f"highest {got['highest reads/s']:.1f}/s")
        smoke.check(args, got, zero_ok=ZERO_OK)
    finally:
        if printer:
            printer.close()
        rig.close()


if __name__ == "__main__":
    main()
