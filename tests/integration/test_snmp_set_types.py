"""SNMP requests the agent must not take as they are: sets of a value whose type is not the
row's (net-snmp's snmpset), a request-id longer than four bytes (a raw client) and a request
too long for the agent (snmpget with 500 names). One daemon with a device password serves the
module."""
import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from snmp_tools import snmp, start_device, value_of

PASSWORD = "hunter22"
PASSWD = ".1.3.6.1.4.1.9157.2.1.18.0"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
ACTION = ".1.3.6.1.4.1.9157.2.8.1.0"
TCP_PORT = ".1.3.6.1.4.1.9157.2.3.2.1.5.1"  # lp1_tcp_port
OUT_TOO_BIGS = ".1.3.6.1.2.1.11.20.0"
IN_ASN_PARSE_ERRS = ".1.3.6.1.2.1.11.6.0"
CONTACT = "Ops desk"  # the module's stored sys_contact

# One writable row of each kind, with the snmpset type of its own values.
ROWS = [
    (PASSWD, "s"),  # a secret text
    (SYS_CONTACT, "s"),  # a text of the system group
    (".1.3.6.1.4.1.9157.2.3.2.1.6.1", "i"),  # lp1_crlf, a switch
    (TCP_PORT, "i"),  # a number
    (".1.3.6.1.4.1.9157.2.1.12.0", "i"),  # sp_mode, a language by number
    (".1.3.6.1.4.1.9157.2.3.2.1.10.1", "i"),  # lp1_mode, a language by number
    (".1.3.6.1.4.1.9157.2.4.3.0", "a"),  # ip_gate, an address
    (".1.3.6.1.4.1.9157.2.7.9.1.2.2", "a"),  # nf_trap_ip2, a server name as an address
    (ACTION, "i"),  # restart, reset, status page (last: a restart would end the module)
]
# A value of each type snmpset sends. Read as another type they would empty a text, turn a
# switch off, or ask for a restart (the octet 0x0A is 10).
VALUES = {"i": "0", "u": "0", "t": "0", "a": "192.0.2.99", "o": ".1.3.6.1", "s": "1", "x": "0A"}
STRINGS = {"s", "x"}  # both send an OCTET STRING


def wrong_types(right):
    same = STRINGS if right in STRINGS else {right}
    return [t for t in VALUES if t not in same]


CASES = [(oid, t) for oid, right in ROWS for t in wrong_types(right)]


@pytest.fixture(scope="module")
def rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        start_device(rig, {"passwd": PASSWORD, "sys_contact": CONTACT,
                           "nf_trap_ip2": "192.0.2.7"})
        yield rig
    finally:
        rig.close()


def params_file(rig):
    return rig.path("/etc/params.dat").read_bytes()


@pytest.mark.parametrize("oid,kind", CASES)
def test_a_value_of_another_type_is_a_bad_value_and_changes_nothing(shared, oid, kind):
    before = value_of(shared, oid)
    proc = snmp(shared, "snmpset", oid, kind, VALUES[kind], community=PASSWORD, check=False)
    assert proc.returncode != 0, proc.stdout
    assert "badValue" in proc.stderr, proc.stderr
    assert shared.daemon.running()
    assert value_of(shared, oid) == before


def test_an_integer_neither_sets_nor_removes_the_password(shared):
    for number in ("12345", "0"):
        proc = snmp(shared, "snmpset", PASSWD, "i", number, community=PASSWORD, check=False)
        assert "badValue" in proc.stderr, proc.stderr
    # A set that is stored after them: had they stored anything, the file would show it now.
    try:
        snmp(shared, "snmpset", SYS_CONTACT, "s", "after the integers", community=PASSWORD)
        wait_for(lambda: b"sys_contact\0after the integers\0" in params_file(shared), 10,
                 "stored contact")
        assert f"passwd\0{PASSWORD}\0".encode() in params_file(shared)
        # Sets still need the password.
        proc = snmp(shared, "snmpset", SYS_CONTACT, "s", "x", check=False)
        assert proc.returncode != 0 and "Timeout" in proc.stderr, proc.stderr
    finally:
        snmp(shared, "snmpset", SYS_CONTACT, "s", CONTACT, community=PASSWORD)


