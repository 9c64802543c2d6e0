"""A small ThinPrint client: the wire records (command header, data packets, job information
block, printer list) and a peer process that drives one connection.

Run as a script in the peer namespace it connects to argv[1]:argv[2] (time-out argv[3]) and
takes one command per line on stdin, answering one line each:
    greeting         the first byte ("<hex>", or "eof")
    send <hex>       sends the bytes: "ok"
    recv <n>         n bytes: "<hex>", "eof <hex>" when the device closed first, or "timeout"
    reply            the next reply byte after any "wait" bytes: "<waits> <byte>", or "eof"
    drain            reads until the device closes: "eof <hex>"
    tls              TLS handshake on the connection: "ok <version>" or "error"
    job <path> <n>   the file as packets of n raw bytes, each answered: "ok <packets>", or
                     "reply <byte> at <packet>" / "eof at <packet>"; then the empty packet
    reset            closes with a reset: "ok"
    shut             half-closes: "ok"
    quiet <seconds>  "quiet" when nothing arrives for that long, else the byte's "<hex>"
    pending          without waiting: "none" when nothing has arrived, else the next byte's
                     "<hex>" (left unread), or "eof" when the device closed
"""
import os
import select
import ssl
import socket
import struct
import subprocess
import sys
import zlib

GREETING = 0x94
OK, WAIT, BAD_PACKET, REFUSED = 1, 2, 0, 3
CMD_LIST, CMD_PRINT, CMD_VALUE, CMD_BANDWIDTH = 2, 7, 8, 9
CMD_PRINT_INFO, CMD_LIST_WIDE, CMD_TLS = 13, 14, 16
BLOCK = 32632


def header(command, printer="1"):
    """The 36-byte command header: the printer number as text, the command word at 24."""
    head = str(printer).encode().ljust(24, b"\0")
    return head + struct.pack("<I", command) + b"\0" * 8


def packet(raw=None, compressed=None):
    """A data packet: 10-byte header with the compressed length at bytes 2..5, then the data."""
    body = zlib.compress(raw) if compressed is None else compressed
    return b"\0\0" + struct.pack("<I", len(body)) + b"\0" * 4 + body


def job_info(user="", name="", host="", refused=0, fourth=""):
    """A job information block: length, refusal flag, the offsets of user, job name, the
    unused fourth text and host, then the NUL-terminated texts."""
    texts = [t.encode() + b"\0" for t in (user, name, fourth, host)]
    offsets, at = [], 12
    for t in texts:
        offsets.append(at)
        at += len(t)
    return struct.pack("<6H", at, refused, *offsets) + b"".join(texts)


def printer_list(entries, wide):
    """The list reply the device should send for {number: (name, class, driver)}, without
    the leading 1."""
    body = b""
    for number in sorted(entries):
        name, klass, driver = entries[number]
        if wide:
            def utf16(text, units):
                return text.encode("utf-16-le")[:2 * (units - 1)] + b"\0\0"
            texts = utf16(name, 64) + (utf16(driver, 64) if driver else b"") + b"\0\0"
            body += struct.pack("<H", number) + utf16(klass, 8).ljust(16, b"\0")
            body += struct.pack("<H", len(texts)) + texts
        else:
            texts = name.encode() + b"\0" + driver.encode() + b"\0\0"
            body += str(number).encode().ljust(12, b"\0") + klass.encode()[:8].ljust(8, b"\0")
            body += struct.pack("<H", len(texts)) + texts
    return struct.pack("<IHH", 8 + len(body) - 4, len(entries), 0) + body


