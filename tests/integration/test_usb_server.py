"""The USB device server (daemon option -U) on TCP 9200 against a client written from the
protocol's layouts, with two USB printers played by devsim: the one in USB slot 1 is held by the
daemon's USB printer port, the one in slot 2 is free for remote clients. Exact replies, the
device list, exclusive claims, control transfers only for the claimer, a bulk-out job captured
byte for byte, a 200,000-byte bulk-in moved in 64 KiB chunks, idle and vanished clients, the
access filter, and a printer unplugged in the middle of a transfer."""
import json
import os
import socket
import struct

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for, write_params
from usbsrv_client import (BULK, CANCELLED, DONE, FAILED, REFUSED, NOTICE_REMOVED,
                           Notice, open_client)

PRODUCT = "usb304"
PORT_PRINTER = "bus/usb/001/002"  # USB slot 1: the daemon's USB printer port holds it
SERVED = "bus/usb/001/003"        # USB slot 2: no printer port, free for the server
OTHER_SENDER = "192.0.2.3"        # a second peer address, not in the sender list
EP_OUT, EP_IN = 0x01, 0x82
IDLE_TICKS = 31 * 100             # past the 30-second heartbeat, in board ticks


def log(rig, node):
    path = rig.root / "sim" / (node.replace("/", "_") + ".log")
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def capture(rig, node=SERVED):
    path = rig.root / "sim" / (node.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def filter_rules(rig):
    out = rig.net.device_run(["iptables-legacy", "-S", "INPUT"]).stdout.splitlines()
    return [line for line in out if line.startswith("-A")]


@pytest.fixture(scope="module")
def server(make_module_rig):
    rig = make_module_rig(PRODUCT, ["--usb-printers", "2"])
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", "ip1_sender": PEER_ADDR})
    rig.net.set_peer_addr()
    rig.net.set_peer_addr(OTHER_SENDER)
    rig.start_daemon(["-U"])
    rig.wait_serving()
    # The kernel's sender rules are taken away: the server's own check must refuse.
    wait_for(lambda: filter_rules(rig), 10, "sender rules installed")
    rig.net.device_run(["iptables-legacy", "-F", "INPUT"])
    wait_for(lambda: any(e.get("req") == "GET_DEVICE_ID" for e in log(rig, PORT_PRINTER)), 30,
             "the USB printer port set up")
    return rig


@pytest.fixture
def shared(server, request):
    request.node.ps_rigs = [server]
    clients = []

    def client(source=None, receive_buffer=None):
        c = open_client(server, DEVICE_ADDR, source=source, receive_buffer=receive_buffer)
        clients.append(c)
        return c
    server.client = client
    yield server
    for c in clients:
        c.close()


def served_device(client):
    """(devnum, bus) of the printer in USB slot 2, once the server lists it."""
    return wait_for(lambda: client.device_on_port(2), 20, "the slot-2 printer listed")


def test_first_request_exact_reply_and_echo(shared):
    c = shared.client()
    c.sock.sendall(bytes.fromhex("01020304 00000001 00000300 00000000"))
    assert c.read_exact(30) == bytes.fromhex(
        "01020304 00001001 00000300 00000006 00000000 00000000 0003 0000 00af")
    r = c.keep_alive(b"\x00\x01\x02\x03")
    assert (r.status_class, r.status_code, r.payload) == (DONE, 0, b"\x00\x01\x02\x03")


def test_list_shows_the_simulated_printers(shared):
    c = shared.client()
    wait_for(lambda: len(c.device_list()[1]) == 2, 20, "both printers listed")
    r, devices = c.device_list()
    assert r.length == 3 + 20 * 2 and r.payload[1:3] == struct.pack(">H", 40)
    for d in devices:
        assert (d.vendor, d.product, d.bus) == (0x1209, 0x5050, 0)
        # bLength, bDescriptorType, bcdUSB (big-endian), printer-less device class 0
        assert d.descriptor[:4] == bytes([18, 1, 0x02, 0x00])
        assert d.descriptor[17] == 1  # one configuration
    # The same list with a key list: no port needs a key here.
    _, keyed = c.device_list(b"QEV\x01\x02" + b"k" * 11)
    assert keyed == devices
    # The printer held by the USB printer port is in use.
    held = next(d for d in devices if d.devnum == 2)
    r = c.connect(held.devnum, held.bus)
    assert (r.status_class, r.status_code) == (FAILED, 71)


def test_claim_is_exclusive_and_control_only_for_the_claimer(shared):
    a, b = shared.client(), shared.client()
    devnum, bus = served_device(a)
    # Unclaimed: no control request reaches the device.
    r = b.control(devnum, bus, 0xA1, 0, 0, 0, 1023)
    assert (r.status_class, r.status_code) == (FAILED, 19)
    r = a.connect(devnum, bus, client=b"test client")
    assert (r.status_class, r.status_code) == (DONE, 0)
    r = b.connect(devnum, bus)
    assert (r.status_class, r.status_code) == (FAILED, 19)
    status = b.port_status(devnum, bus)
    flags = struct.unpack(">I", status.payload[:4])[0]
    assert flags & 1 and status.payload[4:] == bytes([3, 4, 0, 0, 0, 192, 0, 2, 2])
    assert struct.unpack(">I", b.claim_bitmap().payload)[0] == 0b10
    # The claimer's control request reaches the printer.
    r = a.control(devnum, bus, 0xA1, 0, 0, 0, 1023)
    assert r.status_class == DONE and b"MDL:SimPrinter 100" in r.payload
    # Another connection gets descriptors from what the server holds, nothing else.
    r = b.control(devnum, bus, 0x80, 6, 0x0100, 0, 18)
    assert r.status_class == DONE and len(r.payload) == 18 and r.payload[:2] == bytes([18, 1])
    r = b.control(devnum, bus, 0x80, 6, 0x0200, 0, 9)
    assert r.status_class == DONE and r.payload[:2] == bytes([9, 2])
    r = b.control(devnum, bus, 0x00, 9, 1, 0, 0)  # SET_CONFIGURATION
    assert (r.status_class, r.status_code) == (REFUSED, 12)
    r = b.transfer(devnum, bus, EP_OUT, BULK, out=b"not yours")
    assert (r.status_class, r.status_code) == (REFUSED, 12)
    assert (b.release(devnum, bus).status_code) == 19
    assert a.release(devnum, bus).status_class == DONE
    assert b.connect(devnum, bus).status_class == DONE
    assert b.release(devnum, bus).status_class == DONE
    assert b"not yours" not in capture(shared)


def test_bulk_out_job_arrives_byte_exact(shared):
    c = shared.client()
    devnum, bus = served_device(c)
    base = len(capture(shared))
    assert c.connect_config(devnum, bus, 1, [(0, 0)]).status_class == DONE
    first, second = os.urandom(300000), os.urandom(70000)
    t1 = c.send_transfer(devnum, bus, EP_OUT, BULK, out=first, transfer_id=11)
    t2 = c.send_transfer(devnum, bus, EP_OUT, BULK, out=second, transfer_id=12)
    replies = [c.reply(), c.reply()]
    assert [(r.tag, r.word2, r.status_class, r.status_code, r.length) for r in replies] == \
        [(t1, 11, DONE, 0, 0), (t2, 12, DONE, 0, 0)]
    assert capture(shared)[base:] == first + second
    # Many transfers in flight at once, the printer slowed so that they queue: in order.
    shared.sim.command(f"{SERVED} rate 2000000")
    pieces = [os.urandom(size) for size in (10000, 1, 65536, 65537, 512, 140000) * 3]
    tags = [c.send_transfer(devnum, bus, EP_OUT, BULK, out=p, transfer_id=100 + i)
            for i, p in enumerate(pieces)]
    replies = [c.reply() for _ in pieces]
    shared.sim.command(f"{SERVED} rate 0")
    assert [(r.tag, r.status_class) for r in replies] == [(t, DONE) for t in tags]
    assert capture(shared)[base + len(first) + len(second):] == b"".join(pieces)
    assert c.release(devnum, bus).status_class == DONE


def test_bulk_in_of_200000_bytes_in_64k_chunks(shared, tmp_path):
    c = shared.client()
    devnum, bus = served_device(c)
    data = os.urandom(200000)
    source = tmp_path / "bulk-in"
    source.write_bytes(data)
    assert c.connect(devnum, bus).status_class == DONE
    before = len(log(shared, SERVED))
    shared.sim.command(f"{SERVED} replyfile {source}")
    r = c.transfer(devnum, bus, EP_IN, BULK, in_length=200000, transfer_id=7)
    assert (r.status_class, r.length) == (DONE, 200000) and r.payload == data
    sizes = [e["length"] for e in log(shared, SERVED)[before:]
             if e.get("req") == "USBDEVFS_SUBMITURB"]
    assert sizes == [65536, 65536, 65536, 3392]
    # A short chunk ends the transfer early with what came.
    source.write_bytes(b"x" * 70000)
    shared.sim.command(f"{SERVED} replyfile {source}")
    r = c.transfer(devnum, bus, EP_IN, BULK, in_length=200000, transfer_id=8)
    assert (r.status_class, r.length, r.payload) == (DONE, 70000, b"x" * 70000)
    assert c.release(devnum, bus).status_class == DONE


def test_cancel_reconfigure_and_reconnect(shared):
    c = shared.client()
    devnum, bus = served_device(c)
    assert c.connect_config(devnum, bus, 1, [(0, 0)]).status_class == DONE
    # A cancelled transfer is never answered.
    c.send_transfer(devnum, bus, EP_IN, BULK, in_length=64, transfer_id=41)
    assert c.cancel_transfer(41).status_class == DONE
    assert c.keep_alive(b"k041").payload == b"k041"
    # Cancelling the endpoint answers its transfer as cancelled (after the command's reply).
    t = c.send_transfer(devnum, bus, EP_IN, BULK, in_length=64, transfer_id=42)
    assert c.cancel_endpoint(devnum, bus, EP_IN).status_class == DONE
    r = c.reply()
    assert (r.tag, r.word2, r.status_class, r.status_code) == (t, 42, CANCELLED, 32)
    # A new configuration and a second connect cancel what is pending first.
    for command in (21, 20):
        t = c.send_transfer(devnum, bus, EP_IN, BULK, in_length=64, transfer_id=command)
        tag = c.send(command, bytes([devnum, bus, 1, 1, 0, 0]) if command == 21
                     else bytes([devnum, bus]))
        first, second = c.reply(), c.reply()
        assert (first.tag, first.status_class, first.status_code) == (t, CANCELLED, 32)
        assert (second.tag, second.command, second.status_class) == (tag, 0x1000 + command, DONE)
    # The device still works after all that.
    shared.sim.command(f"{SERVED} reply 414243")
    r = c.transfer(devnum, bus, EP_IN, BULK, in_length=64, transfer_id=43)
    assert (r.status_class, r.payload) == (DONE, b"ABC")
    assert c.release(devnum, bus).status_class == DONE


def test_split_header_and_unknown_command(shared):
    c = shared.client()
    request = struct.pack(">IIII", 9, 16, 5, 0) + b"abcd"
    c.sock.sendall(request[:7])
    c.sock.sendall(request[7:])
    r = c.reply()
    assert (r.tag, r.word2, r.payload) == (9, 5, b"abcd")
    c.send(14)
    assert c.closed()


def test_access_filter_refuses_other_senders(shared):
    other = shared.client(source=OTHER_SENDER)
    other.send(1)
    assert other.closed()
    assert shared.client().server_info().status_class == DONE


def test_vanished_and_idle_clients_free_the_device(shared):
    a = shared.client()
    devnum, bus = served_device(a)
    assert a.connect(devnum, bus).status_class == DONE
    a.close()  # vanishes without a word
    b = shared.client()
    wait_for(lambda: b.connect(devnum, bus).status_class == DONE, 15, "claim freed")
    keeper = shared.client()
    # The board clock jumps past the heartbeat: the silent connection ends (at the end of its
    # next 5-second wait), its claim with it; the one that keeps talking stays.
    shared.sim.clock_advance(IDLE_TICKS)
    b.sock.settimeout(0.2)

    def silent_one_closed():
        assert keeper.keep_alive().status_class == DONE
        try:
            return b.sock.recv(1) == b""
        except socket.timeout:
            return False
    wait_for(silent_one_closed, 15, "the silent connection closed")
    assert keeper.connect(devnum, bus).status_class == DONE
    assert keeper.release(devnum, bus).status_class == DONE


def test_stalled_client_frees_the_device(shared, tmp_path):
    stalled = shared.client(receive_buffer=4096)
    devnum, bus = served_device(stalled)
    assert stalled.connect(devnum, bus).status_class == DONE
    source = tmp_path / "bulk-in"
    source.write_bytes(os.urandom(1 << 20))
    shared.sim.command(f"{SERVED} replyfile {source}")
    # The answer of 1 MiB never leaves the server: the client reads nothing more.
    stalled.send_transfer(devnum, bus, EP_IN, BULK, in_length=1 << 20, transfer_id=31)
    other = shared.client()
    wait_for(lambda: other.connect(devnum, bus).status_class == DONE, 30, "stalled claim freed")
    assert other.release(devnum, bus).status_class == DONE


def test_unplug_in_the_middle_of_a_transfer(shared):
    c = shared.client()
    devnum, bus = served_device(c)
    assert c.connect(devnum, bus).status_class == DONE
    c.send_transfer(devnum, bus, EP_IN, BULK, in_length=512, transfer_id=21)  # waits for data
    c.send_transfer(devnum, bus, EP_IN, BULK, in_length=512, transfer_id=22)  # queued behind
    assert c.keep_alive().status_class == DONE  # both transfers are with the server
    shared.sim.command(f"{SERVED} unplug")
    assert c.notice() == Notice(NOTICE_REMOVED, devnum, bus)
    # No completion for either transfer; the claim without device is released normally.
    r = c.release(devnum, bus)
    assert (r.status_class, r.status_code, r.word2) == (DONE, 0, 0)
    assert not c.notices
    shared.sim.command(f"{SERVED} replug")
    # Back with a new device number once the device scan has seen it.
    new = wait_for(lambda: (d := served_device(c)) != (devnum, bus) and d, 20, "replugged")
    assert c.connect(*new).status_class == DONE
    assert c.release(*new).status_class == DONE
    assert shared.daemon.running()