def counter(rig, oid):
    return int(value_of(rig, oid).split()[-1])


# Runs in the peer namespace: for each argument "<varbinds>:<request-id>" after the address a
# GetRequest with that many varbinds of sysDescr.0 and that request-id (its encoded content in
# hex), all from one socket; then prints, for each answer until the one to the last request,
# its request-id (hex), error-status, error-index and number of varbinds.
REQUESTS = r"""
import socket, sys

def tlv(tag, content):
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + content

def header(data, at):
    # Where the content of the TLV at `at` starts, and its length.
    n = data[at + 1]
    if n < 0x80:
        return at + 2, n
    k = n & 0x7F
    return at + 2 + k, int.from_bytes(data[at + 2:at + 2 + k], "big")

def integer(data, at):
    start, n = header(data, at)
    return data[start:start + n], start + n

varbind = tlv(0x30, bytes([0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, 1, 0]) + b"\x05\x00")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(20)
for item in sys.argv[2:]:
    count, rid = item.split(":")
    pdu = tlv(0x02, bytes.fromhex(rid)) + b"\x02\x01\x00\x02\x01\x00"
    pdu = tlv(0xA0, pdu + tlv(0x30, varbind * int(count)))
    s.sendto(tlv(0x30, b"\x02\x01\x00" + tlv(0x04, b"vostek") + pdu), (sys.argv[1], 161))
last = bytes.fromhex(sys.argv[-1].split(":")[1])
while True:
    answer = s.recv(65536)
    at, _ = header(answer, 0)  # the message
    _, at = integer(answer, at)  # version
    _, at = integer(answer, at)  # community
    at, _ = header(answer, at)  # the GetResponse
    rid, at = integer(answer, at)
    status, at = integer(answer, at)
    index, at = integer(answer, at)
    at, n = header(answer, at)  # the varbind list
    end, count = at + n, 0
    while at < end:
        at, length = header(answer, at)
        at, count = at + length, count + 1
    print(rid.hex(), int.from_bytes(status, "big"), int.from_bytes(index, "big"), count,
          flush=True)
    if rid == last:
        break
"""


def raw_requests(rig, *items):
    """The answers to the raw GetRequests of REQUESTS, one list of words each."""
    proc = rig.net.peer_run(["/usr/bin/python3", "-c", REQUESTS, DEVICE_ADDR, *items], timeout=60)
    return [line.split() for line in proc.stdout.splitlines()]


def test_a_request_too_long_for_the_agent_is_answered_too_big(shared):
    before = counter(shared, OUT_TOO_BIGS)
    # tooBig, no error-index and no varbinds: the request did not arrive whole.
    assert raw_requests(shared, "500:01") == [["01", "1", "0", "0"]]
    # net-snmp's tools send at most 128 names: long ones make a request too long all the same.
    proc = snmp(shared, "snmpget", *[TCP_PORT] * 128, check=False)
    assert proc.returncode != 0
    assert "tooBig" in proc.stderr, proc.stderr
    assert counter(shared, OUT_TOO_BIGS) == before + 2
    # A set of that length changes nothing.
    args = [a for _ in range(128) for a in (SYS_CONTACT, "s", "too long")]
    proc = snmp(shared, "snmpset", *args, community=PASSWORD, check=False)
    assert "tooBig" in proc.stderr, proc.stderr
    assert "too long" not in value_of(shared, SYS_CONTACT)


def test_a_request_id_longer_than_four_bytes_is_dropped(shared):
    before = counter(shared, IN_ASN_PARSE_ERRS)
    # 2^32 + 7 and 2^31 would come back as 7 and as -2^31; the last request is answered.
    answers = raw_requests(shared, "1:0100000007", "1:0080000000", "1:7fffffff")
    assert answers == [["7fffffff", "0", "0", "1"]]
    assert counter(shared, IN_ASN_PARSE_ERRS) == before + 2
