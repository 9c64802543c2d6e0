"""A mail server that stops in the middle of a multi-line EHLO reply cannot hold the device:
the reply wait ends at its time limit on the board clock (devsim advances it), the connection
is closed, and the next status change connects afresh."""
import subprocess

from harness import DEVICE_ADDR, PEER_ADDR, wait_for, write_params

PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
READY, PAPER_EMPTY = 0x18, 0x38
BRINGUP_TIMEOUT = 30.0
REPLY_LIMIT = 3000  # ticks the device waits for a reply with a code
STEP = 50  # ticks the clock moves at a time
SLACK = 100  # the clock runs while the server logs the EHLO or the close and the test reads it
LOW, HIGH = REPLY_LIMIT - SLACK, REPLY_LIMIT + STEP + SLACK  # the board ticks to each close

# Runs in the peer namespace: greets, answers EHLO with the first line of a multi-line reply
# and then says nothing more; logs each connection, line and close to argv[2].
STALLING_SERVER = r"""
import socket, sys, threading
log = open(sys.argv[2], "a", buffering=1)
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((sys.argv[1], 25))
srv.listen(4)
log.write("listening\n")
def serve(conn):
    log.write("connected\n")
    conn.sendall(b"220 stall ready\r\n")
    f = conn.makefile("rb")
    for line in f:
        log.write("got: %s\n" % line.decode(errors="replace").strip())
        if line.upper().startswith(b"EHLO"):
            conn.sendall(b"250-stall.example\r\n")  # and never the last line
    log.write("closed\n")
    conn.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
"""


def given_up(rig, log, count):
    """Waits for the device's `count`th EHLO, then moves the board clock on through the
    daemon's waits until it closes that connection; the board time from the EHLO to the close.
    The clock moves in steps (the reply wait may begin a moment after the server saw the EHLO)
    to two steps short of the limit, and runs on by itself from there."""
    wait_for(lambda: log.read_text().count("got: EHLO") == count, 20, f"EHLO {count} sent")
    return rig.ticks_until(lambda: log.read_text().count("closed") == count, step=STEP,
                           near=REPLY_LIMIT - 2 * STEP, past=HIGH,
                           what=f"connection {count} given up")


def test_stalled_reply_ends_at_its_limit_and_the_next_change_connects_again(make_rig):
    rig = make_rig(product="usb304", devsim_args=["--usb-printers", "1"])
    rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
    rig.sim.command(f"{PRINTER} status {READY:#x}")
    rig.net.set_peer_addr()
    log = rig.root / "smtp.log"
    rig.net.peer_popen(["/usr/bin/python3", "-c", STALLING_SERVER, PEER_ADDR, str(log)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: log.exists() and "listening" in log.read_text(), 10, "server listening")
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", "nf_smtp_srv": PEER_ADDR,
                       "nf_mail_addr1": "ops@example.com", "nf_mail_pr1": "on",
                       "nf1_mail_mask1": "2"})
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT, move_clock=False)
    wait_for(lambda: "GET_DEVICE_ID" in (rig.root / "sim" / "bus_usb_001_002.log").read_text(),
             30, "USB printer set up")

    rig.sim.command(f"{PRINTER} status {PAPER_EMPTY:#x}")
    # Each connection is closed at the reply limit: not before it, and not later than a step
    # (the wait may have begun after the first one) and the clock's run while the test
    # notices.
    assert LOW <= given_up(rig, log, 1) <= HIGH
    assert "got: MAIL" not in log.read_text()  # nothing was sent on a half-read reply
    rig.sim.command(f"{PRINTER} status {READY:#x}")
    assert LOW <= given_up(rig, log, 2) <= HIGH
    assert daemon.running()
