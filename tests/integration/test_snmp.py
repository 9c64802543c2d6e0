"""The SNMP agent against net-snmp's tools in the peer namespace: a full v1 walk in order,
get and set of settings, refused communities and v2c counted and unanswered, and the start-up
and authenticationFailure traps at snmptrapd. One daemon serves the module."""
import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from snmp_tools import snmp, start_device, start_trap_receiver, value_of

TRAP_COMMUNITY = "trapcom"
SECOND_COMMUNITY = "secondcom"  # the second trap destination (no authentication traps)
PASSWD = ".1.3.6.1.4.1.9157.2.1.18.0"


@pytest.fixture(scope="module")
def rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        start_trap_receiver(rig)
        start_device(rig, {"nf_trap_ip1": PEER_ADDR, "nf_trap_com1": TRAP_COMMUNITY,
                           "nf_trap_aut1": "on", "nf_trap_ip2": PEER_ADDR,
                           "nf_trap_com2": SECOND_COMMUNITY, "sys_name": "ps-under-test"})
        yield rig
    finally:
        rig.close()


def test_startup_trap_reaches_the_trap_receiver(shared):
    wait_for(lambda: "Cold Start" in shared.trap_log.read_text(), 20, "cold-start trap")
    log = shared.trap_log.read_text()
    assert f"community {TRAP_COMMUNITY}" in log
    # The second destination gets it too, with its own community.
    wait_for(lambda: f"community {SECOND_COMMUNITY}" in shared.trap_log.read_text(), 20,
             "cold-start trap to the second destination")
    assert shared.trap_log.read_text().count("Cold Start") == 2


def test_get_of_system_values(shared):
    descr = value_of(shared, ".1.3.6.1.2.1.1.1.0")
    assert descr.startswith('STRING: "QEV ')
    assert value_of(shared, ".1.3.6.1.2.1.1.5.0") == 'STRING: "ps-under-test"'
    assert value_of(shared, ".1.3.6.1.4.1.9157.2.4.1.0") == f"IpAddress: {DEVICE_ADDR}"


def test_full_walk_is_in_order(shared):
    proc = snmp(shared, "snmpwalk", ".1")
    assert "OID not increasing" not in proc.stderr
    lines = proc.stdout.splitlines()
    assert len(lines) > 150
    assert lines[0].startswith(".1.3.6.1.2.1.1.1.0 = ")
    assert any(line.startswith(".1.3.6.1.4.1.9157.2.") for line in lines)
    # No secret is ever shown: the password row says only that none is set.
    assert [line for line in lines if line.startswith(PASSWD + " ")] == [PASSWD + ' = ""']


def test_set_of_a_setting_shows_in_the_parameter_store(shared):
    snmp(shared, "snmpset", ".1.3.6.1.2.1.1.4.0", "s", "Ops desk")
    assert value_of(shared, ".1.3.6.1.2.1.1.4.0") == 'STRING: "Ops desk"'
    params = shared.path("/etc/params.dat")
    wait_for(lambda: b"sys_contact\0Ops desk\0" in params.read_bytes(), 10, "stored contact")
    # A read-only variable refuses the set and changes nothing.
    proc = snmp(shared, "snmpset", ".1.3.6.1.2.1.1.1.0", "s", "x", check=False)
    assert proc.returncode != 0
    assert "readOnly" in proc.stderr or "notWritable" in proc.stderr


# Values the parameter store refuses (beyond its length limits): the password, sysLocation.
REFUSED_SETS = [(PASSWD, "p" * 20), (".1.3.6.1.2.1.1.6.0", "L" * 65)]


@pytest.mark.parametrize("oid,value", REFUSED_SETS)
def test_a_value_the_store_refuses_is_a_bad_value(shared, oid, value):
    before = value_of(shared, oid)
    proc = snmp(shared, "snmpset", oid, "s", value, check=False)
    assert proc.returncode != 0
    assert "badValue" in proc.stderr, proc.stderr
    assert value not in proc.stdout
    assert value_of(shared, oid) == before
    assert value.encode() not in shared.path("/etc/params.dat").read_bytes()


def test_the_password_row_shows_only_whether_a_password_is_set(shared):
    proc = snmp(shared, "snmpset", PASSWD, "s", "hunter22")
    assert "hunter22" not in proc.stdout
    assert value_of(shared, PASSWD) == 'STRING: "*****"'
    # Sets now take the password as community; reads still take the read community.
    snmp(shared, "snmpset", PASSWD, "s", "", community="hunter22")
    assert value_of(shared, PASSWD) == '""'
    proc = snmp(shared, "snmpget", PASSWD)
    assert "hunter22" not in proc.stdout


def test_wrong_community_and_v2c_are_counted_and_unanswered(shared):
    bad_before = int(value_of(shared, ".1.3.6.1.2.1.11.4.0").split()[-1])
    parse_before = int(value_of(shared, ".1.3.6.1.2.1.11.6.0").split()[-1])
    proc = snmp(shared, "snmpget", ".1.3.6.1.2.1.1.1.0", community="public", check=False)
    assert proc.returncode != 0 and "Timeout" in proc.stderr
    proc = snmp(shared, "snmpget", ".1.3.6.1.2.1.1.1.0", version="2c", check=False)
    assert proc.returncode != 0 and "Timeout" in proc.stderr
    assert int(value_of(shared, ".1.3.6.1.2.1.11.4.0").split()[-1]) == bad_before + 1
    assert int(value_of(shared, ".1.3.6.1.2.1.11.6.0").split()[-1]) == parse_before + 1
    wait_for(lambda: "Authentication Failure" in shared.trap_log.read_text(), 10,
             "authenticationFailure trap")
    # Only the first destination asked for authentication traps.
    wait_for(lambda: shared.trap_log.read_text().count(f"community {SECOND_COMMUNITY}") >= 1,
             10, "second destination's cold-start trap")
    assert shared.trap_log.read_text().count(f"community {SECOND_COMMUNITY}") == 1
