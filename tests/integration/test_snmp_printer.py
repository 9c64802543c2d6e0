"""The agent's kernel groups and printer rows against net-snmp's tools in the peer namespace:
ifTable of the device's eth0, Host Resources and Printer MIB rows with the USB printer's maker
and model, a raw job in the job table, the status page started by the action variable, and a
printer status change in devsim sent as a printer trap to snmptrapd and shown as an alert row.
One daemon serves the module."""
import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from raw_print import send
from snmp_tools import (PRINTER, READY, snmp, start_device, start_trap_receiver, usb_printer_rig,
                        value_of, walk)

TRAP_COMMUNITY = "prtcom"
PAPER_EMPTY = 0x38  # IEEE 1284 status byte: selected, no error, paper empty


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


@pytest.fixture(scope="module")
def rig():
    rig = usb_printer_rig()
    try:
        start_trap_receiver(rig, numeric=True)
        start_device(rig, {"nf_trap_ip1": PEER_ADDR, "nf_trap_com1": TRAP_COMMUNITY,
                           "nf_trap_pr1": "on", "nf1_trap_mask1": "2"})
        wait_for(lambda: "Cold Start" in rig.trap_log.read_text(), 20, "cold-start trap")
        yield rig
    finally:
        rig.close()


def test_interface_table_shows_eth0_up(shared):
    count = int(value_of(shared, ".1.3.6.1.2.1.2.1.0").split()[-1])
    names = {oid.rsplit(".", 1)[1]: v for oid, v in walk(shared, ".1.3.6.1.2.1.2.2.1.2").items()}
    assert len(names) == count >= 2
    index = next(i for i, v in names.items() if v == 'STRING: "eth0"')
    assert value_of(shared, f".1.3.6.1.2.1.2.2.1.3.{index}") == "INTEGER: 6"  # ethernetCsmacd
    assert value_of(shared, f".1.3.6.1.2.1.2.2.1.8.{index}") == "INTEGER: 1"  # up
    # The device's own address shows in ipAddrTable with eth0's index.
    assert value_of(shared, f".1.3.6.1.2.1.4.20.1.2.{DEVICE_ADDR}") == f"INTEGER: {index}"
    # The agent's own socket is in udpTable.
    assert any(oid.endswith(".161") for oid in walk(shared, ".1.3.6.1.2.1.7.5.1.2"))


def test_printer_rows_show_maker_and_model(shared):
    wait_for(lambda: "SimPrinter" in snmp(shared, "snmpget", ".1.3.6.1.2.1.25.3.2.1.3.1",
                                          check=False).stdout, 20, "printer identified")
    assert value_of(shared, ".1.3.6.1.2.1.25.3.2.1.3.1") == 'STRING: "Acme SimPrinter 100"'
    assert value_of(shared, ".1.3.6.1.2.1.43.5.1.1.16.1") == 'STRING: "SimPrinter 100"'
    assert value_of(shared, ".1.3.6.1.4.1.9157.2.2.2.1.15.1") == 'STRING: "SimPrinter 100"'
    assert value_of(shared, ".1.3.6.1.4.1.9157.2.2.2.1.16.1") == 'STRING: "Acme"'
    assert value_of(shared, ".1.3.6.1.2.1.25.3.2.1.2.1") == "OID: .1.3.6.1.2.1.25.3.1.5"


JOBS = ".1.3.6.1.4.1.9157.2.22"


