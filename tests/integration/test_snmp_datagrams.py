"""The agent's UDP side under more than one request at a time, from the peer namespace: a burst
of requests from many sockets is answered to each sender with its own request id, a malformed
datagram in the burst is counted and dropped, and an empty datagram does not keep the agent
from answering the next request. One daemon serves the module."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig
from snmp_tools import start_device

# Runs in the peer namespace: SNMPv1 GETs of sysName.0 and snmpInASNParseErrs.0, each from a
# socket of its own, sent all at once; prints what each socket got back.
CLIENT = r"""
import json, select, socket, sys, time
host, mode, count, wait = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

def tlv(tag, body):
    assert len(body) < 128
    return bytes([tag, len(body)]) + body

def get(request_id, oid):
    varbind = tlv(0x30, tlv(6, oid) + b"\x05\x00")
    pdu = tlv(0xA0, tlv(2, request_id.to_bytes(2, "big")) + b"\x02\x01\x00\x02\x01\x00" +
              tlv(0x30, varbind))
    return tlv(0x30, b"\x02\x01\x00" + tlv(4, b"vostek") + pdu)

SYS_NAME = bytes([0x2B, 6, 1, 2, 1, 1, 5, 0])
PARSE_ERRS = bytes([0x2B, 6, 1, 2, 1, 11, 6, 0])

def request_id_and_value(data):
    # The answers here are short: every length is one byte.
    i = 2 + 3 + 2 + data[6]            # message header, version, community
    i += 2                             # GetResponse header
    rid = int.from_bytes(data[i + 2:i + 2 + data[i + 1]], "big")
    i += 2 + data[i + 1]
    status = data[i + 2]
    i += 3 + 3 + 2 + 2                 # status, index, list and varbind headers
    i += 2 + data[i + 1]               # the name
    return rid, status, data[i + 2:i + 2 + data[i + 1]].hex()

socks = []
for k in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect((host, 161))
    socks.append(s)
if mode == "empty":
    socks[0].send(b"")
    socks[1].send(get(7, SYS_NAME))
    socks = socks[1:]
else:
    if mode == "burst-with-garbage":
        junk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        junk.connect((host, 161))
    for k, s in enumerate(socks):
        s.send(get(1000 + k, PARSE_ERRS if k == 0 else SYS_NAME))
        if mode == "burst-with-garbage" and k == count // 2:
            junk.send(b"\x30\x03\x02\x01")  # a length that does not match
answers, deadline = {}, time.monotonic() + wait
while len(answers) < len(socks) and time.monotonic() < deadline:
    ready, _, _ = select.select(socks, [], [], max(deadline - time.monotonic(), 0))
    for s in ready:
        answers[socks.index(s)] = request_id_and_value(s.recv(2048))
print(json.dumps({str(k): list(v) for k, v in answers.items()}))
"""


@pytest.fixture(scope="module")
def rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        start_device(rig, {"sys_name": "burst"})
        yield rig
    finally:
        rig.close()


def run_client(rig, mode, count, wait):
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", CLIENT,
                           DEVICE_ADDR, mode, str(count), str(wait)], capture_output=True,
                          text=True, timeout=60, check=True)
    return {int(k): v for k, v in json.loads(proc.stdout).items()}


def parse_errors(rig):
    answers = run_client(rig, "burst", 1, 10)
    return int(answers[0][2], 16)


@pytest.mark.parametrize("mode", ["burst", "burst-with-garbage"])
def test_a_burst_is_answered_to_each_sender_with_its_own_request_id(shared, mode):
    before = parse_errors(shared)
    count = 24
    answers = run_client(shared, mode, count, 10)
    assert sorted(answers) == list(range(count))
    for k, (rid, status, value) in answers.items():
        assert rid == 1000 + k and status == 0
        if k > 0:
            assert bytes.fromhex(value) == b"burst"
    # The malformed datagram was counted as a parse error and got no answer.
    expected = before + (1 if mode == "burst-with-garbage" else 0)
    assert parse_errors(shared) == expected


def test_an_empty_datagram_does_not_keep_the_agent_from_the_next_request(shared):
    # The agent answering first: the daemon's start-up work holds it a moment after its socket
    # is bound, which is no pause of the agent's.
    parse_errors(shared)
    # The request right behind it is answered well within the agent's error pause (one second).
    answers = run_client(shared, "empty", 2, 0.6)
    assert answers.get(0, [None])[0] == 7, answers
