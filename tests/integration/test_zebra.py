"""The Zebra discovery responder against a scripted label-printer tool in the peer namespace,
built from the protocol's byte layout: the exact reply record of a four-port device, the
community fields (never the device password), the quiet period towards one requester port,
malformed requests unanswered with the daemon alive, and set-address with and without a
device password. One daemon for the module's no-password tests."""
import re
import struct

import pytest

from datagram_peer import exchange
from harness import DEVICE_ADDR, Rig, write_params
from raw_print import restart

ZEBRA_PORT = 4201
ZEBRA_GROUP = "224.0.1.55"
NEW_ADDR = "192.0.2.9"
GATE = "192.0.2.254"
PORT_A, PORT_B = 40001, 40002
MAGIC = b"\x2e\x2c\x3a"


def discover(tails=(), count=None):
    n = len(tails) if count is None else count
    return MAGIC + b"\x01" + struct.pack("<H", n) + b"".join(tails)


def set_address(tail, address):
    return MAGIC + b"\x02" + tail + bytes(int(x) for x in address.split("."))


def step(message, sock=0, wait=True, to=DEVICE_ADDR):
    return {"sock": sock, "send": message.hex(), "to": to, "port": ZEBRA_PORT, "wait": wait}


def unscramble(field, key):
    out = bytearray([field[0] ^ key])
    for i in range(1, 32):
        out.append(((field[i - 1] + 5) & 0xFF) ^ field[i] ^ key)
    return bytes(out).split(b"\0", 1)[0].decode()


def device_mac(rig):
    text = rig.net.device_run(["cat", f"/sys/class/net/{rig.net.device_if}/address"]).stdout
    return bytes.fromhex(text.strip().replace(":", ""))


def start(rig, extra=None):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_gate": GATE,
                       "ip_dhcp": "off", "ip_bootp": "off", **(extra or {})})
    rig.daemon = restart(rig)  # serving: the responder's socket is bound
    rig.mac = device_mac(rig)


@pytest.fixture(scope="module")
def rig():
    rig = Rig("multi")
    try:
        rig.net.set_peer_addr()
        start(rig)
        yield rig
    finally:
        rig.close()


def test_discover_gets_the_exact_record(shared):
    # Other devices' tails in the list do not silence this one; sent to the group.
    got = exchange(shared, [step(discover([b"\x01\x02\x03"]), to=ZEBRA_GROUP)])[0]
    assert len(got) == 1
    r, source, port = got[0]
    assert (source, port) == (DEVICE_ADDR, ZEBRA_PORT)
    assert len(r) == 358 + 18 * 4
    assert r[:4] == b"\x3a\x2c\x2e\x03"
    assert r[4:12] == b"320".ljust(8, b"\0")
    assert r[12:32] == b"NetPort 4M Multi-Por"  # 20 characters, not terminated
    assert r[32:39] == b"2 90A\0\0"  # 2022, March: 3 x 30
    assert re.fullmatch(rb"\d+\.\d+\.\d+B?\0*", r[39:49]), r[39:49]
    assert r[49:54] == b"ZBR\0\0"
    assert r[54:60] == shared.mac
    assert r[60:70] == b"32050017\0\0"
    assert r[70:72] == b"\0\0"  # no DHCP
    assert r[72:84] == bytes([192, 0, 2, 1, 255, 255, 255, 0, 192, 0, 2, 254])
    name = r[84:212].split(b"\0", 1)[0].decode()
    assert name.startswith("NP4M@") and len(name) > 5, name
    assert unscramble(r[212:244], 192) == "vostek"
    assert unscramble(r[244:276], 1) == "vostek"
    assert r[276:356] == b"None".ljust(80, b"\0")
    assert r[356] == 4
    for i in range(4):
        entry = r[357 + 18 * i: 375 + 18 * i]
        assert entry[:2] == b"\x01\x01"
    assert r[-1] == 0


def test_own_tail_silences_that_requester_port_only(shared):
    own = shared.mac[3:]
    steps = [step(discover([b"\x09\x09\x09", own]), sock=0, wait=False),
             step(discover(), sock=1),               # another port is answered
             step(discover(), sock=0, wait=False),   # the quiet port is not
             step(discover(), sock=1)]
    got = exchange(shared, steps, ports=(PORT_A, PORT_B))
    assert got[0] == []
    assert len(got[1]) == 2


def test_malformed_requests_get_no_reply(shared):
    own = shared.mac[3:]
    bad = [
        MAGIC + b"\x01\x00",                      # five bytes
        b"\x3a\x2c\x2e\x01\x00\x00",               # the reply's bytes, not a request
        MAGIC + b"\x07\x00\x00",                  # unknown command
        MAGIC + b"\x02" + own + b"\xc0\x00\x02",   # set address cut short
        MAGIC + b"\x03" + own[:2],                # restart cut short
        set_address(b"\x01\x02\x03", NEW_ADDR),   # another device
        MAGIC + b"\x03\x01\x02\x03",              # restart of another device
        set_address(own, "0.0.0.0"),              # not a host address
        set_address(own, "224.0.1.55"),
        set_address(own, "192.0.2.1"),            # the current address: no restart
    ]
    got = exchange(shared, [step(m, sock=1, wait=False) for m in bad] + [step(discover(), sock=1)],
                   ports=(PORT_A, PORT_B))
    assert len(got[1]) == 1 and len(got[1][0][0]) == 430
    assert got[1][0][0][72:76] == bytes([192, 0, 2, 1])
    assert shared.daemon.running()


@pytest.fixture
def address_restored(shared):
    """The stored settings as they were and the daemon serving on them again after the test:
    the device at its own address once more."""
    kept = shared.path("/etc/params.dat").read_bytes()
    yield
    shared.stop_daemon()
    shared.path("/etc/params.dat").write_bytes(kept)
    shared.daemon = restart(shared)


def test_set_address_without_password_stores_it_and_restarts(shared, address_restored):
    # The daemon restarts at NEW_ADDR.
    exchange(shared, [step(set_address(shared.mac[3:], NEW_ADDR), wait=False)])
    assert shared.daemon.wait_exit(20) == 1  # the restart's exit status
    assert "ip_setaddr(192.000.002.009) by:" in shared.daemon.stdout()
    assert f"ip_addr\0{NEW_ADDR}\0".encode() in shared.path("/etc/params.dat").read_bytes()


def test_password_is_never_sent_and_refuses_set_and_restart(make_rig):
    rig = make_rig("multi")
    rig.net.set_peer_addr()
    start(rig, {"passwd": "secret"})
    own = rig.mac[3:]
    steps = [step(set_address(own, NEW_ADDR), wait=False),
             step(MAGIC + b"\x03" + own, wait=False),
             step(discover())]
    got = exchange(rig, steps)[0]
    assert len(got) == 1
    r = got[0][0]
    assert r[72:76] == bytes([192, 0, 2, 1])
    assert unscramble(r[212:244], 192) == "vostek"
    assert unscramble(r[244:276], 1) == ""  # the password stays on the device
    assert b"secret" not in r
    assert rig.daemon.running()
    assert "192.000.002.009" not in rig.daemon.stdout()