def test_raw_job_shows_in_the_job_table(shared):
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: "SimPrinter" in snmp(shared, "snmpget", ".1.3.6.1.2.1.25.3.2.1.3.1",
                                          check=False).stdout, 20, "printer identified")
    data = b"job through raw TCP for the job table\r\n"
    send(shared, data)
    wait_for(lambda: data in capture(shared), 20, "job printed")
    # The newest job is row 1; it is completed (9) once the receiver has ended it.
    wait_for(lambda: walk(shared, JOBS).get(f"{JOBS}.2.1.2.1") == "INTEGER: 9", 20,
             "job completed in the table")
    rows = walk(shared, JOBS)
    assert int(rows[f"{JOBS}.1.0"].split()[-1]) >= 1
    assert rows[f"{JOBS}.2.1.3.1"] == "INTEGER: 1"  # raw TCP
    assert rows[f"{JOBS}.2.1.6.1"] == f"INTEGER: {len(data)}"
    assert rows[f"{JOBS}.2.1.9.1"] == "INTEGER: 1"  # printer port 1
    assert rows[f"{JOBS}.2.1.11.1"] == "INTEGER: 0"  # size in bytes
    count = int(rows[f"{JOBS}.1.0"].split()[-1])
    assert not any(oid.endswith(f".{count + 1}") for oid in rows if oid.startswith(JOBS + ".2."))


def test_action_variable_prints_the_status_page(shared):
    before = len(capture(shared))
    snmp(shared, "snmpset", ".1.3.6.1.4.1.9157.2.8.1.0", "i", "11")
    wait_for(lambda: b"Status Page" in capture(shared)[before:], 20, "status page printed")
    assert value_of(shared, ".1.3.6.1.4.1.9157.2.8.1.0") == "INTEGER: 0"
    # The product has one printer port: a page on a second one is refused.
    snmp(shared, "snmpset", ".1.3.6.1.4.1.9157.2.8.1.0", "i", "12")
    assert value_of(shared, ".1.3.6.1.4.1.9157.2.8.1.0") == "INTEGER: -1"


def printer_idle(rig):
    return value_of(rig, ".1.3.6.1.2.1.25.3.5.1.1.1") == "INTEGER: 3"


@pytest.fixture
def printer_ready_again(shared):
    """The printer ready and idle again after a test that takes its paper away."""
    yield
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: printer_idle(shared), 20, "printer idle again")


def test_paper_empty_sends_a_printer_trap(shared, printer_ready_again):
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: printer_idle(shared), 20, "printer idle")
    # Only the traps sent from now on: an earlier paper-out sent the same one.
    seen = len(shared.trap_log.read_text())
    shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    wait_for(lambda: ".1.3.6.1.4.1.9157.2.2.2.1.2.1 = INTEGER: 2" in
             shared.trap_log.read_text()[seen:], 20, "printer trap")
    log = shared.trap_log.read_text()[seen:]
    assert "Enterprise Specific Trap (1)" in log and f"community {TRAP_COMMUNITY}" in log
    assert value_of(shared, ".1.3.6.1.2.1.25.3.5.1.1.1") == "INTEGER: 1"  # other: no paper
    state = value_of(shared, ".1.3.6.1.2.1.25.3.5.1.2.1")
    assert state.startswith("Hex-STRING: 40 00") or state == 'STRING: "@"', state
    assert value_of(shared, ".1.3.6.1.2.1.25.3.2.1.5.1") == "INTEGER: 5"  # down


ALERTS = ".1.3.6.1.2.1.43.18.1.1"


def test_paper_out_shows_an_alert_row_while_it_lasts(shared, printer_ready_again):
    shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    wait_for(lambda: walk(shared, ALERTS).get(f"{ALERTS}.7.1.1") == "INTEGER: 808", 20,
             "paper-out alert")
    rows = walk(shared, ALERTS)
    assert rows[f"{ALERTS}.2.1.1"] == "INTEGER: 3"  # critical
    assert rows[f"{ALERTS}.4.1.1"] == "INTEGER: 8"  # input group
    assert rows[f"{ALERTS}.8.1.1"] == 'STRING: "Paper out"'
    assert len(rows) == 8, rows  # one alert, columns 2 to 9
    assert value_of(shared, ".1.3.6.1.2.1.43.8.2.1.10.1.1") == "INTEGER: 0"  # input empty
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: not walk(shared, ALERTS), 20, "alert gone")
    assert value_of(shared, ".1.3.6.1.2.1.43.8.2.1.10.1.1") == "INTEGER: -3"
