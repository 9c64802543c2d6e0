"""The ThinPrint receiver's "wait" replies on the board clock, which stands still unless the
test moves it: a second print connection hears 2 every 3000 ticks while the first holds the
ring, and a job whose printer stalls keeps its server waiting with 2 every 3000 ticks. One
daemon serves the module."""
import pytest

import usb_rig as usb_print
from harness import DEVICE_ADDR, Rig, wait_for, write_params
from thinprint_client import CMD_PRINT, OK, WAIT, Peer, header, packet

PRINTER = usb_print.PRINTER
PORT = 4000
KEEP_ALIVE = 3000  # ticks
STEP = 20  # ticks the clock moves at a time while a test waits for a reply


@pytest.fixture(scope="module")
def waits_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"], freeze_clock=True)
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        rig.fast_forward(lambda: usb_print.connected(rig), what="USB printer connected")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(waits_rig, request):
    request.node.ps_rigs = [waits_rig]
    yield waits_rig


def connect(rig):
    peer = Peer(rig, DEVICE_ADDR, PORT, 20)
    assert peer.greeting() == bytes([0x94])
    return peer


def start_print(peer):
    peer.send(header(CMD_PRINT))
    waits, byte = peer.reply()
    assert waits >= 1 and byte == OK


def ticks_to_next_wait(rig, peer):
    """The board ticks until the peer hears the next "wait", moving the clock on in small
    steps through the device's waits: its wait (for the ring, for room in its queue) may begin
    a moment after the last "wait" was read, and a step may pass between the two."""
    ticks = rig.ticks_until(lambda: peer.pending() != "none", step=STEP, what='a "wait"')
    assert peer.recv(1) == bytes([WAIT])
    return ticks


def next_answer(rig, peer):
    """The next reply byte other than "wait" (as hex), or "eof", moving the clock on in small
    steps through the device's waits meanwhile."""
    def answer():
        got = peer.quiet(0.1)
        return got if got not in ("quiet", "02") else None
    return rig.fast_forward(answer, step=10, what="an answer")


def test_a_second_connection_hears_wait_every_3000_ticks(shared):
    rig = shared
    a = connect(rig)
    start_print(a)
    a.send(packet(b"first job\n" * 100))
    assert a.reply() == (0, OK)
    b = connect(rig)
    b.send(header(CMD_PRINT))
    assert b.recv(1) == bytes([WAIT])
    for _ in range(2):
        assert KEEP_ALIVE - STEP <= ticks_to_next_wait(rig, b) <= KEEP_ALIVE + 100
    a.send(packet(b""))
    assert next_answer(rig, a) == "eof"
    a.close()
    # The ring is free: the printer port is claimed again, and the second job goes.
    assert next_answer(rig, b) == "01"
    b.send(packet(b""))
    assert next_answer(rig, b) == "eof"
    b.close()


def test_a_stalled_printer_keeps_the_server_waiting(shared):
    rig = shared
    rig.sim.command(f"{PRINTER} hold 32768")
    try:
        a = connect(rig)
        start_print(a)
        # Packets are taken until the ring is full of data the printer has not taken.
        unit = bytes(range(256)) * 125
        for sent in range(1, 20):
            a.send(packet(unit))
            answer = a.quiet(1)
            if answer == "quiet":
                break
            assert answer == "01"
        else:
            pytest.fail("every packet was taken although the printer stalls")
        assert sent >= 2
        for _ in range(2):
            assert KEEP_ALIVE - STEP <= ticks_to_next_wait(rig, a) <= KEEP_ALIVE + 100
            assert a.quiet(0.5) == "quiet"
    finally:
        rig.sim.command(f"{PRINTER} hold off")
    # The printer goes on: the waiting packet is taken, then the job ends.
    assert next_answer(rig, a) == "01"
    a.send(packet(b""))
    assert next_answer(rig, a) == "eof"
    a.close()
