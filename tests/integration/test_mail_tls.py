"""Mail over STARTTLS to aiosmtpd in the peer namespace, with the server named through dnsmasq:
without a CA certificate on the device the mail goes out and the daemon warns once; with a test
CA installed through the CA page and the server's certificate issued by it for the configured
name the mail goes out and the server saw that name as SNI; a certificate for another name or
from another CA stops the mail, and the failure shows in the log and on the mail status page.
One daemon serves the module."""
import email
import email.policy
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
READY, PAPER_EMPTY = 0x18, 0x38  # IEEE 1284 status bytes: selected (+ paper empty)
RCPT = "ops@example.com"
SERVER_NAME = "mail.example"
NO_CA_WARNING = "no CA certificate installed"
HANDSHAKE_FAILED = re.compile(r"^337 ssl_connect\(\) certificate: (.*)$", re.M)
LAST_ERROR = "<TD>Last SMTP error<TD>%s</TR>"
BRINGUP_TIMEOUT = 30.0

# Runs in the peer namespace: argv work directory and listen address. Requires STARTTLS; writes
# the SNI name of every handshake ("-" when none) as a line of <work>/sni.log and loads
# <work>/cert.pem and <work>/key.pem anew for each handshake, so a test can swap the
# certificate; keeps each accepted message as <work>/mail/<n>.eml.
SMTPD = r"""
import os, signal, ssl, sys
from aiosmtpd.controller import Controller
work = sys.argv[1]
os.makedirs(work + "/mail", exist_ok=True)

def context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(work + "/cert.pem", work + "/key.pem")
    return ctx

def name_seen(sslobj, name, ctx):
    with open(work + "/sni.log", "a") as f:
        f.write("%s\n" % (name or "-"))
    sslobj.context = context()

class Keep:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Keep.count += 1
        path = "%s/mail/%03d.eml" % (work, Keep.count)
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"

ctx = context()
ctx.sni_callback = name_seen
ctl = Controller(Keep(), hostname=sys.argv[2], port=25, tls_context=ctx, require_starttls=True)
ctl.start()
print("smtp ready", flush=True)
signal.sigwait([signal.SIGTERM, signal.SIGINT])
ctl.stop()
"""

def openssl(*args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


class Pki:
    """Test CAs and server certificates made with openssl in a directory."""

    def __init__(self, directory):
        self.dir = directory

    def ca(self, name):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.pem", "-days", "30", "-subj", f"/CN={name}", "-addext",
                "basicConstraints=critical,CA:TRUE", cwd=self.dir)
        return self.dir / f"{name}.pem"

    def server(self, ca, host, name):
        """Key and certificate for host issued by ca: (certificate path, key path)."""
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                f"{name}.csr", "-subj", f"/CN={host}", "-addext", f"subjectAltName=DNS:{host}",
                cwd=self.dir)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-days", "30", "-copy_extensions", "copy", "-out", f"{name}.pem", cwd=self.dir)
        return self.dir / f"{name}.pem", self.dir / f"{name}.key"


class SmtpPeer:
    def __init__(self, rig, cert, key):
        self.work = rig.root / "smtp"
        self.work.mkdir()
        self.use(cert, key)
        out = (self.work / "out").open("w")
        rig.net.peer_popen(["/usr/bin/python3", "-c", SMTPD, str(self.work), PEER_ADDR],
                           stdout=out, stderr=subprocess.STDOUT)
        wait_for(lambda: "smtp ready" in (self.work / "out").read_text(), 15, "aiosmtpd ready")

    def use(self, cert, key):
        """The certificate and key of the next handshakes."""
        (self.work / "cert.pem").write_bytes(cert.read_bytes())
        (self.work / "key.pem").write_bytes(key.read_bytes())

    def mails(self):
        return sorted((self.work / "mail").glob("*.eml"))

    def names_seen(self):
        path = self.work / "sni.log"
        return path.read_text().split() if path.exists() else []


class DnsServer:
    """dnsmasq answering for the mail server's name."""

    def __init__(self, rig):
        self.log = rig.root / "out" / "dnsmasq.log"
        self.proc = rig.net.peer_popen(
            ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
             "--no-hosts", "--bind-interfaces", f"--listen-address={PEER_ADDR}", "--pid-file=",
             "--user=root", f"--log-facility={self.log}", "--local=/example/",
             f"--host-record={SERVER_NAME},{PEER_ADDR}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.log.exists() and "started, version" in self.log.read_text(), 10,
                 "dnsmasq start")


def printer_log(rig):
    log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return log.read_text() if log.exists() else ""


def serve(rig):
    """Starts the daemon on the stored settings; waits until it serves and has read the
    printer's device ID."""
    seen = len(printer_log(rig))
    rig.daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT)
    wait_for(lambda: "GET_DEVICE_ID" in printer_log(rig)[seen:], 30, "USB printer set up")


@pytest.fixture(scope="module")
def mail_rig(tmp_path_factory):
    rig = Rig("usb304", ["--usb-printers", "1"])
    try:
        rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
        rig.sim.command(f"{PRINTER} status {READY:#x}")
        rig.net.set_peer_addr()
        rig.pki = Pki(tmp_path_factory.mktemp("pki"))
        rig.test_ca = rig.pki.ca("testca")
        rig.good = rig.pki.server("testca", SERVER_NAME, "good")
        rig.dns = DnsServer(rig)
        rig.smtp = SmtpPeer(rig, *rig.good)
        write_params(rig, {
            "ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
            "ip_bootp": "off", "dns": "on", "dns_primary": PEER_ADDR, "http": "on",
            "nf_smtp_srv": SERVER_NAME, "nf_smtp_ssl": "on",
            "nf_smtp_sndr": "printer@lab.example",
            "nf_mail_addr1": RCPT, "nf_mail_pr1": "on", "nf1_mail_mask1": "2"})
        serve(rig)
        # While the device makes its own key, the CA page lists the installed CAs unnamed.
        rig.wait_certificate()
        rig.paper_empty = False
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(mail_rig, request):
    request.node.ps_rigs = [mail_rig]
    return mail_rig


