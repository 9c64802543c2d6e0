"""The printer-side SNMP channel end to end: devsim's USB printer speaks IEEE 1284.4 with the ZELO
services; the daemon loads the printer's alert and counter tables over its management channel and
tells it which alerts are wanted; the printer's own SNMP requests on its request channel are
answered by the agent (nothing while the port's panel switch is off); the active alerts show on the status page; an
alert trap it sends on its trap channel reaches snmptrapd in the peer namespace as an enterprise
9157 trap and aiosmtpd as a mail with the alert in its subject, through devsim's IEEE 1284.4
engine. One daemon serves the module."""
import re

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from devsim_client import DevSimError
from raw_print import restart
from smtp_peer import SmtpPeer
from snmp_tools import start_trap_receiver
from web_forms import Form, submit
from zelo_trap import alert_row_trap, alert_trap, trap, varbind

PRINTER = "bus/usb/001/002"
ZELO_ID = "MFG:HALVERN;MDL:SimZelo 10;CMD:ZELO,PCL;CLS:PRINTER;"
RECIPIENT = "alerts@lab.example"
# The printer's alert table as devsim's ZELO agent keeps it: code: (present, text).
PRINTER_ALERTS = {5: (True, "Paper jam"), 9: (True, "Toner <K> low"), 12: (False, "Cover open")}
# Its present alerts on the status page: 5 an error (severity 3), 9 not.
PRINTER_ALERTS_CELL = '<font color="red"> Paper jam </font><br>Toner &lt;K&gt; low<br>'


def sim(rig, words):
    return rig.sim.command(f"{PRINTER} {words}")


@pytest.fixture(scope="module")
def zelo_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        # devsim's IEEE 1284.4 engine, which the ZELO channels need, reports its Init count in
        # the printer's state.
        assert "dot4_inits" in sim(rig, "state")
        sim(rig, "vendor 0x1209 0x5050")
        sim(rig, "dot4 on")
        sim(rig, f"id {ZELO_ID}")
        # Plugged in once the daemon is up: the start-up wait moves the board clock on, which
        # would run out the session's transaction time-outs while the printer answers.
        sim(rig, "unplug")
        rig.net.set_peer_addr()
        start_trap_receiver(rig)
        rig.smtp = SmtpPeer(rig)
        write_params(rig, {
            "ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
            "ip_bootp": "off", "pp1_1284_4": "on",
            "nf_trap_ip1": PEER_ADDR, "nf_trap_com1": "zelo", "nf1_trap_list1": "5",
            "nf_smtp_srv": PEER_ADDR, "nf_smtp_ssl": "on", "nf_smtp_user": "dev",
            "nf_smtp_pwd": "secret", "nf_smtp_sndr": "printer@lab.example",
            "nf_mail_addr1": RECIPIENT, "nf_mail_pr1": "on", "nf1_mail_list1": "5"})
        rig.daemon = restart(rig)
        sim(rig, "replug")
        yield rig
    finally:
        rig.close()


def zelo_log(rig, op):
    return [e for e in rig.sim.log(PRINTER) if e.get("op") == op]


def ask(rig, kind, name):
    """The printer asks the daemon's agent on its request channel; the answer devsim checked."""
    before = len(zelo_log(rig, "zelo_answer"))

    def sent():
        try:
            sim(rig, f"dot4 ask {kind} {name}")  # refused until the daemon opened the channel
            return True
        except DevSimError:
            return False

    wait_for(sent, 60, "the request channel open")
    return wait_for(lambda: zelo_log(rig, "zelo_answer")[before:], 20, "the agent's answer")[0]


def alerts_cell(rig):
    """The printer port cell of status/pport.html."""
    out = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                            f"http://{DEVICE_ADDR}/status/pport_en.html"]).stdout
    start = out.index("Printer port<TD VALIGN=TOP>") + len("Printer port<TD VALIGN=TOP>")
    return out[start:out.index("<TR>", start)]


