"""The Epson Type-B interface card played by devsim (IEEE 1284.4 mode): the card identifies
itself to the printer with its fixed record, tells the printer its name and network settings,
prints a 1 MiB job byte-exact through the print channel the printer grants (asked for with a
four-byte INTEGER; a channel that fails its set-up prints nothing), shows the printer's
status on the status text and through SNMP, sees a status change, shows a printer that stops
answering as offline while its pages still answer, prints the status page the printer's panel
asks for and takes an address from the panel (the same address changes nothing). A status
change is mailed to the recipient watching it, and a configuration tool (ENPC) reads the
printer's data and status through the card. One daemon serves the module."""
import contextlib
import subprocess

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import send
from smtp_peer import SMTP_SETTINGS, SmtpPeer
from snmp_tools import value_of
from typeb_tools import (READY, capture, card, card_rig, check_enpc_printer, printer_page,
                         status_mails_settled, wait_status)

IDENT = b"LOCALTALK-9,ETHER-0(NETW-0,APPLE-0,LPD-0,LANM-0),D4,GDI,RP300ma"
CARD_NAME = "1.3.6.1.4.1.1248.1.3.2.1.4.1.0"
PANEL_ADDRESS = "1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0"
ERROR_STATE = ".1.3.6.1.2.1.25.3.5.1.2.1"  # hrPrinterDetectedErrorState of the first printer
PAPER_OUT = "ST:03;ER:06;WR:00,00;IG:0102,0203;"
MODEL = "Sim TypeB"
PRINT_REQUEST = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0"
SETUP_FAILED = "epson: print channel set-up failed"
RECIPIENT = "status@lab.example"
HOME_ADDRESS_LINE = "ip_setaddr(192.000.002.001) by:"  # DEVICE_ADDR set again


def with_mail_peer(rig):
    rig.smtp = SmtpPeer(rig)


@pytest.fixture(scope="module")
def dot4_rig():
    # Identified: the card told the printer its name over the mib channel.
    # Recipient 1 watches paper empty (status word bit 0x2).
    rig = card_rig(3, lambda r: CARD_NAME in card(r, "state")["sets"],
                   {**SMTP_SETTINGS, "nf_mail_addr1": RECIPIENT, "nf_mail_pr1": "on",
                    "nf1_mail_mask1": "2"}, with_mail_peer)
    yield rig
    rig.close()


@pytest.fixture
def shared(dot4_rig, request):
    request.node.ps_rigs = [dot4_rig]
    yield dot4_rig
    card(dot4_rig, "status", READY)
    card(dot4_rig, "silent", "off")
    # Ready again, and mailed so: the next test's fault is a change the device mails.
    wait_status(dot4_rig, "No error", "ready again after the test")
    status_mails_settled(dot4_rig, MODEL)


def test_card_answers_the_printers_requests(shared):
    card(shared, "ask", "020114")
    wait_for(lambda: len(card(shared, "state")["answers"]) >= 2 * 75, 10, "answers")
    answers = bytes.fromhex(card(shared, "state")["answers"])
    assert answers == (bytes([0x82, 63, 0]) + IDENT + bytes([0x22]) +
                       bytes([0x91, 0, 0, 0x31]) + bytes([0x94, 0, 0, 0x34]))


def test_card_name_and_settings_told_to_the_printer(shared):
    sets = card(shared, "state")["sets"]
    assert bytes.fromhex(sets[CARD_NAME]) == b"\x04\x09QEV-EPSON"
    assert bytes.fromhex(sets["1.3.6.1.4.1.1248.1.3.2.1.4.2.0"]) == b"\x04\x08HW:02.02"
    assert bytes.fromhex(sets[PANEL_ADDRESS]) == b"\x40\x04" + bytes([192, 0, 2, 1])
    assert bytes.fromhex(sets["1.3.6.1.4.1.1248.1.3.2.1.5.1.2.0"]) == b"\x02\x01\x01"  # fixed


def test_megabyte_job_arrives_identical(shared):
    rig = shared
    base = len(capture(rig))
    data = bytes(range(256)) * 4096  # 1 MiB, every byte value
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 60, "the whole job printed")
    assert capture(rig)[base:] == data
    # The print channel was asked for, granted and opened with its protocol bytes.
    state = card(rig, "state")
    assert state["headers"].endswith("0501")
    assert rig.daemon.running()


def test_print_request_is_a_four_byte_integer(shared):
    rig = shared
    base = len(capture(rig))
    send(rig, b"asked for the channel\f")
    wait_for(lambda: len(capture(rig)) > base, 30, "job printed")
    # INTEGER 1 in four content bytes; the other sets keep their shortest form.
    sets = card(rig, "state")["sets"]
    assert sets[PRINT_REQUEST] == "020400000001", sets[PRINT_REQUEST]
    assert sets["1.3.6.1.4.1.1248.1.3.2.1.5.6.1.0"] == "020101"


