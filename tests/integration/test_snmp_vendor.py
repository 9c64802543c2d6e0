"""Enterprise rows of the agent against net-snmp's tools in the peer namespace: the print-server
identity, the Port Monitor printer and channels of the simulated USB printer, the printer
model of the 9683 subtree, server names as addresses (get and set), the service information
text, and the identity's restart row ending the daemon for a restart. One daemon serves the
module; the restart test comes last."""
import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from snmp_tools import snmp, start_device, usb_printer_rig, value_of


# The port daemon looks for printers every 5 s: well past the pass that reads the printer.
PRINTER_READ = 20


def wait_printer_read(rig):
    """Waits until the printer's identity is known: the port daemon has read its device ID
    (after every start of the daemon) and the Port Monitor row names its model."""
    wait_for(lambda: "SimPrinter" in value_of(rig, ".1.3.6.1.4.1.2699.1.2.1.2.1.1.2.1"),
             PRINTER_READ, "printer model in the Port Monitor row")


@pytest.fixture(scope="module")
def rig():
    rig = usb_printer_rig()
    try:
        start_device(rig, {"nf_trap_ip1": PEER_ADDR, "lp1_tcp_port": "9100"})
        wait_printer_read(rig)
        yield rig
    finally:
        rig.close()


@pytest.fixture
def printer_read(shared):
    """The module's device with its printer's identity known: a test before may have started
    the daemon again (the restart row, settings put back), which serves before its port daemon
    has read the printer."""
    wait_printer_read(shared)
    return shared


ROWS = [
    (".1.3.6.1.4.1.683.1.1.0", 'STRING: "Pellicor PrintServer"'),
    (".1.3.6.1.4.1.683.1.3.0", "INTEGER: 1"),  # static address
    (".1.3.6.1.4.1.683.1.8.0", 'STRING: "12456"'),
    (".1.3.6.1.4.1.683.2.2.0", "INTEGER: 0"),
    (".1.3.6.1.4.1.2699.1.2.1.1.1.0", 'STRING: "en-US"'),
    (".1.3.6.1.4.1.2699.1.2.1.1.2.0", "INTEGER: 1"),
    (".1.3.6.1.4.1.2699.1.2.1.2.1.1.2.1", 'STRING: "SimPrinter 100"'),
    (".1.3.6.1.4.1.2699.1.2.1.2.1.1.7.1", 'STRING: "vostek"'),
    (".1.3.6.1.4.1.2699.1.2.1.3.1.1.3.1.2", 'STRING: "LPR"'),
    (".1.3.6.1.4.1.2699.1.2.1.3.1.1.4.1.2", f'STRING: "lpr://{DEVICE_ADDR}/lp1"'),
    (".1.3.6.1.4.1.2699.1.2.1.3.1.1.4.1.3", f'STRING: "http://{DEVICE_ADDR}/ipp/lp1"'),
    (".1.3.6.1.4.1.2699.1.2.1.3.1.1.6.1.1", "INTEGER: 9100"),
    (".1.3.6.1.4.1.9683.43.5.1.1.1.1", 'STRING: "SimPrinter 100"'),
    (".1.3.6.1.4.1.9157.2.7.9.1.2.1", f"IpAddress: {PEER_ADDR}"),
]


@pytest.mark.parametrize("oid,expected", ROWS)
def test_enterprise_rows(printer_read, oid, expected):
    assert value_of(printer_read, oid) == expected


def test_absent_printer_values_answer_no_such_name(printer_read):
    # The simulated printer has no status session: its serial number is not known.
    proc = snmp(printer_read, "snmpget", ".1.3.6.1.4.1.9683.43.5.1.1.28.1", check=False)
    assert proc.returncode != 0 and "noSuchName" in proc.stderr


def test_service_information_text(shared):
    text = value_of(shared, ".1.3.6.1.4.1.9157.2.1.20.0")
    assert "Service Page" in text and "Service Information" in text


def test_set_of_a_server_address_stores_the_plain_text(shared, settings_put_back):
    # The agent's text is zero-padded ("198.051.100.077"); the store keeps the plain form,
    # which no program reads as octal.
    oid = ".1.3.6.1.4.1.9157.2.7.9.1.2.2"
    snmp(shared, "snmpset", oid, "a", "198.51.100.77")
    assert value_of(shared, oid) == "IpAddress: 198.51.100.77"
    params = shared.path("/etc/params.dat")
    wait_for(lambda: b"nf_trap_ip2\x00198.51.100.77\x00" in params.read_bytes(), 10,
             "stored trap address")
    assert b"198.051" not in params.read_bytes()


def test_hp_subtrees_stay_off_without_hp_jetadmin(shared):
    # Only the interface counters answer under the HP tree; the walk goes on to enterprise 683.
    out = snmp(shared, "snmpgetnext", ".1.3.6.1.4.1.11").stdout
    assert out.startswith(".1.3.6.1.4.1.11.2.4.1.6.0 = "), out
    out = snmp(shared, "snmpgetnext", ".1.3.6.1.4.1.11.2.4.1.6.0").stdout
    assert out.startswith(".1.3.6.1.4.1.683."), out
    assert value_of(shared, ".1.3.6.1.2.1.1.2.0") == "OID: .1.3.6.1.4.1.9157.2.1.1.0"


def test_identity_restart_row_restarts_the_daemon(shared):
    snmp(shared, "snmpset", ".1.3.6.1.4.1.683.2.2.0", "i", "2")
    assert shared.daemon.wait_exit(20) == 1  # the restart's exit status

