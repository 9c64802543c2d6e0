"""The ENPC responder against the scripted configuration-tool client in the peer namespace: the
device information and network settings read, the printer's data from an EPSON printer's
device ID, malformed requests and senders outside the access filter left unanswered while the
service keeps answering, and the IP settings changed (with the restart the tool asks for)
only with the device password, which a flood of wrong ones from addresses that fill the table
keeps from no one's requests that carry none. One daemon without and one with a device
password."""
import json
import re
import socket

import pytest

from enpc_client import (ENPC_PORT, NO_PRINTER_DATA, QUIET, REFUSED, UNKNOWN, WRONG_PASSWORD,
                         ask, ip_settings, parse, password_request, request)
from forged_flood import Flood
from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from raw_print import restart

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:EPSON;CMD:ESCPL2;MDL:Stylus C88;CLS:PRINTER;"
MODEL = "Stylus C88"
GATE = "192.0.2.254"
NEW_ADDR = "192.0.2.9"
BARRED_ADDR = "192.0.2.3"   # same subnet, outside the access filter
FOREIGN_ADDR = "198.51.100.7"  # another subnet
LOGIN_QUIET = 1000  # board ticks without a failed log-in that end a client's burst
LOGIN_CLIENTS = 64  # clients with failures the service remembers at once
MANAGER_ADDR = "192.0.2.6"  # a configuration tool's, that never gives a wrong password
FLOOD_ADDRS = [f"192.0.2.{n}" for n in range(100, 200)]


INTERFACE_MAC = "02:11:22:33:44:55"  # the interface's own address, not the board's


def interface_mac(rig):
    text = rig.net.device_run(["cat", f"/sys/class/net/{rig.net.device_if}/address"]).stdout
    return bytes.fromhex(text.strip().replace(":", ""))


def page_mac(rig):
    """The hardware address on the general status page, where a configuration tool takes it."""
    page = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/status/general_en.html"]).stdout
    found = re.search(r"Hardware address.*?([0-9a-f]{2}(?::[0-9a-f]{2}){5})", page, re.S)
    assert found, page[-500:]
    return bytes.fromhex(found.group(1).replace(":", ""))


def serve(rig):
    """Starts the daemon on the stored settings and waits until the service answers."""
    rig.daemon = restart(rig)
    # The service opens with the address, the printer's device ID comes a little later.
    wait_for(lambda: ask(rig, [(request("q", 0, 0), 0.5)])[0], 20, "enpc answering")


def start(rig, extra=None):
    rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
    rig.net.device_run(["ip", "link", "set", "dev", rig.net.device_if, "address", INTERFACE_MAC])
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_gate": GATE,
                       "ip_dhcp": "off", "ip_bootp": "off", **(extra or {})})
    serve(rig)
    rig.mac = page_mac(rig)
    assert interface_mac(rig) != rig.mac  # answers with the interface's address would show


@pytest.fixture(scope="module")
def rig():
    rig = Rig("usb1", ["--usb-printers", "1"])
    try:
        rig.net.set_peer_addr()
        rig.net.peer_run(["ip", "addr", "add", f"{BARRED_ADDR}/24", "dev", rig.net.peer_if])
        start(rig, {"ip1_sender": PEER_ADDR})
        yield rig
    finally:
        rig.close()


def test_found_with_the_device_information(shared):
    got = ask(shared, [(request("Q", 0, 0), 10)])[0]
    assert len(got) == 1
    command, rtype, cleared, code, result, data = parse(got[0])
    assert (command, rtype, cleared, code, result) == ("q", 0, 0, 0, 0xE000)
    assert len(data) == 62
    tail = shared.mac[3:].hex().upper().encode()
    assert data[:32] == (b"EP" + tail + b"\0NPC").ljust(32, b"\0")
    assert data[32:36] == bytes([0, 4, 0, 1])
    assert data[40:46] == shared.mac
    assert data[46:] == bytes([0, 0, 0, 1, 0, 0, 0, 1, 0x38, 0, 0, 0, 0, 0, 0, 3])


def test_network_settings_and_printer_data_read(shared):
    steps = [(request("q", 0, 0x10), 10), (request("q", 1, 0x40), 10),
             (request("q", 0, 0x11), 10), (request("q", 2, 0), 10),
             (request("q", 2, 0x11, bytes(3)), 10), (request("q", 1, 9), 10)]
    ip, name, model, ids, status, unknown = [parse(g[0]) for g in ask(shared, steps)]
    data = ip[5]
    assert ip[4] == 0 and len(data) == 23
    assert data[0] == 1 and data[1:7] == shared.mac and data[7] == 0x80
    assert data[8] == 0  # neither DHCP nor BOOTP
    assert data[9:21] == socket.inet_aton(DEVICE_ADDR) + socket.inet_aton("255.255.255.0") + \
        socket.inet_aton(GATE)
    assert data[21:] == b"\x80\x0f"
    assert name[5] == b"EPSON".ljust(13, b"\0")
    assert model[5][1] == 1  # the first printer port
    assert model[5][2:].split(b"\0", 1)[0] == f"{MODEL}-{shared.mac[3:].hex().upper()}".encode()
    record, rest = ids[5][:5], ids[5][5:]
    assert record == bytes([1, 0, 0, 0, len(PRINTER_ID) + 2])
    assert rest == PRINTER_ID.encode() + MODEL.encode() + b"\0"
    # No Epson status reader: the printer's status is "not available".
    assert (status[4], status[5]) == (NO_PRINTER_DATA, b"")
    assert (unknown[2], unknown[4], unknown[5]) == (0, UNKNOWN, b"")