@pytest.mark.parametrize("failure", ["ioctl EIO", "write on"])
def test_print_channel_that_cannot_be_set_up_prints_nothing(shared, failure):
    """A failing sync ioctl or a start header the channel does not take fails the open: no
    job goes to the printer without its header. The next job prints as usual."""
    rig = shared
    base = len(capture(rig))
    failures = rig.daemon.stderr().count(SETUP_FAILED)
    try:
        rig.sim.command(f"fail dot4/epsb/print {failure}")
        with contextlib.suppress(subprocess.CalledProcessError):
            send(rig, b"must not print\f")  # the job ends: the client may see a reset
        wait_for(lambda: rig.daemon.stderr().count(SETUP_FAILED) > failures, 30,
                 "print channel refused")
    finally:
        rig.sim.command(f"fail dot4/epsb/print {failure.split()[0]} off")
    data = b"prints with its header\f"
    headers = card(rig, "state")["headers"]
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 30, "next job printed")
    assert capture(rig)[base:] == data
    assert card(rig, "state")["headers"] == headers + "0501"


def test_status_and_a_status_change(shared):
    rig = shared
    wait_status(rig, "No error", "ready status")
    page = printer_page(rig)
    assert "<TR><TD>Device status:<TD>level 3 ok\n" in page
    assert "<TR><TD>MainSystemInfo:<TD> ESCPL2,D4,SPD0fast,PRG(TB01)\n" in page
    assert "<TR><TD>EnpcStatus:<TD>@BDC ST[0d][0a]ST:04;" in page
    # The agent's error state follows the card's status on its own poll, a moment after the page.
    def paper_out_shown():
        value = value_of(rig, ERROR_STATE)
        return "40" in value or '"@"' in value
    wait_for(lambda: not paper_out_shown(), 30, "the error state without paper out")
    card(rig, "status", PAPER_OUT)
    wait_status(rig, "Paper empty", "paper empty")
    wait_for(paper_out_shown, 30, "the error state with paper out")
    card(rig, "status", READY)
    wait_status(rig, "No error", "ready again")


def test_silent_printer_shows_offline_and_the_pages_answer(shared):
    # The status poll never waits for the printer: it takes the last status the card read.
    rig = shared
    wait_status(rig, "No error", "ready")
    card(rig, "silent", "on")
    wait_status(rig, "Offline", "a printer that does not answer shows as offline")
    assert "<TR><TD>Device status:<TD>level 3 ok\n" in printer_page(rig)
    card(rig, "silent", "off")
    wait_status(rig, "No error", "ready again")


def test_status_page_from_the_printers_panel(shared):
    rig = shared
    wait_status(rig, "No error", "ready")  # no page is printed on a printer in error
    base = len(capture(rig))
    card(rig, "trap", "page")
    wait_for(lambda: b"NPTB" in capture(rig)[base:], 30, "status page printed")
    assert rig.daemon.running()


def test_status_change_mailed_to_the_watching_recipient(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    status_mails_settled(rig, MODEL)  # the ready status mailed: a fault now is a change
    rig.smtp.check_status_change(MODEL, "Paper empty", lambda: card(rig, "status", PAPER_OUT),
                                 lambda: card(rig, "status", READY), RECIPIENT,
                                 ["  (X) Paper empty"])


def test_configuration_tool_reads_the_printer_through_the_card(shared):
    rig = shared
    card(rig, "status", PAPER_OUT)
    wait_status(rig, "Paper empty", "paper empty")
    check_enpc_printer(rig, 2, b"@BDC ST\r\n" + PAPER_OUT.encode())


@pytest.fixture
def panel_address(shared):
    """The module's rig; a test that moved the device's address from the panel moves it back
    there the same way (stored too, as set from the panel) for the tests after it, which reach
    the device at DEVICE_ADDR."""
    rig = shared
    yield rig
    lines = [line for line in rig.daemon.stdout().splitlines() if line.startswith("ip_setaddr(")]
    if lines and not lines[-1].startswith(HOME_ADDRESS_LINE):
        home = rig.daemon.stdout().count(HOME_ADDRESS_LINE)
        card(rig, "trap", "address", DEVICE_ADDR)
        wait_for(lambda: rig.daemon.stdout().count(HOME_ADDRESS_LINE) > home, 20,
                 "the address back from the panel")
        wait_status(rig, "No error", "the device answering at its address again")


def test_panel_address_from_a_trap(panel_address):
    rig = panel_address
    set_before = rig.daemon.stdout().count("ip_setaddr(")
    acks = card(rig, "state")["trap_acks"]
    card(rig, "trap", "address", DEVICE_ADDR)  # the same address: nothing changes
    wait_for(lambda: card(rig, "state")["trap_acks"] > acks, 10, "trap taken")
    assert rig.daemon.stdout().count("ip_setaddr(") == set_before
    card(rig, "trap", "address", "192.0.2.77")
    rig.wait_output("ip_setaddr(192.000.002.077) by:", 20)
