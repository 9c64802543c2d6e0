"""Mails from the device to aiosmtpd in the peer namespace (STARTTLS and AUTH LOGIN required):
the exact dialogue and layout of a printer status mail with a signature line that needs
dot-stuffing, two recipients getting one mail each for paper empty and again for the way back
to OK from the USB printer played by devsim, a refused recipient ending in QUIT with the error
text on the service page, a flapping printer gathered into few mails, and the job-history mail
after two raw jobs. One daemon serves the module."""
import email
import email.policy
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from raw_print import send

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
READY, PAPER_EMPTY = 0x18, 0x38  # IEEE 1284 status bytes: selected (+ paper empty)
RCPT1, RCPT2 = "ops1@example.com", "ops2@example.com"
SIGNATURE = ".sent by the print server"
SYS_NAME = "mailtest"
BRINGUP_TIMEOUT = 30.0

# Runs in the peer namespace: argv work directory. Requires STARTTLS and AUTH LOGIN (dev /
# secret); refuses every recipient while <work>/reject exists; keeps each accepted message as
# <work>/mail/<n>.eml and the whole dialogue in <work>/transcript.log.
SMTPD = r"""
import logging, os, signal, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
work = sys.argv[1]
os.makedirs(work + "/mail", exist_ok=True)
log = logging.getLogger("mail.log")
handler = logging.FileHandler(work + "/transcript.log")
handler.setFormatter(logging.Formatter("%(message)s"))
log.addHandler(handler)
log.setLevel(logging.DEBUG)

class Keep:
    count = 0
    async def handle_RCPT(self, server, session, envelope, address, options):
        if os.path.exists(work + "/reject"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        Keep.count += 1
        path = "%s/mail/%03d.eml" % (work, Keep.count)
        with open(path + ".tmp", "wb") as f:
            f.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (
                envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"dev" \
        and auth_data.password == b"secret"
    return AuthResult(success=ok, handled=False)

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(work + "/cert.pem", work + "/key.pem")
ctl = Controller(Keep(), hostname=sys.argv[2], port=25, tls_context=ctx, require_starttls=True,
                 authenticator=authenticator, auth_required=True, auth_require_tls=True)
ctl.start()
print("smtp ready", flush=True)
signal.sigwait([signal.SIGTERM, signal.SIGINT])
ctl.stop()
"""

# Runs in the peer namespace: fetches the FTP virtual file "servicepage".
SERVICE_PAGE = r"""
import ftplib, io, sys
ftp = ftplib.FTP(sys.argv[1], timeout=20)
ftp.login("root", "")
out = io.BytesIO()
ftp.retrbinary("RETR servicepage", out.write)
ftp.quit()
sys.stdout.write(out.getvalue().decode("latin-1"))
"""


class SmtpPeer:
    def __init__(self, rig):
        self.work = rig.root / "smtp"
        self.work.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", f"/CN={PEER_ADDR}", "-keyout", str(self.work / "key.pem"),
                        "-out", str(self.work / "cert.pem")], check=True, capture_output=True)
        out = (self.work / "out").open("w")
        rig.net.peer_popen(["/usr/bin/python3", "-c", SMTPD, str(self.work), PEER_ADDR],
                           stdout=out, stderr=subprocess.STDOUT)
        wait_for(lambda: "smtp ready" in (self.work / "out").read_text(), 15, "aiosmtpd ready")

    def mails(self):
        return sorted((self.work / "mail").glob("*.eml"))

    def wait_mails(self, count, timeout=30.0):
        wait_for(lambda: len(self.mails()) >= count, timeout, f"{count} mails at the server")
        return [email.message_from_bytes(p.read_bytes(), policy=email.policy.default)
                for p in self.mails()]

    def wait_subject(self, subject, count=1, timeout=30.0):
        """Waits until `count` mails with this subject arrived; returns the last of them."""
        def found():
            same = [m for m in self.wait_mails(0) if m["Subject"] == subject]
            return same[count - 1] if len(same) >= count else None
        return wait_for(found, timeout, f"{count} mails {subject!r}")

    def count_subject(self, subject):
        return sum(1 for m in self.wait_mails(0) if m["Subject"] == subject)

    def check_status_change(self, model, fault, raise_fault, clear_fault, recipient, lines):
        """Raises a printer fault, checks its status mail (recipient, the body's check box
        lines), clears the fault and waits for the "OK" mail."""
        subject, ok = f"{model}, Printer Port: {fault}", f"{model}, Printer Port: OK"
        mailed = self.count_subject(subject), self.count_subject(ok)
        raise_fault()
        mail = self.wait_subject(subject, mailed[0] + 1)
        assert mail["To"] == recipient
        body = mail.get_body().get_content()
        for line in lines:
            assert line in body
        clear_fault()
        self.wait_subject(ok, mailed[1] + 1)

    def transcript(self):
        path = self.work / "transcript.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def dialogue(self):
        """(direction, text) of every line the device sent (">>") and got ("<<")."""
        lines = []
        for m in re.finditer(r"^\('[\d.]+', \d+\) (>>|<<) (?:challenge: )?(b?)'(.*)'$",
                             self.transcript(), re.M):
            lines.append((m.group(1), m.group(3)))
        return lines