def test_malformed_and_barred_requests_get_no_reply(shared):
    good = request("q", 0, 0)
    bad = [good[:13],                                   # header cut short
           request("q", 0, 0, b"\1\2", length=3),         # length beyond the data
           request("q", 0, 0, b"\1\2\3", length=1),       # length short of the data
           request("x", 0, 0),                            # unknown command
           request("q", 7, 0)]                            # unknown request type
    got = ask(shared, [(m, QUIET) for m in bad] + [(good, 10)])
    assert got[:-1] == [[]] * len(bad)
    assert len(got[-1]) == 1 and parse(got[-1][0])[4] == 0xE000
    # A sender outside the access filter is not answered.
    assert ask(shared, [(good, QUIET)], local=BARRED_ADDR) == [[]]
    assert shared.daemon.running()


@pytest.fixture(scope="module")
def locked():
    rig = Rig("usb1", ["--usb-printers", "1"])
    try:
        rig.net.set_peer_addr()
        # The peer is the device's gateway too, so a reply to the other subnet would arrive.
        for address in (f"{FOREIGN_ADDR}/24", f"{GATE}/24"):
            rig.net.peer_run(["ip", "addr", "add", address, "dev", rig.net.peer_if])
        start(rig, {"passwd": "secret"})
        yield rig
    finally:
        rig.close()


def answered_again(rig, local=PEER_ADDR):
    """Every pause after a wrong password over (the board clock moved past them), and `local`
    answered."""
    rig.sim.clock_advance(LOGIN_QUIET)
    wait_for(lambda: ask(rig, [(request("q", 0, 0), 0.5)], local=local)[0], 20,
             f"an answer to {local}")


def failed_logins(rig, address=PEER_ADDR):
    return rig.daemon.stderr().count(f"Enpc: failed log-in from {address}\n")


def test_sets_refused_without_the_password(locked):
    mac = locked.mac
    answered_again(locked)
    change = ip_settings(mac, NEW_ADDR, "255.255.255.0", GATE)
    wrong = [password_request(mac, 0xFF, b"secreT"), password_request(mac, 0x01, b"mine", 0)]
    got = [parse(g[0]) for g in ask(locked, [(request("s", 0, 0x10, change), 10),
                                             (request("i", 0, 0x10, change), 10)])]
    # Each wrong password from an address of its own: an address is paused after one.
    for data, local in zip(wrong, (PEER_ADDR, GATE)):
        answered_again(locked, local)
        got += [parse(g[0]) for g in ask(locked, [(request("s", 0, 0x100, data), 10)], local)]
    assert [(g[4], g[5]) for g in got] == [(REFUSED, b""), (REFUSED, b""),
                                           (WRONG_PASSWORD, b""), (WRONG_PASSWORD, b"")]
    # A query from another subnet is not answered.
    assert ask(locked, [(request("q", 0, 0), QUIET)], local=FOREIGN_ADDR) == [[]]
    assert locked.daemon.running()
    params = locked.path("/etc/params.dat").read_bytes()
    assert NEW_ADDR.encode() not in params and b"mine" not in params


def test_wrong_passwords_pause_their_source_only(locked):
    """Many wrong passwords, then the right one right behind them: the source is answered the
    first wrong one only, and logged once; another source is answered meanwhile."""
    mac = locked.mac
    answered_again(locked)
    locked.sim.clock_advance(LOGIN_QUIET)  # the failures begin a burst of their own
    logged, logged_other = failed_logins(locked), failed_logins(locked, GATE)
    # The board clock stands still: the pause lasts however slow the runner is.
    locked.sim.clock_freeze()
    try:
        guesses = [(request("s", 0, 0x100, password_request(mac, 0, b"guess%d" % n)), 0.05)
                   for n in range(20)]
        right = (request("s", 0, 0x100, password_request(mac, 0, b"secret")), QUIET)
        got = ask(locked, guesses + [right])
        assert [parse(r)[4] for r in got[0]] == [WRONG_PASSWORD]
        assert got[1:] == [[]] * (len(got) - 1)
        other = ask(locked, [(request("q", 0, 0), 10)], local=GATE)[0]
        assert len(other) == 1 and parse(other[0])[4] == 0xE000
        assert failed_logins(locked) == logged + 1
        assert failed_logins(locked, GATE) == logged_other
    finally:
        locked.sim.clock_run()
    # The pause over, the right password is answered.
    answered_again(locked)
    got = ask(locked, [right])[0]
    assert len(got) == 1 and parse(got[0])[4] == 0
    assert b"guess" not in (locked.daemon.stderr() + locked.daemon.stdout()).encode()


