"""The VASK card product (port letter "R") against devsim's card (--vask): a 1 MB raw job
through the print channel byte-exact with the queue limit set by ioctl, the printer's device ID
through its own SNMP object, its status on the printer page and via snmpget (forwarded to the
printer), a status change (mailed to the recipient watching it) and a printer whose status
cannot be read, the printer's web page through the "peripheral" pass-through, and an alert trap
on the trap channel forwarded to snmptrapd and mailed. One daemon serves the module."""
import json
import os

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from raw_print import send
from smtp_peer import SMTP_SETTINGS, SmtpPeer
from snmp_tools import FIXED_ADDRESS, snmp, start_trap_receiver, value_of
from typeb_tools import status_mails_settled
from zelo_trap import alert_row_trap, alert_trap

PRODUCT = "vask1"
MODEL = "VK-500 Sim"
DEVICE_ID_OID = ".1.3.6.1.4.1.47209.3.2.1.1"
ERROR_STATE_OID = ".1.3.6.1.2.1.25.3.5.1.2.1"
DEVICE_STATUS_OID = ".1.3.6.1.2.1.25.3.2.1.5.1"
NO_PAPER = 0x40  # hrPrinterDetectedErrorState, first byte
RECIPIENT = "alerts@lab.example"


def card(rig, command):
    return rig.sim.command(f"dot4/vask/control {command}")


def channel_log(rig, channel):
    return rig.sim.command(f"log dot4/vask/{channel}")["entries"]


def page(rig, path):
    proc = rig.net.peer_run(["curl", "-s", "-m", "20", f"http://{DEVICE_ADDR}/{path}"],
                            check=False)
    return proc.stdout


def printer_row(rig):
    """The printer-port cell of the printer page (the text after the port row's label)."""
    return page(rig, "status/pport.html")


@pytest.fixture(scope="module")
def vask_rig():
    rig = Rig(product=PRODUCT, devsim_args=["--vask"])
    try:
        rig.net.set_peer_addr()
        start_trap_receiver(rig)
        rig.smtp = SmtpPeer(rig)
        # Recipient 1 watches paper empty (status word 0x2) and alert 5, the trap
        # destination alert 5.
        write_params(rig, {**FIXED_ADDRESS, "pp1_1284_4": "on", "dch2p_qlimit": "10000",
                           "cch2p_qlimit": "800", **SMTP_SETTINGS, "nf_mail_addr1": RECIPIENT,
                           "nf_mail_pr1": "on", "nf1_mail_mask1": "2",
                           "nf1_mail_list1": "5", "nf_trap_ip1": PEER_ADDR,
                           "nf_trap_com1": "vask", "nf1_trap_list1": "5"})
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: MODEL in printer_row(rig), 30, "the card's printer on the page")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(vask_rig, request):
    request.node.ps_rigs = [vask_rig]
    yield vask_rig
    card(vask_rig, "error 0")
    card(vask_rig, "silent off")
    # Ready again, and mailed so: the next test's fault is a change the device mails.
    wait_for(lambda: "OK" in printer_row(vask_rig), 30, "printer ready after the test")
    status_mails_settled(vask_rig, MODEL)


def test_one_megabyte_job_prints_byte_exact_with_the_queue_limit(shared):
    data = os.urandom(1 << 20)
    send(shared, data)
    capture = shared.path("/sim/dot4_vask_print.out")
    wait_for(lambda: capture.stat().st_size >= len(data), 60, "1 MB printed")
    assert capture.read_bytes() == data
    # The print channel was opened read-write (port mode 0) and got the queue limit by ioctl.
    log = channel_log(shared, "print")
    opens = [e for e in log if e["op"] == "open"]
    assert opens and opens[0]["flags"] & 3 == os.O_RDWR
    assert opens[0]["flags"] & os.O_NONBLOCK
    limits = [e for e in log if e.get("req") == "DCH2P_QLIMIT"]
    assert limits and limits[0]["arg"] == 0x10000 and limits[0]["code"] == "0x40044409"
    assert card(shared, "state")["queue_limits"] == {"DCH2P_QLIMIT": 0x10000}


def test_device_id_through_the_printers_own_object(shared):
    value = value_of(shared, DEVICE_ID_OID)
    assert value == 'STRING: "MFG:Vask;MDL:VK-500 Sim;CMD:PCL,PS;CLS:PRINTER;' \
                    'DES:VASK simulated printer;"'
    # The daemon read it the same way at connect: the control channel read-only, the SNMP
    # channel read-write.
    control = [e for e in channel_log(shared, "control") if e["op"] == "open"]
    assert control and control[0]["flags"] & 3 == os.O_RDONLY
    assert any(e["op"] == "write" for e in channel_log(shared, "snmp-h2p"))


