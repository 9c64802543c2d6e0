"""The SNMP agent against net-snmp's tools in the peer namespace: a full v1 walk in order,
get and set of settings, refused communities and v2c counted and unanswered, and the start-up
and authenticationFailure traps at snmptrapd. One daemon serves the module."""
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from snmp_tools import snmp, start_device, start_trap_receiver, value_of, walk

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
    try:
        snmp(shared, "snmpset", ".1.3.6.1.2.1.1.4.0", "s", "Ops desk")
        assert value_of(shared, ".1.3.6.1.2.1.1.4.0") == 'STRING: "Ops desk"'
        params = shared.path("/etc/params.dat")
        wait_for(lambda: b"sys_contact\0Ops desk\0" in params.read_bytes(), 10,
                 "stored contact")
        # A read-only variable refuses the set and changes nothing.
        proc = snmp(shared, "snmpset", ".1.3.6.1.2.1.1.1.0", "s", "x", check=False)
        assert proc.returncode != 0
        assert "readOnly" in proc.stderr or "notWritable" in proc.stderr
    finally:
        snmp(shared, "snmpset", ".1.3.6.1.2.1.1.4.0", "s", "")  # the module's contact: none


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


# Runs in the peer namespace: a GetRequest of sysDescr.0 with the community argv[2], then
# whatever datagrams come back to its socket within argv[3] seconds, one hex line each.
WRONG_COMMUNITY = r"""
import select, socket, sys
community = sys.argv[2].encode()
oid = bytes([0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, 1, 0])
varbinds = bytes([0x30, len(oid) + 4, 0x30, len(oid) + 2]) + oid + b"\x05\x00"
pdu = b"\x02\x01\x07\x02\x01\x00\x02\x01\x00" + varbinds
pdu = bytes([0xA0, len(pdu)]) + pdu
body = b"\x02\x01\x00" + bytes([0x04, len(community)]) + community + pdu
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(bytes([0x30, len(body)]) + body, (sys.argv[1], 161))
print("sent", flush=True)
while select.select([s], [], [], float(sys.argv[3]))[0]:
    print(s.recv(2048).hex(), flush=True)
"""


def test_authentication_failure_trap_goes_only_to_the_trap_destination(shared):
    """The requester with the wrong community hears nothing, not even the trap; the trap
    destination gets one, counted once."""
    traps_before = int(value_of(shared, ".1.3.6.1.2.1.11.29.0").split()[-1])
    failures_before = shared.trap_log.read_text().count("Authentication Failure")
    proc = shared.net.peer_popen(["/usr/bin/python3", "-c", WRONG_COMMUNITY, DEVICE_ADDR,
                                  "wrongcom", "2"], stdout=subprocess.PIPE, text=True)
    wait_for(lambda: shared.trap_log.read_text().count("Authentication Failure") >
             failures_before, 10, "authenticationFailure trap")
    out, _ = proc.communicate(timeout=20)
    assert out.splitlines() == ["sent"], out  # nothing came back to the requester
    assert int(value_of(shared, ".1.3.6.1.2.1.11.29.0").split()[-1]) == traps_before + 1
    # The trap's time-stamp counts from the same start as sysUpTime, read just after it.
    up = int(re.search(r"\((\d+)\)", value_of(shared, ".1.3.6.1.2.1.1.3.0")).group(1))
    stamp = trap_uptime(shared.trap_log.read_text().split("Authentication Failure")[-1])
    assert up - 1000 <= stamp <= up, (stamp, up)


def trap_uptime(text):
    """The "Uptime:" of the first trap in snmptrapd's log text, in hundredths of a second."""
    found = re.search(r"Uptime: (?:(\d+) days?, )?(\d+):(\d+):(\d+)\.(\d+)", text)
    assert found, text
    days, hours, minutes, seconds, hundredths = (int(g or 0) for g in found.groups())
    return (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths


# Well past the second for which the agent may answer a socket table it has just read.
CONNECTION_SHOWN = 10.0

# Runs in the peer namespace: holds a connection to argv[1]:80 open until stdin ends.
HOLD = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 80), timeout=10)
print(s.getsockname()[1], flush=True)
sys.stdin.readline()
"""


def test_tcp_connection_table_shows_the_dual_stack_sockets(shared):
    """The listeners are IPv6 sockets that take IPv4 too: the walk shows them as 0.0.0.0 rows
    and a connection to one of them by its IPv4 addresses."""
    holder = shared.net.peer_popen(["/usr/bin/python3", "-c", HOLD, DEVICE_ADDR],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(holder.stdout.readline())
        connection = f".1.3.6.1.2.1.6.13.1.1.{DEVICE_ADDR}.80.{PEER_ADDR}.{port}"

        def rows_with_connection():
            rows = walk(shared, ".1.3.6.1.2.1.6.13.1.1")
            return rows if connection in rows else None
        # The agent may answer from the socket files as it read them a moment ago (a costly
        # read stands for up to a second): the walk shows the connection once read again.
        rows = wait_for(rows_with_connection, CONNECTION_SHOWN, "the connection's row")
        assert rows.get(".1.3.6.1.2.1.6.13.1.1.0.0.0.0.80.0.0.0.0.0") == "INTEGER: 2", rows
        assert rows.get(".1.3.6.1.2.1.6.13.1.1.0.0.0.0.161.0.0.0.0.0") is None  # UDP
        assert rows[connection] == "INTEGER: 5", rows
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)
