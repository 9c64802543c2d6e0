"""aiosmtpd in the peer namespace (STARTTLS and AUTH LOGIN required) and the device's settings for
it, shared by the modules that check the device's mails: the mails it kept, the dialogue of the
sessions, and the USB product with a ready printer mailing to it."""
import email
import email.policy
import re
import subprocess

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
READY, PAPER_EMPTY = 0x18, 0x38  # IEEE 1284 status bytes: selected (+ paper empty)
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


def usb_mail_rig(params, printer_commands=()):
    """The USB product with a ready printer and aiosmtpd (STARTTLS, AUTH LOGIN dev/secret) in
    the peer namespace; the daemon started with the SMTP settings and `params`, after the
    printer got `printer_commands` (devsim words after its node), and serving. A generator
    for module fixtures: `yield from usb_mail_rig({...})`."""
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
        rig.wait_serving(BRINGUP_TIMEOUT)
        wait_for(lambda: printer_set_up(rig), 30, "USB printer set up")
        yield rig
    finally:
        rig.close()


def body_of(message):
    return message.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n")
