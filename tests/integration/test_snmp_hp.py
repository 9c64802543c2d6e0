"""The HP subtrees with hp_jetadmin on, against net-snmp's tools in the peer namespace: the
system identity that follows the switch, the status rows of the simulated USB printer, the
fixed configuration code, an snmpwalk of the whole HP tree in order, and the password rows,
which tell only whether a password is set. One daemon serves the module."""
import pytest

from harness import wait_for
from snmp_tools import PRINTER_ID, snmp, start_device, usb_printer_rig, value_of

HP = ".1.3.6.1.4.1.11"


@pytest.fixture(scope="module")
def rig():
    rig = usb_printer_rig()
    try:
        start_device(rig, {"hp_jetadmin": "on"})
        # The printer's device ID is known once the port daemon has read it.
        wait_for(lambda: "SimPrinter" in value_of(rig, ".1.3.6.1.4.1.11.2.3.9.1.1.7.0"), 20,
                 "device ID in the HP status group")
        yield rig
    finally:
        rig.close()


def test_system_identity_follows_hp_jetadmin(shared):
    assert value_of(shared, ".1.3.6.1.2.1.1.1.0").endswith(',HP,JETDIRECT,J"')
    assert value_of(shared, ".1.3.6.1.2.1.1.2.0") == "OID: .1.3.6.1.4.1.11.2.3.9.1"


ROWS = [
    (".1.3.6.1.4.1.11.2.3.9.1.1.7.0", f'STRING: "{PRINTER_ID}"'),
    (".1.3.6.1.4.1.11.2.3.9.1.1.4.0", 'STRING: "no print job available"'),
    (".1.3.6.1.4.1.11.2.4.3.7.9.0", "INTEGER: 855638025"),
    (".1.3.6.1.4.1.11.2.15.1.0", 'STRING: "NOT_SET"'),
]


@pytest.mark.parametrize("oid,expected", ROWS)
def test_hp_rows(shared, oid, expected):
    assert value_of(shared, oid) == expected


def test_configuration_code_takes_a_set_and_keeps_its_value(shared):
    snmp(shared, "snmpset", ".1.3.6.1.4.1.11.2.4.3.7.9.0", "i", "5")
    assert value_of(shared, ".1.3.6.1.4.1.11.2.4.3.7.9.0") == "INTEGER: 855638025"


def test_walk_of_the_hp_tree_is_in_order(shared):
    proc = snmp(shared, "snmpwalk", HP)  # snmpwalk stops with an error on a non-increasing OID
    names = [line.split(" = ")[0] for line in proc.stdout.splitlines() if " = " in line]
    assert ".1.3.6.1.4.1.11.2.3.9.1.1.3.0" in names
    assert ".1.3.6.1.4.1.11.2.4.1.6.0" in names
    assert names[-1] == ".1.3.6.1.4.1.11.2.15.2.0"
    assert "not increasing" not in proc.stderr


PASSWORD_ROW = ".1.3.6.1.4.1.11.2.15.1.0"


@pytest.fixture
def password_cleared(shared):
    """The device password the test sets taken away again (a set needs it as the community)."""
    yield
    if value_of(shared, PASSWORD_ROW) != 'STRING: "NOT_SET"':
        snmp(shared, "snmpset", PASSWORD_ROW, "s", "", community="hunter2")
    wait_for(lambda: value_of(shared, PASSWORD_ROW) == 'STRING: "NOT_SET"', 10, "no password")


def test_password_rows_set_it_but_never_show_it(shared, password_cleared):
    snmp(shared, "snmpset", PASSWORD_ROW, "s", "hunter2")
    params = shared.path("/etc/params.dat")
    wait_for(lambda: b"passwd\x00hunter2\x00" in params.read_bytes(), 10, "stored password")
    proc = snmp(shared, "snmpwalk", HP, check=False)
    assert 'STRING: "SET"' in proc.stdout
    assert "hunter2" not in proc.stdout
