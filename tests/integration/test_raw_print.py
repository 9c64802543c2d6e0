"""Raw TCP printing through the daemon: a client in the peer namespace sends a file to port
9100 and the serial printer (a pseudo-terminal played here) receives exactly those bytes;
the printer's reply goes back to the client."""
import os
import select
import subprocess
import threading

from harness import DEVICE_ADDR, wait_for

BRINGUP_TIMEOUT = 30.0

# Runs in the peer namespace: sends stdin to the raw port, half-closes, prints what came back.
CLIENT = r"""
import socket, sys, time
data = sys.stdin.buffer.read()
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
s.settimeout(30)
s.sendall(data)
if len(sys.argv) > 3:
    want = int(sys.argv[3])
    back = b""
    while len(back) < want:
        chunk = s.recv(4096)
        if not chunk:
            break
        back += chunk
    sys.stdout.buffer.write(back)
    sys.stdout.flush()
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
s.close()
"""


def write_params(rig, values):
    """Writes /etc/params.dat: NUL-terminated name and value records, padded with 0xFF."""
    image = b"".join(f"{name}\0{value}\0".encode() for name, value in values.items())
    rig.path("/etc/params.dat").write_bytes(image + b"\xff" * (8192 - len(image)))


class PtyPrinter:
    """The printer on the master side of a pseudo-terminal; $DEVICE_ROOT/dev/ttyS1 links to
    its slave. A thread collects every byte printed."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()
        os.symlink(os.ttyname(self.slave), link)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                continue
            with self.lock:
                self.data += chunk

    def printed(self):
        with self.lock:
            return bytes(self.data)

    def reply(self, data):
        os.write(self.master, data)

    def close(self):
        self.stop = True
        self.thread.join(2)
        os.close(self.master)
        os.close(self.slave)


def start(rig):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", "pp1_flowcontrol": "none"})
    rig.net.set_peer_addr()
    daemon = rig.start_daemon()
    daemon.wait_output("ip_setaddr(192.000.002.001) by:", BRINGUP_TIMEOUT)
    return daemon


def send(rig, data, port=9100, reply_len=None):
    args = ["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR, str(port)]
    if reply_len is not None:
        args.append(str(reply_len))
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], input=data,
                          capture_output=True, timeout=60, check=True)
    return proc.stdout


def test_raw_job_reaches_the_serial_printer_byte_exact(make_rig):
    rig = make_rig(product="serial1")
    printer = PtyPrinter(rig.path("/dev/ttyS1"))
    try:
        daemon = start(rig)
        data = os.urandom(1 << 20) + b"\x11\x13end"
        send(rig, data)
        wait_for(lambda: len(printer.printed()) >= len(data), 30, "the whole job printed")
        assert printer.printed() == data
        # A second job on the same port follows the first, unchanged.
        send(rig, b"second job\n")
        wait_for(lambda: len(printer.printed()) >= len(data) + 11, 10, "second job")
        assert printer.printed()[len(data):] == b"second job\n"
        assert daemon.running()
    finally:
        printer.close()


def test_printer_reply_goes_back_to_the_client(make_rig):
    rig = make_rig(product="serial1")
    printer = PtyPrinter(rig.path("/dev/ttyS1"))
    try:
        start(rig)
        request = b"\x1b%-12345X@PJL INFO ID\r\n"
        answer = b"@PJL INFO ID\r\n\"LASER 9\"\r\n\x0c"
        result = {}

        def client():
            result["back"] = send(rig, request, reply_len=len(answer))

        t = threading.Thread(target=client)
        t.start()
        wait_for(lambda: printer.printed() == request, 30, "request printed")
        printer.reply(answer)
        t.join(30)
        assert result.get("back") == answer
    finally:
        printer.close()
