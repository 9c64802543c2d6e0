"""An idle daemon sleeps until its next deadline instead of passing its main loop every tick,
and the network-activity signal reaches the board at most once a tick however much data comes
in. One daemon (serial printer on a pseudo-terminal) serves the module."""
import os

import pytest

from harness import wait_for
from raw_print import OpenClient, start

# A daemon that passed its main loop every tick read the board clock 100 times a second. It
# sleeps until its next deadline, and a wake-up reads the clock once for the pass, its timers
# and the task it runs: what is left is one read per wake-up of a waiting task (the port
# daemon's pass, the lamp test, the mDNS name retries, SNTP, ARP). Measured in the two seconds
# after the first two once the services listen: 3.5-4 a second, 4.5 under a sanitizer on one loaded core; 2.5 once
# start-up is over. Reading it at every timer check of a pass was 21-27 (38 under a sanitizer).
MAX_IDLE_READS_PER_SECOND = 10
# While a job prints the main loop passes thousands of times a second (each pty refill wakes
# it); a reading under a millisecond old and of the same tick serves every pass, so the board is
# read at most once a millisecond and once more as a tick begins: 11 a tick. Measured 2.5-4.5 a
# tick (release and sanitizer builds); reading it after every wake-up was one read a pass, 23-33
# a tick.
MAX_BUSY_READS_PER_TICK = 12


@pytest.fixture(scope="module")
def shared(make_module_rig):
    """The serial product with the pty printer on ttyS1, up with its address."""
    rig = make_module_rig("serial1", printer="pty")
    start(rig)
    return rig, rig.printer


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
    # The start-up's services are up (start waits for them), and the first two seconds after
    # it pass (its tasks' first steps): what follows is the idle daemon.
    settled = rig.sim.clock() + 200
    wait_for(lambda: rig.sim.clock() >= settled, 10, "two seconds after the start-up")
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


def test_job_reads_the_clock_at_most_once_a_millisecond(device):
    rig, printer = device
    already = len(printer.printed())
    data = os.urandom(8 << 20)
    first_tick, first_reads = rig.sim.clock(), clock_reads(rig)
    client = OpenClient(rig)
    client.write(data)
    wait_for(lambda: len(printer.printed()) >= already + len(data), 60, "the job's data printed")
    ticks, reads = rig.sim.clock() - first_tick, clock_reads(rig) - first_reads
    client.finish()
    assert printer.printed()[already:] == data
    # One tick of slack for the reads of the start and the end of the window.
    assert reads <= MAX_BUSY_READS_PER_TICK * (ticks + 1), f"{reads} clock reads in {ticks} ticks"