def reports_paper_empty(rig):
    return "Paper empty" in peer(rig, "curl", "-s", f"http://{DEVICE_ADDR}/status/pport.html")


def status_change(rig):
    """Flips the printer between ready and paper empty: one mail to the recipient. The device
    reports the state before first, so that it sees the flip (a daemon just started reads its
    printer's state a few seconds after connecting it)."""
    wait_for(lambda: reports_paper_empty(rig) == rig.paper_empty, 20, "the printer's state")
    rig.paper_empty = not rig.paper_empty
    rig.sim.command(f"{PRINTER} status {(PAPER_EMPTY if rig.paper_empty else READY):#x}")
    return "Paper empty" if rig.paper_empty else "OK"


def wait_mail(rig, count, ending):
    """Waits for mail number `count` or later whose subject ends with `ending` (a mail the
    device still owed may come before it)."""
    def arrived():
        mails = [email.message_from_bytes(p.read_bytes(), policy=email.policy.default)
                 for p in rig.smtp.mails()[count - 1:]]
        return [m for m in mails if m["Subject"].endswith(ending)]
    message = wait_for(arrived, 30, f"mail {count} ending {ending!r}")[-1]
    assert message["To"] == RCPT


def peer(rig, *cmd):
    return subprocess.run(["ip", "netns", "exec", rig.net.peer, *cmd], capture_output=True,
                          timeout=60, check=True).stdout.decode("latin-1")


def mail_status_page(rig):
    return peer(rig, "curl", "-s", f"http://{DEVICE_ADDR}/status/mail.html")


def ca_files(rig):
    return sorted(rig.path("/etc/certs").glob("????????.0"))


def test_without_a_ca_the_mail_goes_out_and_the_daemon_warns_once(shared):
    assert not ca_files(shared)
    before = len(shared.smtp.mails())
    for round_ in (1, 2):
        ending = status_change(shared)
        wait_mail(shared, before + round_, ending)
    # Named by the setting, even though nothing is verified yet.
    assert shared.smtp.names_seen()[-2:] == [SERVER_NAME, SERVER_NAME]
    assert shared.daemon.stderr().count(NO_CA_WARNING) == 1, shared.daemon.stderr()


def install_test_ca(rig):
    """Installs the test CA through the CA page, as an administrator would."""
    page = peer(rig, "curl", "-s", "-F", f"cert_file=@{rig.test_ca}",
                f"http://{DEVICE_ADDR}/config/root_cert_protect.html")
    assert "testca" in page
    assert len(ca_files(rig)) == 1


@pytest.fixture
def cas_removed(shared):
    """The CA certificates the test installs deleted through the CA page afterwards."""
    yield
    for path in ca_files(shared):
        peer(shared, "curl", "-s", f"http://{DEVICE_ADDR}/config/root_cert_protect.html"
             f"?%2Fetc%2Fcerts%2F{path.name}=Delete")
    assert not ca_files(shared)


def test_a_server_certified_by_the_installed_ca_gets_the_mail_and_the_name(shared, cas_removed):
    install_test_ca(shared)
    before, names = len(shared.smtp.mails()), len(shared.smtp.names_seen())
    failures = len(HANDSHAKE_FAILED.findall(shared.daemon.stderr()))
    ending = status_change(shared)
    wait_mail(shared, before + 1, ending)
    assert shared.smtp.names_seen()[names:] == [SERVER_NAME]
    assert len(HANDSHAKE_FAILED.findall(shared.daemon.stderr())) == failures
    assert LAST_ERROR % "No error" in mail_status_page(shared)


@pytest.fixture
def last_error_cleared(shared):
    """The daemon started again after the test: the last error on the mail status page, which
    a mail sent later does not clear, back at "No error". The printer is ready when it starts,
    the state a daemon assumes until it has read it: no status mail comes from the start."""
    yield
    shared.stop_daemon()
    shared.sim.command(f"{PRINTER} status {READY:#x}")
    shared.paper_empty = False
    serve(shared)


@pytest.mark.parametrize("case, reason", [
    ("other_name", "hostname mismatch"),
    ("other_ca", "unable to get local issuer certificate"),
])
def test_a_server_the_ca_does_not_vouch_for_gets_no_mail(shared, cas_removed, last_error_cleared,
                                                         case, reason):
    pki, smtp = shared.pki, shared.smtp
    install_test_ca(shared)
    if case == "other_name":
        cert = pki.server("testca", "other.example", case)
    else:
        pki.ca("otherca")
        cert = pki.server("otherca", SERVER_NAME, case)
    smtp.use(*cert)
    try:
        before = len(smtp.mails())
        failures = len(HANDSHAKE_FAILED.findall(shared.daemon.stderr()))
        status_change(shared)
        # The mail status page counts it as a connection that failed, once the attempt is over;
        # the log has its reason.
        wait_for(lambda: LAST_ERROR % "TCP connect failed" in mail_status_page(shared), 30,
                 "the failed connection on the mail status page")
        assert HANDSHAKE_FAILED.findall(shared.daemon.stderr())[failures:][:1] == [reason]
        assert len(smtp.mails()) == before
    finally:
        smtp.use(*shared.good)
    # The mail the device still owes, or the next one, reaches the trusted server again.
    before = len(smtp.mails())
    ending = status_change(shared)
    wait_mail(shared, before + 1, ending)
