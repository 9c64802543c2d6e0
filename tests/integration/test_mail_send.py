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

from harness import DEVICE_ADDR, wait_for
from raw_print import send
from smtp_peer import PAPER_EMPTY, PRINTER, READY, body_of, usb_mail_rig

RCPT1, RCPT2 = "ops1@example.com", "ops2@example.com"
SIGNATURE = ".sent by the print server"
SYS_NAME = "mailtest"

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


def latest_status(rig):
    """{recipient: subject of the latest printer status mail to it} (no job-history mail)."""
    return {m["X-Envelope-To"]: m["Subject"] for m in rig.smtp.wait_mails(0)
            if m["Subject"].startswith("SimPrinter 100, ")}


def back_to_ok(rig):
    """The printer ready, and its way back mailed to both when they were mailed another state:
    no status mail is still on its way."""
    rig.sim.command(f"{PRINTER} status {READY:#x}")
    wait_for(lambda: all(s.endswith(": OK") for s in latest_status(rig).values()), 40,
             "the printer's way back to OK mailed")


@pytest.fixture
def printer_ok(shared):
    """The printer ready with no status mail on its way, before and after the test."""
    back_to_ok(shared)
    yield
    back_to_ok(shared)


def test_paper_empty_mails_both_recipients_with_the_exact_dialogue(shared, printer_ok):
    smtp = shared.smtp
    before, said = len(smtp.mails()), len(smtp.dialogue())
    shared.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    mails = smtp.wait_mails(before + 2)[before:]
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
    dialogue = smtp.dialogue()[said:]
    sent = [text for direction, text in dialogue if direction == ">>"]
    first = sent[:sent.index("QUIT") + 1]
    assert first[0] == "EHLO lab.example"
    assert first[1:4] == ["STARTTLS", "EHLO lab.example", "AUTH LOGIN"]
    # (the server logs the two base64 lines of the login apart)
    assert first[4:] == ["MAIL FROM: <printer@lab.example>", f"RCPT TO: <{first[5][10:-1]}>",
                         "DATA", "QUIT"], first
    assert first[5][10:-1] in (RCPT1, RCPT2)
    got = [text for direction, text in dialogue if direction == "<<"]
    assert "235 2.7.0 Authentication successful" in got
    # The server's EHLO answers run over several lines and were read to their end.
    assert any(text.startswith("250-") for text in got)


def paper_empty_mailed(rig):
    """The printer out of paper, and the latest status mail to each recipient says so."""
    rig.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")

    def latest_say_paper_empty():
        latest = latest_status(rig)
        return all(latest.get(r, "").endswith("Paper empty") for r in (RCPT1, RCPT2))
    wait_for(latest_say_paper_empty, 40, "paper empty mailed to both")


def test_back_to_ok_mails_both_again(shared, printer_ok):
    smtp = shared.smtp
    paper_empty_mailed(shared)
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


def test_refused_recipient_ends_with_quit_and_the_error_text(shared, printer_ok):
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


def test_flapping_printer_is_gathered_into_few_mails(shared, printer_ok):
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


def test_job_history_mail_after_two_jobs(shared, printer_ok):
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
