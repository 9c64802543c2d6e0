"""Mail commands through a real POP3 mailbox: dovecot in the peer namespace serves a Maildir
that the tests fill, the device logs in with APOP, and its replies arrive at an aiosmtpd
server beside it. The serial printer (a pseudo-terminal) is logical printer 2's port. One
daemon serves the module; after the parameter test, which restarts the device, the next test
finds it started again."""
import base64

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from pop3_peers import (DEVICE_PASSWORD, POP3_PASSWORD, POP3_USER, SENDER, Peers, message, poll,
                        replies_after, text_of)
from raw_print import start

LIMIT_KB = 2
HELP_START = ("\r\n The command in the subject line seems to contain a syntax error.\r\n"
              " Please check the syntax\r\n\r\n\r\n"
              " Syntax   : cmd: <command> [<port>] [ack] <comment>\r\n")
HELP_END = ("           Please take care to send pure ASCII mails to the print server.\r\n"
            "\r\n")
PASSWORD_TEXT = ("Sorry, your mail doesn't contain the required password string\r\n"
                 "        \"password: <password>\" in the first line of the text body\r\n"
                 "        or is not recognized as pure ascii mail.\r\n")
DONE_TEXT = "Your mail has been successfully processed.\r\n"


@pytest.fixture(scope="module")
def mail_rig(make_module_rig):
    rig = make_module_rig(product="serial1", printer="pty")
    peers = None
    try:
        rig.daemon = start(rig, {
            "nf_pop3": "on", "nf_pop3_srv": PEER_ADDR, "nf_pop3_user": POP3_USER,
            "nf_pop3_passwd": POP3_PASSWORD, "nf_pop3_secure": "1", "nf_pop3_poll": "1",
            "nf_pop3_limit": str(LIMIT_KB), "nf_smtp_srv": PEER_ADDR,
            "nf_smtp_sndr": "printer@example.com",
            "passwd": DEVICE_PASSWORD, "lp2_crlf": "off"})
        peers = Peers(rig)  # up before the first poll, which is 20 s after the start
        rig.peers = peers
        # The first poll comes 20 s after the start: move the clock past it.
        rig.sim.clock_advance(2000)
        wait_for(lambda: peers.logouts() >= 1, 30, "the first POP3 session")
        yield rig
    finally:
        if peers:
            peers.close()


@pytest.fixture
def shared(mail_rig, request):
    request.node.ps_rigs = [mail_rig]
    # A session the device has due (the first after a restart, or one whose interval ran out
    # on the running board clock) would take the test's mails while they are delivered: one
    # now starts the interval afresh.
    poll(mail_rig)
    return mail_rig


def test_apop_login_and_status_page_with_acknowledgement(shared):
    peers = shared.peers
    base = len(peers.reply_files())
    peers.deliver(message("cmd: GET StatusPage ack"))
    poll(shared)
    assert "method=APOP" in peers.log_text()
    got = replies_after(peers, base + 2)[base:]
    assert [r["Subject"] for r in got] == ["Re: cmd: GET StatusPage ack"] * 2
    assert all(r["To"] == SENDER for r in got)
    page, ack = text_of(got[0]), text_of(got[1])
    assert "192.000.002.001" in page
    assert ack.startswith(DONE_TEXT)
    assert peers.mailbox_count() == 0


def test_syntax_error_is_answered_with_the_help_text(shared):
    peers = shared.peers
    base = len(peers.reply_files())
    peers.deliver(message("cmd: help ack"))
    poll(shared)
    got = replies_after(peers, base + 1)[base:]
    assert len(got) == 1  # a syntax error is not acknowledged besides
    text = text_of(got[0])
    assert text.startswith(HELP_START)
    assert HELP_END in text
    assert peers.mailbox_count() == 0


PRINT_TEXT_QP = (b"Weekly report =E2=80=93 caf=C3=A9\r\n"
                 b"a soft =\r\nbreak and =3D sign\r\n"
                 b".dot line\r\n")
PRINT_TEXT = "Weekly report \u2013 caf\u00e9\r\na soft break and = sign\r\n.dot line".encode()
ATTACHMENT = bytes(range(256)) + b"\r\nend\n"


def print_mail(subject):
    boundary = "==b0und4ry=="
    attachment = base64.encodebytes(ATTACHMENT).replace(b"\n", b"\r\n")
    body = (f"This is a multi-part message in MIME format.\r\n--{boundary}\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n").encode()
    body += PRINT_TEXT_QP
    body += (f"--{boundary}\r\nContent-Type: application/octet-stream;\r\n"
             " name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n").encode()
    body += attachment + f"--{boundary}--\r\n".encode()
    return message(subject, body, headers=(
        "MIME-Version: 1.0", f"Content-Type: multipart/mixed; boundary=\"{boundary}\""))


