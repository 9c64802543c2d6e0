"""The SLP agent against a scripted management-tool client in the peer namespace, built from
the protocol's byte layout: the exact service reply, requests for other devices and malformed
requests left unanswered (with the daemon alive), the address taken from a request naming the
device, and refused while a device password is set. One daemon per password setting."""
import re
import struct

import pytest

from datagram_peer import exchange
from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import restart

SLP_PORT = 427
SLP_GROUP = "224.0.1.22"
NAME = "NP1U"  # default_name of the usb1 product
PRODUCT = "NetPort 1U USB Print Server"
NEW_ADDR = "192.0.2.9"


def srv_request(predicate, xid=0x1234, previous=b"", function=1, version=1, length=None):
    """An SLPv1 service request: 12-byte header, previous responders, predicate."""
    body = struct.pack(">H", len(previous)) + previous
    body += struct.pack(">H", len(predicate)) + predicate
    total = 12 + len(body) if length is None else length
    return struct.pack(">BBHBBHHH", version, function, total, 0, 0, 0x656E, 3, xid) + body


def predicate(where=""):
    return f"service:x-qevps:/DEFAULT/{where}/".encode()


def step(message, wait=True, to=DEVICE_ADDR):
    return {"sock": 0, "send": message.hex(), "to": to, "port": SLP_PORT, "wait": wait}


def parse_reply(data):
    version, function, total, flags, dialect, lang, enc, xid = struct.unpack(">BBHBBHHH", data[:12])
    error, count, lifetime, url_len = struct.unpack(">HHHH", data[12:20])
    assert (version, function, flags, lang, enc) == (1, 2, 0, 0x656E, 3)
    assert (error, count, lifetime) == (0, 1, 10800)
    assert total == len(data) == 20 + url_len
    return xid, data[20:].decode()


def url_pattern(address, limited=False):
    return re.compile(
        rf"service:x-qevps://{re.escape(address)};x-qev-name={NAME};x-qev-mode=prot;"
        rf"x-qev-ver=\d+\.\d+\.\d+;x-qev-nettype=ETHER;x-qev-swid=1;"
        rf"x-qev-product={re.escape(PRODUCT)};x-qev-project=0137:1\.2"
        + (";x-limited-access" if limited else "") + "$")


def start(rig, extra=None):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", **(extra or {})})
    rig.daemon = restart(rig)  # serving: the agent's socket is bound


@pytest.fixture(scope="module")
def rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        start(rig)
        yield rig
    finally:
        rig.close()


def test_request_without_attributes_gets_the_exact_reply(shared):
    got = exchange(shared, [step(srv_request(predicate(), xid=0x4242))])[0]
    assert len(got) == 1
    data, source, port = got[0]
    assert (source, port) == (DEVICE_ADDR, SLP_PORT)
    xid, url = parse_reply(data)
    assert xid == 0x4242
    assert url_pattern(DEVICE_ADDR).match(url), url


def test_multicast_request_with_matching_name_is_answered(shared):
    message = srv_request(predicate(f"(x-qev-name == {NAME.lower()})"), xid=7)
    got = exchange(shared, [step(message, to=SLP_GROUP)])[0]
    assert [parse_reply(d)[0] for d, _, _ in got] == [7]


def test_other_devices_and_malformed_requests_get_no_reply(shared):
    good = srv_request(predicate(), xid=0x0900)
    bad = [
        srv_request(predicate("X-QEV-NAME==OTHER,X-QEV-IP=192.0.2.50")),  # another device
        good[:12],                                                        # header only
        srv_request(predicate(), length=len(good) + 40),                  # length past the end
        srv_request(predicate(), previous=b"x" * 4)[:-30],                # predicate cut off
        good[:12] + b"\xff\xff" + good[14:],                              # previous list too long
        srv_request(b"service:x-qevps:/DEFAULT/" + b"a" * 1100 + b"/"),  # predicate over 1024
        srv_request(b"service:printer:/DEFAULT//"),                     # foreign service type
        srv_request(predicate(f"X-QEV-NAME=={NAME},X-QEV-IP==192.0.2")),   # address incomplete
        srv_request(predicate(), function=8),                             # not a service request
        srv_request(predicate(), version=2),
    ]
    got = exchange(shared, [step(m, wait=False) for m in bad] + [step(good)])[0]
    # Only the barrier request was answered, and the address is unchanged.
    assert [parse_reply(d)[0] for d, _, _ in got] == [0x0900]
    assert url_pattern(DEVICE_ADDR).match(parse_reply(got[0][0])[1])
    assert shared.daemon.running()


@pytest.fixture
def address_restored(shared):
    """The stored settings as they were and the daemon serving on them again after the test:
    the device at its own address once more."""
    kept = param_image(shared)
    yield
    shared.stop_daemon()
    shared.path("/etc/params.dat").write_bytes(kept)
    shared.daemon = restart(shared)


def test_request_naming_the_device_sets_and_stores_the_address(shared, address_restored):
    # The device moves to NEW_ADDR.
    message = srv_request(predicate(f"X-QEV-NAME=={NAME},X-QEV-IP=={NEW_ADDR},"
                                    "X-QEV-IPMASK==255.255.255.0,X-QEV-IPGATE==192.0.2.254"),
                          xid=0x0A0A)
    got = exchange(shared, [step(message)])[0]
    assert len(got) == 1
    xid, url = parse_reply(got[0][0])
    assert xid == 0x0A0A
    assert url_pattern(NEW_ADDR).match(url), url  # the reply already carries the new address
    shared.daemon.wait_output("ip_setaddr(192.000.002.009) by:", 10)
    wait_for(lambda: f"ip_addr\0{NEW_ADDR}\0".encode() in param_image(shared), 10,
             "address stored")


def param_image(rig):
    return rig.path("/etc/params.dat").read_bytes()


def test_password_refuses_the_address_and_limits_access(make_rig):
    rig = make_rig()
    rig.net.set_peer_addr()
    start(rig, {"passwd": "secret", "access_control": "on"})
    message = srv_request(predicate(f"X-QEV-NAME=={NAME},X-QEV-IP=={NEW_ADDR}"), xid=0x0B0B)
    got = exchange(rig, [step(message)])[0]
    assert len(got) == 1
    xid, url = parse_reply(got[0][0])
    assert xid == 0x0B0B
    assert url_pattern(DEVICE_ADDR, limited=True).match(url), url
    # A following request still sees the old address: nothing was changed.
    again = exchange(rig, [step(srv_request(predicate(), xid=0x0C0C))])[0]
    assert url_pattern(DEVICE_ADDR, limited=True).match(parse_reply(again[0][0])[1])
    assert "192.000.002.009" not in rig.daemon.stdout()
    assert f"ip_addr\0{NEW_ADDR}\0".encode() not in param_image(rig)