def printer_set_up(rig):
    log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return log.exists() and "GET_DEVICE_ID" in log.read_text()


# The device's settings for aiosmtpd in the peer namespace (SmtpPeer).
SMTP_SETTINGS = {"nf_smtp_srv": PEER_ADDR, "nf_smtp_ssl": "on", "nf_smtp_user": "dev",
                 "nf_smtp_pwd": "secret", "nf_smtp_sndr": "printer@lab.example"}


def usb_mail_rig(params, printer_commands=(), listening=()):
    """The USB product with a ready printer and aiosmtpd (STARTTLS, AUTH LOGIN dev/secret) in
    the peer namespace; the daemon started with the SMTP settings and `params`, after the
    printer got `printer_commands` (devsim words after its node), and listening on the TCP
    ports `listening`. A generator for module fixtures: `yield from usb_mail_rig({...})`."""
    rig = Rig("usb304", ["--usb-printers", "1"])
    try:
        rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
        rig.sim.command(f"{PRINTER} status {READY:#x}")
        for words in printer_commands:
            rig.sim.command(f"{PRINTER} {words}")
        rig.net.set_peer_addr()
        rig.smtp = SmtpPeer(rig)
        write_params(rig, {
            "ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
            "ip_bootp": "off", "nf_smtp_srv": PEER_ADDR, "nf_smtp_ssl": "on",
            "nf_smtp_user": "dev", "nf_smtp_pwd": "secret",
            "nf_smtp_sndr": "printer@lab.example", **params})
        rig.daemon = rig.start_daemon()
        rig.wait_output("ip_setaddr(192.000.002.001) by:", BRINGUP_TIMEOUT)
        wait_for(lambda: printer_set_up(rig), 30, "USB printer set up")
        for port in listening:
            rig.wait_listening(port)  # the address line alone races the services' start
        yield rig
    finally:
        rig.close()


@pytest.fixture(scope="module")
def mail_rig():
    yield from usb_mail_rig({
        "sys_name": SYS_NAME, "dns_domain": "lab.example", "nf_smtp_sign": SIGNATURE,
        "nf_pop3": "on",
        "nf_mail_addr1": RCPT1, "nf_mail_pr1": "on", "nf1_mail_mask1": "2",
        "nf_mail_addr2": RCPT2, "nf_mail_pr2": "on", "nf1_mail_mask2": "2",
        "nf_mAccHist1": "on", "nf_mAccHistCnt1": "2"})


@pytest.fixture
def shared(mail_rig, request):
    request.node.ps_rigs = [mail_rig]
    return mail_rig


def body_of(message):
    return message.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n")


def test_paper_empty_mails_both_recipients_with_the_exact_dialogue(shared):
    smtp = shared.smtp
    shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    mails = smtp.wait_mails(2)
    assert sorted(m["X-Envelope-To"] for m in mails) == [RCPT1, RCPT2]
    for m in mails:
        assert re.fullmatch(r"SimPrinter 100, Printer Port( 1)?: Paper empty", m["Subject"]), \
            m["Subject"]
        assert m["To"] == m["X-Envelope-To"]
        assert m["From"] == "printer <printer@lab.example>"
        assert m["X-Envelope-From"] == "printer@lab.example"
        body = body_of(m)
        assert re.search(r"^Printer model: {12}SimPrinter 100$", body, re.M), body
        assert re.search(r"^Manufacturer: {13}Acme$", body, re.M), body
        assert "Status:\n  ( ) Paper jam\n  (X) Paper empty\n  ( ) Toner low\n" in body
        # The signature line starts with a dot: stuffed on the wire, whole at the server.
        assert body.endswith(f"--\n{SIGNATURE}\n\n\n"), repr(body[-80:])
    sent = [text for direction, text in smtp.dialogue() if direction == ">>"]
    first = sent[:sent.index("QUIT") + 1]
    assert first[0] == "EHLO lab.example"
    assert first[1:4] == ["STARTTLS", "EHLO lab.example", "AUTH LOGIN"]
    # (the server logs the two base64 lines of the login apart)
    assert first[4:] == ["MAIL FROM: <printer@lab.example>", f"RCPT TO: <{first[5][10:-1]}>",
                         "DATA", "QUIT"], first
    assert first[5][10:-1] in (RCPT1, RCPT2)
    got = [text for direction, text in smtp.dialogue() if direction == "<<"]
    assert "235 2.7.0 Authentication successful" in got
    # The server's EHLO answers run over several lines and were read to their end.
    assert any(text.startswith("250-") for text in got)


