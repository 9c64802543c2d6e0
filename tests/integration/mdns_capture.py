"""The mDNS multicast the peer namespace sees, shared by the mDNS modules."""
import struct

from harness import DEVICE_ADDR, PEER_ADDR, wait_for

CAPTURE = """
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 5353))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton("224.0.0.251") + socket.inet_aton(sys.argv[1]))
out = open(sys.argv[2], "w", buffering=1)
out.write("ready\\n")
while True:
    data, src = s.recvfrom(9000)
    out.write(f"{time.monotonic()} {src[0]} {data.hex()}\\n")
"""


class Capture:
    """Every mDNS multicast datagram seen in the peer namespace, with its arrival time."""

    def __init__(self, rig):
        self.path = rig.root / "mdns-capture.txt"
        rig.net.peer_popen(["/usr/bin/python3", "-c", CAPTURE, PEER_ADDR, str(self.path)])
        wait_for(lambda: self.path.exists() and self.path.read_text().startswith("ready"), 10,
                 "multicast capture ready")

    def datagrams(self):
        """(time, source, data) of each datagram written out in full."""
        lines = self.path.read_text().split("\n")[1:-1]  # the last one may be unfinished
        return [(float(t), src, bytes.fromhex(h)) for t, src, h in map(str.split, lines)]

    def senders(self):
        return {src for _, src, _ in self.datagrams()}

    def from_device(self):
        """(time, data) of each datagram the device sent, in order."""
        return [(t, data) for t, src, data in self.datagrams() if src == DEVICE_ADDR]


def query_code(name, qtype):
    """Python for the peer namespace: a one-shot query for `name` of type `qtype` (ident 0x77)
    in `q`, and a UDP socket `s` to send it from."""
    return f"""
import socket, struct, sys
q = struct.pack("!6H", 0x77, 0, 1, 0, 0, 0) + b"".join(bytes([len(l)]) + l.encode() for l in {name!r}.split(".")) + b"\\0" + struct.pack("!2H", {qtype}, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
"""


def is_probe(data):
    _, flags, _, _, ns, _ = struct.unpack("!6H", data[:12])
    return not flags & 0x8000 and ns > 0
