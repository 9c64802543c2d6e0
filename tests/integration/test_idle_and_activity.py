"""An idle daemon sleeps until its next deadline instead of passing its main loop every tick,
and the network-activity signal reaches the board at most once a tick however much data comes
in. One daemon (serial printer on a pseudo-terminal) serves the module."""
import os

import pytest

from harness import Rig, wait_for
from raw_print import OpenClient, PtyPrinter, start

# Each main-loop pass reads the board clock; a daemon that passed every tick read it 100 times
# a second. Sleeping until the next deadline leaves the passes of the waiting tasks' timers
# and the longest sleep's cap; with the mail, IPP notifier and discovery tasks a fresh daemon
# reads it 21-27 times a second here (38 under a sanitizer on a loaded machine).
MAX_IDLE_READS_PER_SECOND = 50


@pytest.fixture(scope="module")
def shared():
    """The serial product with the pty printer on ttyS1, up with its address."""
    rig = Rig("serial1")
    printer = None
    try:
        printer = PtyPrinter(rig.path("/dev/ttyS1"))
        start(rig)
        yield rig, printer
    finally:
        if printer:
            printer.close()
        rig.close()


@pytest.fixture
def device(shared, request):
    request.node.ps_rigs = [shared[0]]  # the daemon's output in the report of a failure
    return shared


def clock_reads(rig):
    return len(rig.sim.requests("gpio", "GPIO_GET_CLOCK"))


def activity_requests(rig):
    return len(rig.sim.requests("gpio", "GPIO_NET_ACTIVITY"))


def test_idle_daemon_reads_the_clock_only_when_it_wakes(device):
    rig, _ = device
    first_tick, first_reads = rig.sim.clock(), clock_reads(rig)
    # Two seconds of board time, the clock running as on the board.
    wait_for(lambda: rig.sim.clock() >= first_tick + 200, 10, "two seconds of board time")
    ticks, reads = rig.sim.clock() - first_tick, clock_reads(rig) - first_reads
    per_second = reads * 100 / ticks
    assert per_second < MAX_IDLE_READS_PER_SECOND, f"{reads} clock reads in {ticks} ticks"
    assert rig.daemon.running()


def test_job_within_one_tick_raises_the_activity_signal_once(device):
    rig, printer = device
    already = len(printer.printed())
    data = os.urandom(1 << 20)  # 64 chunks or more
    rig.sim.clock_freeze()
    try:
        rig.sim.clock_advance(1)  # a tick in which nothing has been signalled yet
        before = activity_requests(rig)
        client = OpenClient(rig)
        client.write(data)
        wait_for(lambda: len(printer.printed()) >= already + len(data), 30,
                 "the job's data printed")
        during = activity_requests(rig) - before
        rig.sim.clock_advance(1)
        client.write(b"next tick\n")
        wait_for(lambda: len(printer.printed()) >= already + len(data) + 10, 10,
                 "the data of the next tick printed")
        after = activity_requests(rig) - before
    finally:
        rig.sim.clock_run()
    client.finish()
    assert printer.printed()[already:] == data + b"next tick\n"
    assert during == 1
    assert after == 2
    assert rig.sim.gpio_state()["net_activity"] == 1
