"""The Epson Type-B card without IEEE 1284.4 (devsim's byte-protocol card): the printer's device
ID and status come through the request frame on the command devices, a job goes to the data
device byte-exact, and a status change of the printer shows on the status text and, made from
the printer's Epson status, in the Host Resources rows that snmpget and snmpgetnext read. A
printer that stops answering request frames shows as offline (never as ready) while the pages
still answer from the last status, and a data device that never drains ends its job after a
bounded number of tries. A status change is mailed to the recipient watching it, and a
configuration tool (ENPC) reads the printer's data and status through the card. A card that
answers its identification with a status only (mode 1) prints and reports its status the same
way but knows no device ID. One daemon per card mode."""
import pytest

from enpc_client import QUIET, ask, request
from harness import wait_for
from raw_print import send
from smtp_peer import SMTP_SETTINGS, SmtpPeer
from snmp_tools import snmp
from typeb_tools import (READY, capture, card, card_rig, check_enpc_printer, printer_page,
                         status_mails_settled, wait_status)

COVER_OPEN = "ST:03;ER:02;WR:00,00;IG:0102,0203;"
MODEL = "Sim TypeB"
# The card's printer in the Host Resources rows of the first device, made from the card's
# status: (column, value when ready, value with the cover open). hrDeviceID names the printer
# in Epson's enterprise: the text's length, then its characters ("Emulate" for card mode 2).
DEVICE_ID = ".".join(str(c) for c in b"EmulateSim TypeB")
HOST_ROWS = [
    (".1.3.6.1.2.1.25.3.2.1.4", f"OID: .1.3.6.1.4.1.1248.1.2.1.16.{DEVICE_ID}", None),
    (".1.3.6.1.2.1.25.3.2.1.5", "INTEGER: 3", "INTEGER: 3"),  # hrDeviceStatus: warning
    (".1.3.6.1.2.1.25.3.5.1.1", "INTEGER: 3", "INTEGER: 4"),  # hrPrinterStatus
    (".1.3.6.1.2.1.25.3.5.1.2", "Hex-STRING: 00", "Hex-STRING: 08"),  # one octet: doorOpen
]
RECIPIENT = "status@lab.example"


def with_mail_peer(rig):
    rig.smtp = SmtpPeer(rig)


@pytest.fixture(scope="module")
def bytes_rig():
    # The device ID and the first status came by request frames. Recipient 1 watches the
    # cover (status word bit 0x8).
    rig = card_rig(2, lambda r: card(r, "state")["frames"] >= 2,
                   {**SMTP_SETTINGS, "nf_mail_addr1": RECIPIENT, "nf_mail_pr1": "on",
                    "nf1_mail_mask1": "8"}, with_mail_peer)
    yield rig
    rig.close()


@pytest.fixture
def shared(bytes_rig, request):
    request.node.ps_rigs = [bytes_rig]
    yield bytes_rig
    card(bytes_rig, "status", READY)
    card(bytes_rig, "silent", "off")
    bytes_rig.sim.command("fail epsb/data ioctl off")
    # Ready again, and mailed so: the next test's fault is a change the device mails.
    wait_status(bytes_rig, "No error", "ready again after the test")
    status_mails_settled(bytes_rig, MODEL)


def test_job_goes_to_the_data_device(shared):
    rig = shared
    base = len(capture(rig))
    data = bytes(range(256)) * 1024
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 60, "the job printed")
    assert capture(rig)[base:] == data
    assert rig.daemon.running()


def test_status_from_request_frames(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    assert "<TR><TD>Device status:<TD>idle\n" in printer_page(rig)  # ST:04
    card(rig, "status", COVER_OPEN)
    wait_status(rig, "Cover open", "cover open")
    assert "<TR><TD>Device status:<TD>waiting\n" in printer_page(rig)  # ST:03
    card(rig, "status", READY)
    wait_status(rig, "No error", "ready again")


def test_silent_printer_shows_offline(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    card(rig, "silent", "on")
    wait_status(rig, "Offline", "a printer that does not answer shows as offline")
    card(rig, "silent", "off")
    wait_status(rig, "No error", "ready again")


def test_data_device_that_never_drains_ends_the_job(shared):
    rig = shared
    rig.sim.command("fail epsb/data ioctl EIO")  # every fsync fails
    base = len(capture(rig))
    send(rig, b"first job\n")
    rig.wait_output("epson: data device did not drain", 60, stream="stderr")
    rig.sim.command("fail epsb/data ioctl off")
    send(rig, b"second job\n")
    wait_for(lambda: capture(rig)[base:] == b"first job\nsecond job\n", 30, "both jobs printed")


def test_status_change_mailed_to_the_watching_recipient(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    status_mails_settled(rig, MODEL)  # the ready status mailed: a fault now is a change
    rig.smtp.check_status_change(MODEL, "Cover open", lambda: card(rig, "status", COVER_OPEN),
                                 lambda: card(rig, "status", READY), RECIPIENT,
                                 ["  (X) Cover open", "  ( ) Paper empty"])


def test_configuration_tool_reads_the_printer_through_the_card(shared):
    rig = shared
    card(rig, "status", COVER_OPEN)
    wait_status(rig, "Cover open", "cover open")
    check_enpc_printer(rig, 1, b"@BDC ST\r\n" + COVER_OPEN.encode())


def host_rows(rig):
    """Each row of HOST_ROWS by get-next from its column and by get of instance 1:
    {column: value}; asserts that both name instance 1 and give the same value."""
    rows = {}
    for column, _, _ in HOST_ROWS:
        following = snmp(rig, "snmpgetnext", "-Ox", column).stdout.strip()
        same = snmp(rig, "snmpget", "-Ox", column + ".1").stdout.strip()
        assert following.startswith(column + ".1 = "), following
        assert following == same
        rows[column] = following.split(" = ", 1)[1].strip()
    return rows


def test_host_resources_rows_show_the_cards_epson_status(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    assert host_rows(rig) == {column: ready for column, ready, _ in HOST_ROWS}
    card(rig, "status", COVER_OPEN)
    wait_status(rig, "Cover open", "cover open")
    assert host_rows(rig) == {column: cover or ready for column, ready, cover in HOST_ROWS}


@pytest.fixture(scope="module")
def status_only_rig():
    # The status came by a request frame.
    rig = card_rig(1, lambda r: card(r, "state")["frames"] >= 1)
    yield rig
    rig.close()


@pytest.fixture
def status_only(status_only_rig, request):
    request.node.ps_rigs = [status_only_rig]
    yield status_only_rig
    card(status_only_rig, "status", READY)


def test_status_only_card_prints_and_reports_its_status(status_only):
    rig = status_only
    assert card(rig, "state")["mode"] == 1
    wait_status(rig, "No error", "ready")
    base = len(capture(rig))
    data = bytes(range(256)) * 256
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 60, "the job printed")
    assert capture(rig)[base:] == data
    card(rig, "status", COVER_OPEN)
    wait_status(rig, "Cover open", "cover open")
    assert "<TR><TD>Device status:<TD>waiting\n" in printer_page(rig)


def test_status_only_card_has_no_printer_for_a_configuration_tool(status_only):
    # Without a device ID there is no EPSON printer: the requests stay unanswered.
    wait_status(status_only, "No error", "ready")
    assert ask(status_only, [(request("q", 2, 0x11, bytes([1, 0, 0])), QUIET),
                             (request("q", 0, 0), QUIET)]) == [[], []]
