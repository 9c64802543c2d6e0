"""What the Type-B card modules share: the card played by devsim, its capture file, the FTP
virtual files of the device and the rig of one card product; and the wait for a device's status
mails to catch up with its printer (the VASK card module's too)."""
import re

from enpc_client import NO_PRINTER_DATA, exchange, parse, request
from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params

CARD = "epsb/mncmd"
READY = "ST:04;ER:00;WR:00,00;IG:0102,0203;"


def card(rig, *words):
    """One command of devsim's Type-B card; its state."""
    return rig.sim.command(" ".join([CARD, *words]))


def capture(rig):
    path = rig.root / "sim" / "epsb.out"
    return path.read_bytes() if path.exists() else b""


def printer_status(rig):
    """The printer port status line of the FTP virtual file "printerport"."""
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20", "--user", "root:",
                             f"ftp://{DEVICE_ADDR}/printerport"], check=False)
    return proc.stdout


def printer_page(rig):
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/info/printer.html"], check=False)
    return proc.stdout


def wait_status(rig, text, what):
    wait_for(lambda: f"Printer Port: {text}\n" in printer_status(rig), 20, what)


# The last line of a status mail's list of status flags (a printer alert's mail has none).
STATUS_FLAGS_END = re.compile(r"^  \([ X]\) Miscellaneous error\r?$", re.M)


def status_mails_settled(rig, model):
    """Waits until the device has mailed the ready status it shows (rig.smtp the mail server):
    no mail session of the device open and its last status mail (if any) the "OK" one. The
    device mails a port at most once per interval and drops a change undone meanwhile, so a
    fault raised while the "OK" mail is still due would go unmailed."""
    session = r"^\('" + re.escape(DEVICE_ADDR) + r"', \d+\) "
    started = re.compile(session + "handling connection$", re.M)
    ended = re.compile(session + "connection lost$", re.M)
    prefix = f"{model}, Printer Port: "

    def settled():
        transcript = rig.smtp.transcript()
        if len(started.findall(transcript)) != len(ended.findall(transcript)):
            return False
        subjects = [m["Subject"] for m in rig.smtp.wait_mails(0)
                    if m["Subject"].startswith(prefix)
                    and STATUS_FLAGS_END.search(m.get_body().get_content())]
        return not subjects or subjects[-1] == prefix + "OK"
    wait_for(settled, 30, "the status mails caught up with a ready printer")


def enpc_printer(rig, wait=10):
    """The ENPC answers (parsed) to the printer requests of a configuration tool: the printer
    record (code 0), the printer data (code 1), then the Epson status passed through (code
    0x11) for the device ID, the status and an unknown kind, and the status by code 0x13."""
    steps = [(request("q", 2, 0), wait), (request("q", 2, 1), wait),
             (request("q", 2, 0x11, bytes([0, 0, 0])), wait),
             (request("q", 2, 0x11, bytes([1, 0, 0])), wait),
             (request("q", 2, 0x11, bytes([2, 0, 0])), wait),
             (request("q", 2, 0x13, bytes([1, 0, 0])), wait)]
    return [[parse(reply) for reply in step]
            for step in exchange(rig.net.peer, DEVICE_ADDR, steps, PEER_ADDR)]


def check_enpc_printer(rig, data_kind, status):
    """The ENPC printer answers of a card that knows its printer's device ID (modes 2 and 3):
    `data_kind` in the printer data (1 up to mode 2, 2 above), the device ID and `status` (the
    card's status text) passed through, 0x00F0 for an unknown kind."""
    answers = enpc_printer(rig)
    assert all(len(step) == 1 for step in answers), answers
    record, data, ident, state, unknown, state13 = [step[0] for step in answers]
    assert [a[4] for a in (record, data, ident, state, state13)] == [0] * 5
    device_id = ident[5][3:]
    assert ident[5][:3] == b"@" + len(device_id).to_bytes(2, "big")
    assert device_id.startswith(b"MFG:EPSON;")
    assert record[5][:5] == bytes([1, 0, 1]) + (len(device_id) + 2).to_bytes(2, "big")
    assert record[5][5:5 + len(device_id)] == device_id
    assert data[5][6:10] == bytes([4, 0, data_kind, 0])
    assert state[5] == b"A" + len(status).to_bytes(2, "big") + status
    assert state13[5] == b"\0" + state[5]
    assert (unknown[4], unknown[5]) == (NO_PRINTER_DATA, b"")


def card_rig(mode, identified, params=None, before_start=None):
    """The Type-B product with devsim's card in `mode`, its daemon up at the fixed address with
    `params` added and `identified(rig)` true; `before_start(rig)` runs before the daemon
    starts (peers in the peer namespace)."""
    rig = Rig(product="typeb", devsim_args=["--typeb", str(mode)])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "ip_zconf": "off", **(params or {})})
        rig.net.set_peer_addr()
        if before_start:
            before_start(rig)
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: identified(rig), 30, "card identified")
    except BaseException:
        rig.close()
        raise
    return rig
