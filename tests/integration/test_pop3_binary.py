"""Binary content by mail through a real POP3 mailbox (dovecot and aiosmtpd in
the peer namespace): attachments whose lines are far longer than the device's line buffer
print byte-exact, and firmware images arrive by "update ps": a refused image is answered
with the failure text while the device runs on, an accepted one lands in the firmware slot
and the device restarts for it. One daemon serves the module."""
import base64
import os
import struct
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware_image as fw  # noqa: E402
from harness import PEER_ADDR, wait_for  # noqa: E402
from pop3_peers import (DEVICE_PASSWORD, POP3_PASSWORD, POP3_USER, Peers,  # noqa: E402
                        bring_poll_forward, message, poll, replies_after, text_of)
from raw_print import restart, start  # noqa: E402

PROJECT, HW = 305, 0x20  # tools/products/serial1 (hardware version 2.0)
BOUNDARY = "==l0ng-l1nes=="
FW_FAILED = "\r\n  Your firmware update failed.\r\n"
FW_DONE = "\r\n  Your firmware update is successfully done.\r\n"


@pytest.fixture(scope="module")
def binary_rig(make_module_rig):
    rig = make_module_rig(product="serial1", printer="pty")
    peers = None
    try:
        rig.daemon = start(rig, {
            "nf_pop3": "on", "nf_pop3_srv": PEER_ADDR, "nf_pop3_user": POP3_USER,
            "nf_pop3_passwd": POP3_PASSWORD, "nf_pop3_secure": "0", "nf_pop3_poll": "1",
            "nf_pop3_limit": "0", "nf_smtp_srv": PEER_ADDR,
            "nf_smtp_sndr": "printer@example.com",
            "passwd": DEVICE_PASSWORD, "lp2_crlf": "off"})
        peers = Peers(rig)
        rig.peers = peers
        rig.sim.clock_advance(2000)  # past the first poll
        wait_for(lambda: peers.logouts() >= 1, 30, "the first POP3 session")
        yield rig
    finally:
        if peers:
            peers.close()


@pytest.fixture
def shared(binary_rig, request):
    request.node.ps_rigs = [binary_rig]
    return binary_rig


def attachment_mail(subject, encoding, content, text=b"see attachment\r\n", name="data.bin"):
    """A multipart mail: a short text part, then one application part carrying `content` as
    it stands (already encoded), closed by the final boundary."""
    body = (f"--{BOUNDARY}\r\nContent-Type: text/plain\r\n\r\n").encode() + text
    body += (f"--{BOUNDARY}\r\nContent-Type: application/octet-stream; name=\"{name}\"\r\n"
             f"Content-Transfer-Encoding: {encoding}\r\n\r\n").encode()
    body += content + f"\r\n--{BOUNDARY}--\r\n".encode()
    return message(subject, body, headers=(
        "MIME-Version: 1.0", f"Content-Type: multipart/mixed; boundary=\"{BOUNDARY}\""))


def long_8bit_line():
    """5000 bytes without a line end: 8-bit bytes, and at the offsets where a reader that
    takes the line in pieces would start a piece, the text of a boundary line and a dot; the
    last byte is a CR that belongs to the content."""
    data = bytearray((i * 37 + 11) % 256 for i in range(5000))
    for i, b in enumerate(data):
        if b in (0x00, 0x0A, 0x0D):
            data[i] = 0x80 | (i & 0x3F)
    mark = f"--{BOUNDARY}--".encode()
    for at in (1022, 1023, 1024, 2046, 2047, 2048, 3072, 4096):
        data[at:at + len(mark)] = mark
    for at in (1500, 2560, 3583, 3584):
        data[at] = ord(".")
    data[-1] = 0x0D
    return bytes(data[:5000])


def long_base64_line():
    raw = bytes((i * 131 + (i >> 7)) & 0xFF for i in range(3750))
    line = base64.b64encode(raw)
    assert len(line) == 5000
    return raw, line


