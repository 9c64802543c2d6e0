"""IPP notifications by mail: ipptool subscribes (a printer subscription, and a job
subscription inside Print-Job) with mailto: recipients, and the device's one mail sender (with
STARTTLS and AUTH LOGIN) delivers the mails to aiosmtpd in the peer namespace when the USB
printer played by devsim runs out of paper and when the job completes."""
import pytest

from harness import DEVICE_ADDR, wait_for
from smtp_peer import PAPER_EMPTY, PRINTER, READY, body_of, usb_mail_rig

URI = f"ipp://{DEVICE_ADDR}/ipp/lp1"
WATCHER = "watcher@example.com"
OWNER = "owner@example.com"

HEAD = """
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
"""

SUBSCRIBE = "{ OPERATION Create-Printer-Subscription" + HEAD + f"""
  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri mailto:{WATCHER}
  ATTR keyword notify-events printer-stopped
  STATUS successful-ok
  EXPECT notify-subscription-id OF-TYPE integer
}}
"""

PRINT = "{ OPERATION Print-Job" + HEAD + f"""
  ATTR name job-name notify-job
  FILE $filename
  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri mailto:{OWNER}
  ATTR keyword notify-events job-completed
  STATUS successful-ok
}}
"""


@pytest.fixture(scope="module")
def notify_rig():
    yield from usb_mail_rig({})


def ipptool(rig, test, document=None):
    path = rig.root / "out" / "t.test"
    path.write_text(test)
    cmd = ["ipptool", "-t"] + (["-f", str(document)] if document else []) + [URI, str(path)]
    proc = rig.net.peer_run(cmd, check=False, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def mails_to(rig, address):
    return [m for m in rig.smtp.wait_mails(0) if address in m["To"]]


def test_printer_and_job_events_are_mailed_through_the_mail_sender(notify_rig, request):
    rig = notify_rig
    request.node.ps_rigs = [rig]
    ipptool(rig, SUBSCRIBE)
    rig.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    wait_for(lambda: mails_to(rig, WATCHER), 30, "the printer-stopped mail")
    stopped = mails_to(rig, WATCHER)[0]
    assert stopped["Subject"].startswith("printer: ")
    assert stopped["Subject"].endswith(" stopped")
    assert "has stopped with paper empty" in body_of(stopped)
    rig.sim.command(f"{PRINTER} status {READY:#x}")

    document = rig.root / "out" / "job.txt"
    document.write_text("notified job\n")
    ipptool(rig, PRINT, document)
    wait_for(lambda: mails_to(rig, OWNER), 30, "the job-completed mail")
    done = mails_to(rig, OWNER)[0]
    assert done["Subject"] == "print job: notify-job completed"
    assert "job notify-job completed" in body_of(done)
    # The recipient came from the client: the envelope holds that one address only.
    assert done["X-Envelope-To"] == OWNER
