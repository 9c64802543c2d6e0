"""A real mailbox for the device's POP3 client: dovecot (POP3, USER/PASS and APOP) and aiosmtpd
for its replies in the peer namespace, shared by the POP3 modules: mails put into the mailbox, a
poll brought forward on devsim's clock, and the replies the device sent."""
import email
import email.policy
import itertools
import os
import shutil
import subprocess
import tempfile
import textwrap
import time
from pathlib import Path

from harness import PEER_ADDR, wait_for

POP3_USER = "dev"
POP3_PASSWORD = "pop-secret"
DEVICE_PASSWORD = "s3cret"
SENDER = "tester@example.com"
MAIL_UID = 65534  # dovecot refuses mail owned by root


# Keeps every accepted message as it came (CR LF line ends), one file each in argv[2]/new.
SMTPD = r"""
import asyncio, itertools, os, signal, sys
from aiosmtpd.controller import Controller

class Keep:
    def __init__(self, folder):
        self.folder = folder
        self.count = itertools.count()
        os.makedirs(os.path.join(folder, "tmp"))
        os.makedirs(os.path.join(folder, "new"))

    async def handle_DATA(self, server, session, envelope):
        slow = os.path.join(self.folder, "slow")  # seconds to take over the next message
        if os.path.exists(slow):
            with open(slow) as f:
                seconds = float(f.read())
            os.unlink(slow)
            await asyncio.sleep(seconds)
        name = "%06d.eml" % next(self.count)
        tmp = os.path.join(self.folder, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(envelope.original_content)
        os.rename(tmp, os.path.join(self.folder, "new", name))
        return "250 OK"

ctl = Controller(Keep(sys.argv[2]), hostname=sys.argv[1], port=25)
ctl.start()
open(sys.argv[3], "w").close()
try:
    signal.pause()
finally:
    ctl.stop()
"""


class Peers:
    """dovecot (POP3, USER/PASS and APOP) and aiosmtpd in the peer namespace."""

    def __init__(self, rig):
        self.rig = rig
        self.dir = Path(tempfile.mkdtemp(prefix="pop3.", dir="/tmp"))
        os.chmod(self.dir, 0o755)
        self.maildir = self.dir / "mail" / POP3_USER / "Maildir"
        for sub in ("cur", "new", "tmp"):
            (self.maildir / sub).mkdir(parents=True)
        self.replies = self.dir / "replies"
        self.log = self.dir / "dovecot.log"
        self.counter = itertools.count()
        self.dovecot_pid = None
        self.smtpd = None
        (self.dir / "run").mkdir()
        (self.dir / "state").mkdir()
        (self.dir / "users").write_text(
            f"{POP3_USER}:{{PLAIN}}{POP3_PASSWORD}:{MAIL_UID}:{MAIL_UID}::{self.dir}/mail/{POP3_USER}\n")
        (self.dir / "dovecot.conf").write_text(textwrap.dedent(f"""\
            protocols = pop3
            listen = {PEER_ADDR}
            base_dir = {self.dir}/run
            state_dir = {self.dir}/state
            log_path = {self.log}
            ssl = no
            disable_plaintext_auth = no
            auth_mechanisms = plain apop
            mail_location = maildir:~/Maildir
            passdb {{
              driver = passwd-file
              args = scheme=PLAIN {self.dir}/users
            }}
            userdb {{
              driver = passwd-file
              args = {self.dir}/users
            }}
            service pop3-login {{
              inet_listener pop3 {{
                port = 110
              }}
            }}
            """))
        self._chown()
        # dovecot forks into the background; its output goes to a file (a pipe would stay
        # open in the daemon).
        with open(self.dir / "dovecot.out", "wb") as out:
            subprocess.run(["ip", "netns", "exec", rig.net.peer, "dovecot", "-c",
                            str(self.dir / "dovecot.conf")], stdin=subprocess.DEVNULL,
                           stdout=out, stderr=out, timeout=20, check=True)
        pid_file = self.dir / "run" / "master.pid"
        # The file is made before the number is written into it: a whole line counts.
        wait_for(lambda: pid_file.exists() and pid_file.read_text().endswith("\n"), 10,
                 "dovecot started")
        self.dovecot_pid = int(pid_file.read_text())
        ready = self.dir / "smtpd.ready"
        self.smtpd = rig.net.peer_popen(["/usr/bin/python3", "-c", SMTPD, PEER_ADDR,
                                         str(self.replies), str(ready)],
                                        stderr=open(self.dir / "smtpd.log", "wb"))
        wait_for(lambda: ready.exists() or self.smtpd.poll() is not None, 20, "aiosmtpd")
        assert ready.exists(), (self.dir / "smtpd.log").read_text(errors="replace")

    def _chown(self):
        for path in [self.dir / "mail", *(self.dir / "mail").rglob("*")]:
            os.chown(path, MAIL_UID, MAIL_UID)

    def slow_next_reply(self, seconds):
        """The mail server takes `seconds` over the next message it is given."""
        (self.replies / "slow").write_text(str(seconds))

    def deliver(self, raw):
        """Puts one message (bytes with CR LF line ends) into the mailbox."""
        n = next(self.counter)
        tmp = self.maildir / "tmp" / f"{1000 + n}.{n}.test"
        tmp.write_bytes(raw)
        os.chown(tmp, MAIL_UID, MAIL_UID)
        tmp.rename(self.maildir / "new" / tmp.name)

    def mailbox_count(self):
        return sum(1 for sub in ("new", "cur") for _ in (self.maildir / sub).iterdir())

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def logouts(self):
        return self.log_text().count("Disconnected: Logged out")

    def logins(self):
        return self.log_text().count("Login: user=")

    def smtpd_log(self):
        return (self.dir / "smtpd.log").read_text(errors="replace")[-3000:]

    def reply_files(self):
        new = self.replies / "new"
        return sorted(new.iterdir()) if new.exists() else []

    def close(self):
        if self.smtpd:
            self.smtpd.terminate()
            self.smtpd.wait(10)
        if self.dovecot_pid:
            try:
                os.kill(self.dovecot_pid, 15)
                wait_for(lambda: not Path(f"/proc/{self.dovecot_pid}").exists(), 10,
                         "dovecot stopped")
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def session_open(rig):
    out = rig.net.peer_run(["ss", "-Htn", "state", "established", "state", "syn-recv",
                            "( sport = :110 )"], check=False).stdout
    return bool(out.strip())