def add_flood_addresses(rig):
    if not getattr(rig, "flood_ready", False):
        rig.net.peer_run(["ip", "-batch", "-"], input="".join(
            f"addr add {a}/24 dev {rig.net.peer_if}\n" for a in FLOOD_ADDRS + [MANAGER_ADDR]))
        rig.flood_ready = True


def wrong_passwords(rig, addresses):
    """A password request with a wrong password from each address."""
    return {a: request("s", 0, 0x100, password_request(rig.mac, 0, b"guess%d" % n))
            for n, a in enumerate(addresses)}


# Runs in the peer namespace: argv[1] JSON {"device", "port", "sends": [[address, hex]]}.
# Sends each request from a socket bound to its address, then prints the result of each reply
# (null for none within 10 s).
SEND_EACH = r"""
import json, socket, struct, sys
cfg = json.loads(sys.argv[1])
sockets = []
for address, message in cfg["sends"]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.settimeout(10)
    s.sendto(bytes.fromhex(message), (cfg["device"], cfg["port"]))
    sockets.append(s)
results = []
for s in sockets:
    try:
        results.append(struct.unpack(">H", s.recv(2048)[10:12])[0])
    except socket.timeout:
        results.append(None)
print(json.dumps(results))
"""


def send_each(rig, requests):
    """{address: request} sent from the peer; the result of each reply (None: no reply)."""
    cfg = {"device": DEVICE_ADDR, "port": ENPC_PORT,
           "sends": [[a, m.hex()] for a, m in requests.items()]}
    out = rig.net.peer_run(["/usr/bin/python3", "-c", SEND_EACH, json.dumps(cfg)], timeout=60)
    return json.loads(out.stdout)


def test_a_full_table_of_wrong_passwords_leaves_requests_without_one_answered(locked):
    """Wrong passwords from as many addresses as the table holds: a tool that never failed is
    answered its queries at once, while its password request, which could be a guess, is
    dropped as every client's without an entry is."""
    add_flood_addresses(locked)
    answered_again(locked, MANAGER_ADDR)
    locked.sim.clock_freeze()  # the pauses last however slow the runner is
    try:
        burst = wrong_passwords(locked, FLOOD_ADDRS[:LOGIN_CLIENTS])
        assert send_each(locked, burst) == [WRONG_PASSWORD] * LOGIN_CLIENTS
        right = request("s", 0, 0x100, password_request(locked.mac, 0, b"secret"))
        got = ask(locked, [(request("q", 0, 0), 10), (request("q", 1, 0x40), 10),
                           (right, QUIET)], local=MANAGER_ADDR)
        assert [[parse(r)[4] for r in g] for g in got] == [[0xE000], [0], []]
    finally:
        locked.sim.clock_run()
    answered_again(locked)


def test_a_flood_of_wrong_passwords_leaves_requests_without_one_answered(locked):
    """A hundred addresses send wrong passwords thousands of times a second while a tool that
    never failed queries the device: it is answered nearly every time."""
    add_flood_addresses(locked)
    answered_again(locked, MANAGER_ADDR)
    with Flood(locked, ENPC_PORT, wrong_passwords(locked, FLOOD_ADDRS), rate=4000) as f:
        got = ask(locked, [(request("q", 0, 0), 1)] * 10, local=MANAGER_ADDR)
    assert 2000 <= f.rate <= 10000, f.rate
    assert 9 <= sum(len(g) == 1 and parse(g[0])[4] == 0xE000 for g in got) <= 10, got
    answered_again(locked)


@pytest.fixture
def settings_restored(locked):
    """The stored settings as they were and the daemon serving on them again after the test."""
    kept = locked.path("/etc/params.dat").read_bytes()
    yield
    locked.stop_daemon()
    locked.path("/etc/params.dat").write_bytes(kept)
    serve(locked)


def test_address_changed_with_the_password_and_restarted(locked, settings_restored):
    mac = locked.mac
    answered_again(locked)
    change = ip_settings(mac, NEW_ADDR, "255.255.255.0", GATE)
    steps = [(request("s", 0, 0x100, password_request(mac, 0xF0, b"secret", window=10)), 10),
             (request("s", 0, 0x10, change), 10),
             (request("s", 0, 0x100, password_request(mac, 0xFF, b"secret")), 10)]
    window, ip, restart_reply = [parse(g[0]) for g in ask(locked, steps)]
    assert window[4] == 0 and window[5] == mac + bytes(5)
    assert ip[4] == 0 and ip[5][0] == 0
    assert ip[5][9:13] == socket.inet_aton(NEW_ADDR)
    assert restart_reply[4] == 0
    assert locked.daemon.wait_exit(20) == 1  # the restart's exit status
    params = locked.path("/etc/params.dat").read_bytes()
    assert f"ip_addr\0{NEW_ADDR}\0".encode() in params
    assert b"ip_set_by\x0010\0" in params
