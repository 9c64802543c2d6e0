"""A POP3 server that stops sending in the middle of a mail cannot hold task "EMail": the wait
for the next line ends after its time limit, the session is given up, and the next poll
fetches the mail again from a server that now answers. The server is a small script in the
peer namespace that logs what the device sends."""
import json
import subprocess
from pathlib import Path

from harness import PEER_ADDR, wait_for
from raw_print import start

LINE_LIMIT = 6000  # ticks the device waits for each line from the server
STEP = 100  # ticks the clock moves at a time
SLACK = 100  # the clock runs while the server logs the stall or the close and the test reads it

# Serves POP3 on argv[1]:110 and logs each event as a JSON line to argv[2]. The first session
# stops after the first header line of mail 1 (and logs "stalled"); later ones send it whole.
SERVER = r"""
import json, socket, sys
log = open(sys.argv[2], "a", buffering=1)
def note(*event):
    log.write(json.dumps(event) + "\n")
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((sys.argv[1], 110))
srv.listen(1)
note(0, "listening")
mail = b"From: a@example.com\r\nSubject: Re: nothing\r\n\r\nbody\r\n"
for session in range(1, 100):
    c, _ = srv.accept()
    f = c.makefile("rb")
    c.sendall(b"+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n")
    for line in f:
        command = line.decode().strip()
        note(session, command)
        word = command.split(" ")[0]
        if word == "RETR" and session == 1:
            c.sendall(b"+OK\r\n" + mail.split(b"\r\n")[0] + b"\r\n")
            note(session, "stalled")
            continue
        if word == "STAT":
            c.sendall(b"+OK 1 %d\r\n" % len(mail))
        elif word == "LIST":
            c.sendall(b"+OK\r\n1 %d\r\n.\r\n" % len(mail))
        elif word == "RETR":
            c.sendall(b"+OK\r\n" + mail + b".\r\n")
        elif word == "QUIT":
            c.sendall(b"+OK bye\r\n")
            break
        else:
            c.sendall(b"+OK\r\n")
    note(session, "closed")
    c.close()
"""


def events(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines()]


def test_stalled_server_is_given_up_and_polled_again(make_rig):
    rig = make_rig(product="serial1")
    start(rig, {"nf_pop3": "on", "nf_pop3_srv": PEER_ADDR, "nf_pop3_user": "dev",
                "nf_pop3_passwd": "x", "nf_pop3_poll": "1"})
    log = Path(rig.root) / "out" / "pop3_server.log"
    rig.net.peer_popen(["/usr/bin/python3", "-c", SERVER, PEER_ADDR, str(log)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: [0, "listening"] in events(log), 10, "the POP3 script")
    rig.sim.clock_advance(2000)  # the first poll, 20 s after the start
    wait_for(lambda: [1, "stalled"] in events(log), 30, "the first session stalled in RETR")
    # One minute without a line: the device gives the session up and closes the connection,
    # not before, and not later than a step (the wait for the next line may begin a moment
    # after the server logged the stall, after the first one) and the clock's run while the
    # test notices. The clock moves in steps to two steps short of the minute, and runs on by
    # itself from there.
    high = LINE_LIMIT + STEP + SLACK
    given_up = rig.ticks_until(lambda: [1, "closed"] in events(log), step=STEP,
                               near=LINE_LIMIT - 2 * STEP, past=high,
                               what="the stalled session given up")
    assert LINE_LIMIT - SLACK <= given_up <= high
    assert [1, "DELE 1"] not in events(log)  # the mail was not taken
    # The next poll a minute later; small steps never time a wait of its session out.
    rig.fast_forward(lambda: [2, "closed"] in events(log), step=STEP, what="the next poll")
    second = [e[1] for e in events(log) if e[0] == 2]
    assert second == ["USER dev", "PASS x", "STAT", "LIST", "RETR 1", "DELE 1", "QUIT",
                      "closed"]
    assert rig.daemon.running()