def test_back_to_ok_mails_both_again(shared):
    smtp = shared.smtp
    before = len(smtp.mails())
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    mails = smtp.wait_mails(before + 2)[before:]
    assert sorted(m["X-Envelope-To"] for m in mails) == [RCPT1, RCPT2]
    for m in mails:
        assert m["Subject"].endswith(": OK"), m["Subject"]
        assert "  ( ) Paper empty\n" in body_of(m)


def service_page(rig):
    return subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                           SERVICE_PAGE, DEVICE_ADDR], capture_output=True, timeout=60,
                          check=True).stdout.decode("latin-1")


def test_refused_recipient_ends_with_quit_and_the_error_text(shared):
    smtp = shared.smtp
    (smtp.work / "reject").write_text("")
    try:
        before = len(smtp.mails())
        quits = smtp.transcript().count("'QUIT'")
        shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
        wait_for(lambda: smtp.transcript().count("'QUIT'") >= quits + 2, 30, "two QUITs")
        sent = [t for d, t in smtp.dialogue() if d == ">>"]
        tail = sent[len(sent) - 1 - sent[::-1].index("MAIL FROM: <printer@lab.example>"):]
        assert tail[1].startswith("RCPT TO: <") and tail[2] == "QUIT", tail
        assert "DATA" not in tail
        assert len(smtp.mails()) == before
        page = service_page(shared)
        assert re.search(r"SMTP last error +: +RCPT command failed", page), page
    finally:
        (smtp.work / "reject").unlink()
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    smtp.wait_mails(before + 2)  # the way back is mailed again


def test_flapping_printer_is_gathered_into_few_mails(shared):
    smtp = shared.smtp
    before = len(smtp.mails())
    # Ten changes within a moment, ending at paper empty.
    for _ in range(5):
        shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
        shared.sim.command(f"{PRINTER} status {READY:#x}")
    shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    # The last state always arrives, for both recipients.
    def last_is_paper_empty():
        mails = smtp.wait_mails(before + 2)[before:]
        latest = {}
        for m in mails:
            latest[m["X-Envelope-To"]] = m["Subject"]
        return all(latest.get(r, "").endswith("Paper empty") for r in (RCPT1, RCPT2))
    wait_for(last_is_paper_empty, 40, "final status mailed")
    count = len(smtp.mails()) - before
    assert count <= 6, count  # at most three mails per recipient, not one per change
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: all(m["Subject"].endswith("OK") for m in
                         [email.message_from_bytes(p.read_bytes(), policy=email.policy.default)
                          for p in smtp.mails()[-2:]]), 40, "back to OK")


def test_job_history_mail_after_two_jobs(shared):
    smtp = shared.smtp
    before = len(smtp.mails())
    send(shared, b"first job\r\n")
    send(shared, b"second job\r\n")

    def history_mails():
        return [m for m in smtp.wait_mails(before + 1)[before:]
                if m["Subject"].startswith("Job history:")]
    wait_for(history_mails, 40, "job-history mail")
    mail = history_mails()[0]
    assert mail["X-Envelope-To"] == RCPT1
    match = re.fullmatch(r"Job history:(.+) jobs:2 Rcpt:0 lastId:(\d+)", mail["Subject"])
    assert match, mail["Subject"]
    name, last_id = match.group(1), match.group(2)
    parts = [p for p in mail.iter_attachments()]
    assert len(parts) == 1
    assert parts[0].get_filename() == f"jobhistory_{name}_0_jobs_2_lastId_{last_id}.txt"
    listing = parts[0].get_content()
    if isinstance(listing, bytes):
        listing = listing.decode()
    assert listing.splitlines()[0].split("; ")[:3] == [" No.", "Status", "Protocol"], listing
    ids = [int(line.split(";")[0]) for line in listing.splitlines()
           if re.match(r"\s*\d+;", line)]
    assert len(ids) == 2 and ids[-1] == int(last_id), listing  # the last one listed
    assert all("; completed; TCP/IP; " in line for line in listing.splitlines()
               if re.match(r"\s*\d+;", line)), listing
    # The text part holds only the signature.
    assert body_of(mail).strip() == f"--\n{SIGNATURE}".strip()