def test_status_on_the_page_and_via_snmp_and_a_change_seen(shared):
    wait_for(lambda: "OK" in printer_row(shared), 20, "printer ready on the page")
    ready_state = value_of(shared, ERROR_STATE_OID)
    ready_device = value_of(shared, DEVICE_STATUS_OID)
    assert "40" not in ready_state
    card(shared, f"error {NO_PAPER:#x}")
    wait_for(lambda: "Paper empty" in printer_row(shared), 20, "paper empty on the page")
    # The agent's Host Resources rows follow the printer's status as the card port read it.
    assert value_of(shared, ERROR_STATE_OID).startswith("Hex-STRING: 40")
    assert value_of(shared, DEVICE_STATUS_OID) != ready_device
    card(shared, "error 0")
    wait_for(lambda: "Paper empty" not in printer_row(shared), 20, "paper back")
    assert value_of(shared, ERROR_STATE_OID) == ready_state


def test_a_status_that_cannot_be_read_is_an_error(shared):
    card(shared, "silent on")
    wait_for(lambda: "Miscellaneous error" in printer_row(shared), 30, "unreadable status")
    assert ">OK<" not in printer_row(shared).replace(" ", "")
    card(shared, "silent off")
    wait_for(lambda: "Miscellaneous error" not in printer_row(shared), 30, "status read again")


def test_printer_web_page_through_the_pass_through(shared):
    body = page(shared, "peripheral/index.html")
    assert "<h1>VK-500 Sim</h1>" in body
    assert "Printer page /peripheral/index.html" in body
    sent = [e for e in channel_log(shared, "http") if e["op"] == "write"]
    request = bytes.fromhex("".join(e["bytes"] for e in sent)).decode(errors="replace")
    assert request.startswith("GET /peripheral/index.html HTTP/1.1\r\n")
    assert any(e["op"] == "fsync" for e in channel_log(shared, "http"))


def test_trap_channel_is_held_open_for_the_printers_traps(shared):
    wait_for(lambda: any(e["op"] == "open" for e in channel_log(shared, "trap-p2h")), 20,
             "trap channel open")
    opens = [e for e in channel_log(shared, "trap-p2h") if e["op"] == "open"]
    assert opens[-1]["flags"] & 3 == os.O_RDONLY
    reply = shared.sim.command("dot4/vask/trap-p2h send a40b0201030201000201000000")
    assert reply["delivered"] >= 1
    # The daemon goes on serving the card.
    assert MODEL in printer_row(shared)


def test_status_change_mailed_to_the_watching_recipient(shared):
    wait_for(lambda: "OK" in printer_row(shared), 20, "printer ready on the page")
    status_mails_settled(shared, MODEL)  # the ready status mailed: a fault now is a change
    shared.smtp.check_status_change(MODEL, "Paper empty",
                                    lambda: card(shared, f"error {NO_PAPER:#x}"),
                                    lambda: card(shared, "error 0"), RECIPIENT,
                                    ["  (X) Paper empty", "  ( ) Cover open"])


@pytest.fixture
def alert_given_up(shared):
    """The module's rig; after the test the printer gives alert 5's row up again, as the card
    (which has no alert table) had it: no alert hides the printer's status on the page. That
    trap is mailed too ("OK": no alert of the list present), waited for so that no later test
    counts it."""
    yield shared
    ok = f"{MODEL}, Printer Port: OK"
    mailed = shared.smtp.count_subject(ok)
    gone = alert_row_trap(5, False, "", held=False)
    if shared.sim.command(f"dot4/vask/trap-p2h send {gone.hex()}")["delivered"] >= 1:
        shared.smtp.wait_subject(ok, mailed + 1)


def test_alert_trap_forwarded_to_snmptrapd_and_mailed(alert_given_up):
    shared = alert_given_up
    wait_for(lambda: any(e["op"] == "open" for e in channel_log(shared, "trap-p2h")), 20,
             "trap channel open")
    message = alert_trap(5, "Paper jam in tray 2")
    reply = shared.sim.command(f"dot4/vask/trap-p2h send {message.hex()}")
    assert reply["delivered"] >= 1
    wait_for(lambda: "Paper jam in tray 2" in shared.trap_log.read_text(), 20, "trap at snmptrapd")
    log = shared.trap_log.read_text()
    assert "9157" in log and "vask" in log
    mail = shared.smtp.wait_subject(f"{MODEL}, Printer Port: Paper jam in tray 2")
    assert "  (X) Paper jam in tray 2" in mail.get_body().get_content()
