"""Raw TCP print jobs against the serial printer (a pseudo-terminal): clients queueing for the
same printer, a client that leaves while waiting, the job table "/var/JobList.1" across a
restart, a client that drops mid-job, XOFF/XON from the printer and a printer that stops
reading."""
import termios

import pytest

from raw_print import (JOB_COMPLETED, JOB_FILE_SIZE, OpenClient, history, job_list, job_states,
                       restart, send, start, stop_and_read_jobs, wait_taken_by_the_daemon)
from harness import PEER_ADDR, wait_for

JOB_IDLE = 1
JOB_PROTO_TCP = 1


@pytest.fixture
def serial_rig(make_rig):
    """A rig of the one-serial-port product with the pty printer on ttyS1 (daemon not started)."""
    return make_rig(product="serial1", printer="pty")


def test_second_client_on_the_same_port_waits_for_the_first(serial_rig):
    rig, printer = serial_rig, serial_rig.printer
    daemon = start(rig)
    first = OpenClient(rig)
    part1 = b"first job, part 1\n" * 200
    first.write(part1)
    printer.wait_printed(part1)

    second = OpenClient(rig)
    second_job = b"second job\n" * 50
    second.write(second_job)
    second.end()
    # More of the first job after the whole second one was sent: still only the first prints.
    part2 = b"first job, part 2\n" * 200
    first.write(part2)
    assert printer.wait_printed(part1 + part2) == part1 + part2

    first.finish()
    second.wait_closed()
    assert printer.wait_printed(part1 + part2 + second_job) == part1 + part2 + second_job

    jobs = history(stop_and_read_jobs(rig, daemon))
    assert [(j["state"], j["bytes"], j["printer"]) for j in jobs] == \
        [(JOB_COMPLETED, len(part1 + part2), 0), (JOB_COMPLETED, len(second_job), 0)]


def test_client_leaving_another_port_while_waiting_leaves_no_history(serial_rig):
    rig, printer = serial_rig, serial_rig.printer
    # Logical printer 2 on its own raw port, printing to the same printer port 1.
    daemon = start(rig, {"lp2_tcp_port": "9101", "lp2_prt_port": "1"})
    first = OpenClient(rig, 9100)
    part1 = b"first job\n" * 100
    first.write(part1)
    printer.wait_printed(part1)

    # Connects to logical printer 2 while port 1 is busy and leaves again: the daemon notices
    # and closes its side.
    OpenClient(rig, 9101).finish()

    part2 = b"rest of the first job\n"
    first.write(part2)
    first.finish()
    assert printer.wait_printed(part1 + part2) == part1 + part2

    image = stop_and_read_jobs(rig, daemon)
    jobs = history(image)
    assert [(j["state"], j["printer"], j["bytes"]) for j in jobs] == \
        [(JOB_COMPLETED, 0, len(part1 + part2))]
    # Logical printer 2 got a record (handed back idle at the tail), but no job.
    lp2 = [j["state"] for j in job_list(image) if j["printer"] == 1]
    assert lp2 == [JOB_IDLE]


def test_job_table_survives_a_restart_and_ids_continue(serial_rig):
    rig, printer = serial_rig, serial_rig.printer
    daemon = start(rig)
    expected = b""
    for n in range(3):
        job = f"job {n}\n".encode() * (n + 1)
        send(rig, job)
        expected += job
        assert printer.wait_printed(expected) == expected

    image = stop_and_read_jobs(rig, daemon)
    assert len(image) == JOB_FILE_SIZE
    before = [(j["id"], j["state"], j["host"], j["protocol"], j["bytes"]) for j in history(image)]
    assert [b[1:] for b in before] == [(JOB_COMPLETED, PEER_ADDR, JOB_PROTO_TCP, 6 * (n + 1))
                                       for n in range(3)]
    ids = [b[0] for b in before]
    assert ids == sorted(set(ids))

    # Started again on the same root: the table is read back, the next job gets a new id.
    daemon = restart(rig)
    send(rig, b"after restart\n")
    expected += b"after restart\n"
    assert printer.wait_printed(expected) == expected

    image = stop_and_read_jobs(rig, daemon)
    after = [(j["id"], j["state"], j["host"], j["protocol"], j["bytes"]) for j in history(image)]
    assert after[:3] == before
    assert after[3][0] == max(ids) + 1
    assert after[3][1:] == (JOB_COMPLETED, PEER_ADDR, JOB_PROTO_TCP, 14)


def test_client_dropping_mid_job_leaves_the_daemon_printing(serial_rig):
    rig, printer = serial_rig, serial_rig.printer
    daemon = start(rig)
    dropped = OpenClient(rig, reset=True)
    partial = b"half a job\n" * 100
    dropped.write(partial)
    printer.wait_printed(partial)
    dropped.finish()  # the connection is reset, the job never ends normally

    send(rig, b"next job\n")
    wait_for(lambda: printer.printed().endswith(b"next job\n"), 20, "next job printed")
    assert printer.printed() == partial + b"next job\n"
    assert daemon.running()
    jobs = history(stop_and_read_jobs(rig, daemon))
    assert len(jobs) == 2
    assert (jobs[1]["state"], jobs[1]["bytes"]) == (JOB_COMPLETED, 9)


def stopped_by_xoff(make_rig):
    """A job on a line with XON/XOFF flow control whose printer said XOFF after the first line:
    (rig, printer, daemon, client)."""
    rig = make_rig(product="serial1", printer="packet")
    printer = rig.printer
    daemon = start(rig, {"pp1_flowcontrol": "xon"})
    client = OpenClient(rig)
    client.write(b"before\n")
    printer.wait_printed(b"before\n")
    printer.reply(b"\x13")  # XOFF
    wait_for(lambda: any(e & termios.TIOCPKT_STOP for e in printer.flow_events()), 10,
             "output stopped")
    return rig, printer, daemon, client


def test_xoff_from_the_printer_holds_output_until_xon(make_rig):
    rig, printer, daemon, client = stopped_by_xoff(make_rig)
    client.write(b"held\n")
    # The daemon has taken the data and had its chance to write it: nothing came out.
    wait_taken_by_the_daemon(rig, len(b"before\nheld\n"))
    assert printer.printed() == b"before\n"

    printer.reply(b"\x11")  # XON
    client.finish()
    assert printer.wait_printed(b"before\nheld\n", 10) == b"before\nheld\n"
    assert daemon.running()


JOB_STOPPED = 6


def test_printer_that_stops_reading_marks_the_job_stopped(make_rig):
    rig, _, daemon, client = stopped_by_xoff(make_rig)  # the printer takes nothing more
    # More than the serial port buffers, so the pump runs out of room and waits.
    held = b"held line\n" * 20000
    client.write(held)
    rig.sim.clock_freeze()
    try:
        # Past the pump's wait for room, in steps through the device's waits until the job
        # shows stopped: the pump begins that wait once the port is full, unseen by the test.
        rig.fast_forward(lambda: "processing stopped" in job_states(rig).values(), step=100,
                         what="the job stopped")
    finally:
        rig.sim.clock_run()
    # The job table, saved while the printer is stalled, shows the job stopped.
    daemon.send_signal(2)
    assert daemon.wait_exit(20) == 1
    stalled = [j for j in job_list(rig.path("/var/JobList.1").read_bytes())
               if j["state"] > 2]
    assert [j["state"] for j in stalled] == [JOB_STOPPED]