def test_printer_requests_are_answered_by_the_agent(zelo_rig):
    """The printer's requests reach the agent and come back as GetResponse-PDUs of their ids.
    This product hides the port's panel switch (off): the agent serves the printer nothing,
    not even its printer subset (answered with a value while the switch is on, unit-tested)."""
    rig = zelo_rig
    for kind, name in [("get", "1.3.6.1.4.1.9157.3.4.1.0"), ("next", "1.3.6.1.4.1.9157.3.4.1.0"),
                       ("get", "1.3.6.1.2.1.1.5.0")]:
        answer = ask(rig, kind, name)
        assert answer["ok"], answer  # a GetResponse-PDU with the request's id
        assert answer["status"] == 2 and answer["name"] == name, answer  # noSuchName
    assert sim(rig, "state")["zelo_bad"] == 0


def printer_told(rig, cells, since=0):
    """Waits until the host has set each of the printer's column-3 cells (log entries from
    `since` on); the values last set, in the order of `cells`."""
    def told():
        sets = {e["name"]: int(e["value"] or "0", 16) for e in rig.sim.log(PRINTER)[since:]
                if e.get("op") == "zelo_request" and e.get("pdu") == "set"}
        return [sets[c] for c in cells] if set(cells) <= set(sets) else None

    return wait_for(told, 60, "the printer told what is wanted")


# What the module's settings want of the printer's alert and counter tables (column 3 of its
# rows): alert 5 (trap and mail recipient 1) and nothing else.
COLUMN3 = "1.3.6.1.4.1.9157.4.{}.1.1.3.{}"
WANTED = {COLUMN3.format(1, 5): 1, COLUMN3.format(1, 9): 0, COLUMN3.format(1, 12): 0,
          COLUMN3.format(2, 0): 0, COLUMN3.format(2, 1): 0}


def test_tables_loaded_and_the_printer_told_what_is_wanted(zelo_rig):
    rig = zelo_rig
    assert printer_told(rig, list(WANTED)) == list(WANTED.values())
    walked = [e["name"] for e in zelo_log(rig, "zelo_request") if e.get("pdu") == "next"]
    assert "1.3.6.1.4.1.9157.4.1.1.1.1" in walked and "1.3.6.1.4.1.9157.4.2.1.1.1" in walked


def alerts_as_the_printer_has_them(rig, codes):
    """The printer's traps that set the alerts `codes` back as its table has them (after a test's
    traps changed them); their mails (alert 5 is mailed to recipient 1) are waited for, so that
    no later test counts them."""
    subject = f"SimZelo 10, Printer Port: {PRINTER_ALERTS[5][1]}"
    mailed = rig.smtp.count_subject(subject)
    for code in codes:
        sim(rig, f"dot4 trap {alert_row_trap(code, *PRINTER_ALERTS[code]).hex()}")
    wait_for(lambda: alerts_cell(rig) == PRINTER_ALERTS_CELL, 20, "the printer's own alerts")
    if 5 in codes:
        rig.smtp.wait_subject(subject, mailed + 1)


def test_active_alerts_show_on_the_status_page(zelo_rig, request):
    rig = zelo_rig
    request.addfinalizer(lambda: alerts_as_the_printer_has_them(rig, (9, 12)))
    # Loaded from the printer: alert 9 active (plain, escaped), alert 12 cleared.
    cell = wait_for(lambda: "Toner" in alerts_cell(rig) and alerts_cell(rig), 60, "alert list")
    assert '<font color="red"> Paper jam' in cell  # severity 3
    assert "Toner &lt;K&gt; low<br>" in cell and '<font color="red"> Toner' not in cell
    assert "Cover open" not in cell
    # The printer's traps: 12 (severity 3) comes, 9 clears.
    cell12 = "1.3.6.1.4.1.9157.4.1.1.1.{}.12"
    sim(rig, "dot4 trap " + trap(3, varbind(cell12.format(2), bytes([2, 1, 1])) +
                                 varbind(cell12.format(5), bytes([2, 1, 3]))).hex())
    sim(rig, "dot4 trap " + trap(3, varbind("1.3.6.1.4.1.9157.4.1.1.1.2.9", bytes([2, 1, 0]))).hex())
    cell = wait_for(lambda: "Toner" not in alerts_cell(rig) and alerts_cell(rig), 20, "traps taken")
    assert '<font color="red"> Cover open </font><br>' in cell