class Peer:
    """The script below run in the peer namespace: one connection driven line by line."""

    def __init__(self, rig, address, port, timeout=20, source=None):
        args = ["/usr/bin/python3", os.path.abspath(__file__), address, str(port), str(timeout)]
        if source:
            args.append(source)
        self.proc = rig.net.peer_popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def do(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().strip()

    def greeting(self):
        answer = self.do("greeting")
        return answer if answer == "eof" else bytes.fromhex(answer)

    def send(self, data):
        assert self.do("send " + data.hex()) == "ok"

    def recv(self, n):
        answer = self.do(f"recv {n}")
        if answer.startswith("eof"):
            return ("eof", bytes.fromhex(answer[4:]))
        return answer if answer == "timeout" else bytes.fromhex(answer)

    def reply(self):
        """(number of wait bytes, the reply byte after them), or "eof"/"timeout"."""
        answer = self.do("reply")
        if answer in ("eof", "timeout"):
            return answer
        waits, byte = answer.split()
        return int(waits), int(byte)

    def drain(self):
        answer = self.do("drain")
        return bytes.fromhex(answer[4:]) if answer.startswith("eof") else answer

    def tls(self):
        return self.do("tls")

    def job(self, path, chunk):
        return self.do(f"job {path} {chunk}")

    def quiet(self, seconds):
        return self.do(f"quiet {seconds}")

    def pending(self):
        return self.do("pending")

    def shut(self):
        assert self.do("shut") == "ok"

    def reset(self):
        assert self.do("reset") == "ok"

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(20) == 0


def _recv_exact(s, n):
    got = b""
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            return got, True
        got += chunk
    return got, False


def _reply(s):
    """(waits, byte) or None at the end of the connection."""
    waits = 0
    while True:
        byte, ended = _recv_exact(s, 1)
        if ended:
            return None
        if byte[0] != WAIT:
            return waits, byte[0]
        waits += 1


def _send_job(s, path, chunk):
    with open(path, "rb") as f:
        data = f.read()
    count = 0
    for at in range(0, len(data), chunk):
        s.sendall(packet(data[at:at + chunk]))
        count += 1
        answer = _reply(s)
        if answer is None:
            return f"eof at {count}"
        if answer[1] != OK:
            return f"reply {answer[1]} at {count}"
    s.sendall(packet(b""))
    return f"ok {count}"


def _pending(s):
    """What has arrived, without waiting and without taking it."""
    if not select.select([s], [], [], 0)[0]:
        return "none"
    got = s.recv(1, socket.MSG_PEEK)
    return got.hex() if got else "eof"


def _serve(s, timeout):
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "greeting":
                got, ended = _recv_exact(s, 1)
                print("eof" if ended else got.hex(), flush=True)
            elif words[0] == "send":
                s.sendall(bytes.fromhex(words[1]))
                print("ok", flush=True)
            elif words[0] == "recv":
                got, ended = _recv_exact(s, int(words[1]))
                print(("eof " if ended else "") + got.hex(), flush=True)
            elif words[0] == "reply":
                answer = _reply(s)
                print("eof" if answer is None else f"{answer[0]} {answer[1]}", flush=True)
            elif words[0] == "drain":
                got = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                print("eof " + got.hex(), flush=True)
            elif words[0] == "tls":
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                ctx.check_hostname = False
                ctx.verify_mode = ssl.CERT_NONE
                try:
                    s = ctx.wrap_socket(s)
                    print("ok " + s.version(), flush=True)
                except (ssl.SSLError, OSError):
                    print("error", flush=True)
            elif words[0] == "job":
                print(_send_job(s, words[1], int(words[2])), flush=True)
            elif words[0] == "shut":
                s.shutdown(socket.SHUT_WR)
                print("ok", flush=True)
            elif words[0] == "pending":
                print(_pending(s), flush=True)
            elif words[0] == "quiet":
                s.settimeout(float(words[1]))
                try:
                    got, ended = _recv_exact(s, 1)
                    print("eof" if ended else got.hex(), flush=True)
                except socket.timeout:
                    print("quiet", flush=True)
                s.settimeout(timeout)
            elif words[0] == "reset":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                print("ok", flush=True)
        except socket.timeout:
            print("timeout", flush=True)
        except (ConnectionError, ssl.SSLError):
            # A reset by the device: an end of the connection with nothing more received.
            print({"greeting": "eof", "reply": "eof", "recv": "eof ", "drain": "eof "}.get(
                words[0], "error"), flush=True)


def main():
    address, port, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if len(sys.argv) > 4:
        s.bind((sys.argv[4], 0))
    s.settimeout(timeout)
    s.connect((address, port))
    _serve(s, timeout)


if __name__ == "__main__":
    main()