@pytest.mark.parametrize("encoding", ["8bit", "base64"])
def test_attachment_with_a_5000_byte_line_prints_byte_exact(shared, encoding):
    peers, printer = shared.peers, shared.printer
    if encoding == "8bit":
        want = content = long_8bit_line()
    else:
        want, content = long_base64_line()
    base = len(printer.printed())
    peers.deliver(attachment_mail("cmd: printa lp2", encoding, content))
    poll(shared)
    wait_for(lambda: len(printer.printed()) >= base + len(want), 20, "the attachment printed")
    got = printer.printed()[base:]
    assert len(got) == len(want)
    assert got == want, next(i for i in range(len(want)) if got[i] != want[i])
    assert peers.mailbox_count() == 0


def firmware_mail(image, password=DEVICE_PASSWORD):
    encoded = base64.encodebytes(image).replace(b"\n", b"\r\n").rstrip(b"\r\n")
    return attachment_mail("cmd: update ps", "base64", encoded,
                           text=f"password: {password}\r\n".encode(), name="fw.bin")


def test_refused_firmware_image_is_answered_and_the_device_runs_on(shared):
    peers, rig = shared.peers, shared
    base = len(peers.reply_files())
    image = fw.fwimage.build(fw.data(20000), [(PROJECT, HW + 1)])
    peers.deliver(firmware_mail(image))
    poll(rig)
    got = replies_after(peers, base + 1)[base:]
    text = text_of(got[0])
    assert text.startswith(FW_FAILED), text
    assert "  Error code   :0x00ff\r\n" in text
    assert "  Error message:\"incompatible/wrong firmware id\"\r\n" in text
    assert f"incompatible software prj:{PROJECT} hw:{HW:#x}\n" in rig.daemon.stderr()
    assert peers.mailbox_count() == 0  # an update mail is deleted whatever became of it
    wait_for(lambda: not rig.path("/flash/firmware.LCK").exists(), 10, "lock file removed")
    assert not rig.path("/dev/mtdblock1").exists()
    assert rig.daemon.running()
    # The device still answers mail.
    peers.deliver(message("cmd: help"))
    poll(rig)
    replies_after(peers, base + 2)


def test_firmware_without_the_password_is_refused(shared):
    peers, rig = shared.peers, shared
    base = len(peers.reply_files())
    checks = rig.daemon.stderr().count("incompatible") + rig.daemon.stderr().count("check_sys")
    peers.deliver(firmware_mail(fw.fwimage.build(fw.data(2000), [(PROJECT, HW)]), "wrong"))
    poll(rig)
    got = replies_after(peers, base + 1)[base:]
    assert text_of(got[0]).startswith("Sorry, your mail doesn't contain the required password")
    assert peers.mailbox_count() == 0
    # The image never reached the firmware check.
    assert rig.daemon.stderr().count("incompatible") + \
        rig.daemon.stderr().count("check_sys") == checks
    assert rig.daemon.running()


@pytest.fixture
def firmware_slot_restored(shared):
    """The firmware slot and lock file as they were, and the daemon serving and polling again
    after the test, which writes an image and restarts the device for it."""
    files = [shared.path(p) for p in ("/dev/mtdblock1", "/flash/firmware.LCK")]
    kept = {path: path.read_bytes() for path in files if path.exists()}
    yield
    shared.stop_daemon()
    for path in files:
        if path in kept:
            path.write_bytes(kept[path])
        else:
            path.unlink(missing_ok=True)
    shared.daemon = restart(shared)
    poll(shared)


def test_accepted_firmware_image_is_written_and_the_device_restarts(shared,
                                                                    firmware_slot_restored):
    peers, rig = shared.peers, shared
    image = fw.fwimage.build(fw.data(20000), [(PROJECT, HW)], version=(10, 6, 1))
    base = len(peers.reply_files())
    # A mail server slower than the flash task's pause before the restart.
    peers.slow_next_reply(4)
    peers.deliver(firmware_mail(image))
    logins = peers.logins()
    # The next poll; from its log-in on the clock runs on its own, as it would on the board.
    bring_poll_forward(rig, lambda: peers.logins() > logins)
    assert rig.daemon.wait_exit(60) == 2
    # The answer went out before the restart ended the process.
    assert FW_DONE in text_of(replies_after(peers, base + 1)[base])
    assert f"check_sys ok Prj:{PROJECT} HwV:{HW:#x} Version:10.6.1\n" in rig.daemon.stderr()
    written = fw.slot(rig)
    assert struct.unpack(">I", written[:4])[0] == fw.BS_UPDATE
    assert written[4:] == image