def test_alert_trap_is_forwarded_and_mailed(zelo_rig, request):
    rig = zelo_rig
    message = alert_trap(5, "Paper jam in tray 2")
    before = len(rig.smtp.mails())

    def sent():
        try:
            sim(rig, f"dot4 trap {message.hex()}")  # refused until the daemon opened the channel
            return True
        except Exception:
            return False

    wait_for(sent, 60, "the trap channel open")
    request.addfinalizer(lambda: alerts_as_the_printer_has_them(rig, (5,)))
    wait_for(lambda: "Paper jam in tray 2" in rig.trap_log.read_text(), 20, "trap at snmptrapd")
    log = rig.trap_log.read_text()
    assert "9157" in log and "zelo" in log
    mail = rig.smtp.wait_mails(before + 1)[before]
    assert mail["Subject"] == "SimZelo 10, Printer Port: Paper jam in tray 2"
    assert "  (X) Paper jam in tray 2" in mail.get_body().get_content()


def page(rig, name):
    return rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/{name}"]).stdout


ALERT_BOX = re.compile(r'<input type=checkbox name="(nf1_(?:mail|trap)_list[12])" (checked)? '
                       r'value=(\d+)>([^<]*) <BR>')


def alert_boxes(text):
    """{(list field, alert number): ticked} of a notification page's alert boxes; their labels
    must be the alerts' texts (alert 5's as a trap of another test may have changed it)."""
    boxes = {}
    for name, ticked, number, label in ALERT_BOX.findall(text):
        expected = {"5": "Paper jam", "9": "Toner &lt;K&gt; low", "12": "Cover open"}[number]
        assert label.startswith(expected) if number == "5" else label == expected, label
        boxes[(name, int(number))] = ticked == "checked"
    return boxes


def offered(lists, ticked):
    """The boxes each list of `lists` shows: the printer's three alerts, `ticked` ticked."""
    return {(name, n): n in ticked.get(name, ()) for name in lists for n in (5, 9, 12)}


@pytest.fixture
def settings_restored(zelo_rig):
    """The module's rig; after a test that saved settings (the daemon restarted on them) the
    stored settings are put back as the test found them and the daemon restarted on them: it
    loads the printer's tables afresh and tells the printer again what they want."""
    rig = zelo_rig
    stored = rig.path("/etc/params.dat").read_bytes()
    yield rig
    if rig.daemon.running() and rig.path("/etc/params.dat").read_bytes() == stored:
        return
    rig.stop_daemon()  # its stop may store settings: the file is put back after it
    rig.path("/etc/params.dat").write_bytes(stored)
    told = len(rig.sim.log(PRINTER))
    sim(rig, "unplug")
    rig.daemon = restart(rig)
    sim(rig, "replug")
    assert printer_told(rig, list(WANTED), told) == list(WANTED.values())


def save_and_restart(rig, form, fields):
    """Saves the fields with the form's button: the daemon restarts and the printer is plugged
    in again once it is up. The length of the printer's log before the restart."""
    answer = submit(rig, form, fields, button=None)
    assert "<H1>Print server is restarting.</H1>" in answer
    assert rig.daemon.wait_exit(30) == 1
    told = len(rig.sim.log(PRINTER))
    sim(rig, "unplug")
    rig.daemon = restart(rig)
    sim(rig, "replug")
    return told