def bring_poll_forward(rig, done, timeout=30):
    """Moves the board clock on by the poll interval until done() is true, again whenever no
    session came of a move: the device's wait for the next poll may begin a moment after the
    last session ended. The clock moves only between sessions (never under a wait on a
    server)."""
    last_move = [None]

    def check():
        if done():
            return True
        # Moving the clock under an open session would time its waits out; a session may take
        # a moment to connect after a move.
        moved = last_move[0]
        if not session_open(rig) and (moved is None or time.monotonic() - moved > 3):
            rig.sim.clock_advance(6000)  # the poll interval of one minute
            last_move[0] = time.monotonic()
        return False
    wait_for(check, timeout, "a POP3 session", interval=0.5)


def poll(rig):
    """Brings the next poll forward and waits until that session has logged out."""
    peers = rig.peers
    before = peers.logouts()
    bring_poll_forward(rig, lambda: peers.logouts() > before)
    return peers.log_text().rsplit("Disconnected: Logged out", 1)[1].split("\n", 1)[0]


def message(subject, body=b"", headers=(), sender=SENDER):
    head = [f"From: Tester <{sender}>", "To: dev@example.com", f"Subject: {subject}",
            "Date: Mon, 14 Dec 2026 10:00:00 +0000", *headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def replies_after(peers, count, timeout=20):
    try:
        wait_for(lambda: len(peers.reply_files()) >= count, timeout, f"{count} replies")
    except TimeoutError as e:
        raise AssertionError(f"{e}\n--- smtpd\n{peers.smtpd_log()}\n--- dovecot\n"
                             f"{peers.log_text()[-3000:]}") from None
    return [email.message_from_bytes(p.read_bytes(), policy=email.policy.compat32)
            for p in peers.reply_files()]


def text_of(reply):
    part = reply if not reply.is_multipart() else reply.get_payload(0)
    return part.get_payload(decode=False)