def test_print_mail_text_and_attachment_byte_exact_on_lp2(shared):
    peers, printer = shared.peers, shared.printer
    base = len(printer.printed())
    # The ".dot line" travels dot-stuffed in the POP3 transfer and is printed as it stands.
    peers.deliver(print_mail("cmd: print lp2 ack weekly report"))
    poll(shared)
    want = PRINT_TEXT + b"\x0c"
    wait_for(lambda: len(printer.printed()) >= base + len(want), 20, "the text printed")
    peers.deliver(print_mail("cmd: printa lp2"))
    poll(shared)
    want += ATTACHMENT
    wait_for(lambda: len(printer.printed()) >= base + len(want), 20, "the attachment printed")
    assert printer.printed()[base:] == want
    assert peers.mailbox_count() == 0


def test_mail_over_the_limit_is_deleted_and_the_session_goes_on(shared):
    peers, printer = shared.peers, shared.printer
    base = len(peers.reply_files())
    printed = len(printer.printed())
    big = message("cmd: print lp2 ack", b"x" * 70 + b"\r\n" * 1 + (b"y" * 76 + b"\r\n") * 40)
    peers.deliver(big)
    peers.deliver(message("cmd: get pagecounter lp3"))
    summary = poll(shared)
    assert "del=2/2" in summary, summary
    got = replies_after(peers, base + 2)[base:]
    texts = sorted(text_of(r) for r in got)
    limit = LIMIT_KB * 1024
    assert any(t.startswith(f"\r\nMail size of {len(big)}bytes exceeded your limit of "
                            f"{limit}bytes!\r\nMail has been deleted.\r\n") for t in texts), texts
    assert any("Pagecounter is not available.\r\n" in t and "\r\nPrintserver: " in t
               for t in texts), texts
    assert len(printer.printed()) == printed


def test_seventy_mails_take_two_sessions_of_at_most_64(shared):
    peers = shared.peers
    for n in range(70):
        peers.deliver(message(f"Re: old reply {n}", b"ignored\r\n"))
    first = poll(shared)
    assert "del=64/70" in first, first
    assert peers.mailbox_count() == 6
    second = poll(shared)
    assert "del=6/6" in second, second
    assert peers.mailbox_count() == 0


@pytest.mark.parametrize("how", ["web page", "snmp"])
def test_poll_now_starts_a_session_before_the_interval(shared, how):
    """The jobs page's "poll now" and the SNMP action 64 wake the mail task at once: the
    clock does not move, yet a session follows."""
    peers = shared.peers
    before = peers.logouts()
    if how == "web page":
        cmd = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-u",
               f"admin:{DEVICE_PASSWORD}", f"http://{DEVICE_ADDR}/cgibin/pop3now"]
        assert shared.net.peer_run(cmd, timeout=30).stdout == "200"
    else:
        cmd = ["env", "MIBS=", "snmpset", "-v1", "-c", DEVICE_PASSWORD, "-t", "2", "-r", "1",
               DEVICE_ADDR, ".1.3.6.1.4.1.9157.2.8.1.0", "i", "64"]
        shared.net.peer_run(cmd, timeout=30)
    wait_for(lambda: peers.logouts() > before, 20, "a session after poll now")


def test_parameter_mail_needs_the_password_and_then_restarts(shared, settings_put_back):
    peers, rig = shared.peers, shared
    base = len(peers.reply_files())
    peers.deliver(message("cmd: set parameters", b"sys_location=Nowhere\r\n"))
    poll(rig)
    got = replies_after(peers, base + 1)[base:]
    assert text_of(got[0]).startswith(PASSWORD_TEXT)
    assert peers.mailbox_count() == 0
    assert b"Nowhere" not in rig.path("/etc/params.dat").read_bytes()

    peers.deliver(message("cmd: set parameters ack",
                          f"\r\n  password: {DEVICE_PASSWORD}  \r\nsys_location = Lab 9\r\n"
                          "no_such_name=1\r\n-- \r\nsys_contact=signature\r\n".encode()))
    poll(rig)
    got = replies_after(peers, base + 2)[base:]
    assert text_of(got[1]).startswith(DONE_TEXT)
    image = rig.path("/etc/params.dat").read_bytes()
    assert b"sys_location\0Lab 9\0" in image
    assert b"signature" not in image
    assert all(DEVICE_PASSWORD not in p.read_text(errors="replace") for p in peers.reply_files())
    assert rig.daemon.wait_exit(30) == 1  # the device restarts with the new settings