def test_alerts_chosen_on_the_notification_pages(settings_restored):
    """The mail and trap pages offer the printer's alerts from its loaded table, ticked as
    stored; a choice saved through the mail page is stored, told to the printer after the
    restart and decides which alert is mailed."""
    rig = settings_restored
    mails = ("nf1_mail_list1", "nf1_mail_list2")
    wait_for(lambda: alert_boxes(page(rig, "config/mailnf_en.html")), 60, "the alert boxes")
    assert alert_boxes(page(rig, "config/mailnf_en.html")) == offered(
        mails, {"nf1_mail_list1": (5,)})
    assert alert_boxes(page(rig, "config/snmp_en.html")) == offered(
        ("nf1_trap_list1", "nf1_trap_list2"), {"nf1_trap_list1": (5,)})

    # Recipient 1 wants alert 9 instead of 5, recipient 2 alert 12; saved with the page's button.
    form = Form()
    form.feed(page(rig, "config/mailnf_en.html"))
    fields = [f for f in form.fields if f != ["nf1_mail_list1", "5"]]
    end = fields.index(["nf1_mail_list_end", "on"])
    fields[end:end] = [["nf1_mail_list1", "9"], ["nf1_mail_list2", "12"]]
    told = save_and_restart(rig, form, fields)
    # 5 stays wanted by the trap recipient.
    rows = [f"1.3.6.1.4.1.9157.4.1.1.1.3.{n}" for n in (5, 9, 12)]
    assert printer_told(rig, rows, told) == [1, 1, 1]
    assert alert_boxes(page(rig, "config/mailnf_en.html")) == offered(
        mails, {"nf1_mail_list1": (9,), "nf1_mail_list2": (12,)})

    # Alert 5 is trapped but no longer mailed; alert 9 is mailed.
    before = len(rig.smtp.mails())
    sim(rig, f"dot4 trap {alert_trap(5, 'Paper jam again').hex()}")
    wait_for(lambda: "Paper jam again" in rig.trap_log.read_text(), 20, "trap at snmptrapd")
    sim(rig, f"dot4 trap {alert_trap(9, 'Toner low now').hex()}")
    mails_now = rig.smtp.wait_mails(before + 1)[before:]
    assert [m["Subject"] for m in mails_now] == ["SimZelo 10, Printer Port: Toner low now"]


COUNTER_SELECT = re.compile(r'<td><select name="(nf1_mAccPCntIdx[12])"size=1>\n(.*?)</select>\n'
                            r'.*?NAME="nf1_mAccPCntCnt[12]" [^>]*> ([^\n]*)\n', re.S)
COUNTER_OPTION = re.compile(r'<option value=(\d+) (selected)?>([^\n]*)\n')


def counter_selects(text):
    """{select name: (its options as (value, text), the selected values, the pages label)}."""
    selects = {}
    for name, options, label in COUNTER_SELECT.findall(text):
        found = COUNTER_OPTION.findall(options)
        selects[name] = ([(int(v), t) for v, _, t in found], [int(v) for v, s, _ in found if s],
                         label)
    return selects


def test_page_counter_chosen_on_the_mail_notification_page(settings_restored):
    """The mail page offers the printer's counters in place of the page-counter label; the
    counter saved for recipient 1 is stored, told to the printer as wanted after the restart and
    is the one whose trap is mailed."""
    rig = settings_restored
    offered = [(0, "Total pages"), (1, "Colour pages")]
    selects = wait_for(lambda: counter_selects(page(rig, "config/mailnf_en.html")), 60,
                       "the counter selects")
    assert selects == {"nf1_mAccPCntIdx1": (offered, [0], "Total pages"),
                       "nf1_mAccPCntIdx2": (offered, [0], "Total pages")}
    assert "<TD>Page counter" not in page(rig, "config/mailnf_en.html")

    # Recipient 1 follows the colour pages.
    form = Form()
    form.feed(page(rig, "config/mailnf_en.html"))
    fields = [["nf1_mAccPCntIdx1", "1"] if f[0] == "nf1_mAccPCntIdx1" else f for f in form.fields]
    fields.insert(fields.index(["nf1_mAccPCntIdx1", "1"]), ["nf1_mAccPCnt1", "on"])
    told = save_and_restart(rig, form, fields)
    rows = [f"1.3.6.1.4.1.9157.4.2.1.1.3.{n}" for n in (0, 1)]
    assert printer_told(rig, rows, told) == [0, 1]
    assert counter_selects(page(rig, "config/mailnf_en.html")) == {
        "nf1_mAccPCntIdx1": (offered, [1], "Colour pages"),
        "nf1_mAccPCntIdx2": (offered, [0], "Total pages")}

    # The printer reports its colour count: mailed to recipient 1 under that counter's name.
    before = len(rig.smtp.mails())
    sim(rig, "dot4 trap " + trap(4, varbind("1.3.6.1.4.1.9157.4.2.1.1.2.1",
                                            bytes([2, 2, 0x04, 0xD2]))).hex())
    mail = rig.smtp.wait_mails(before + 1)[before]
    assert mail["Subject"] == "SimZelo 10, Colour pages: 1234 pages"
    assert mail["To"] == RECIPIENT
