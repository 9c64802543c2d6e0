"""A scripted ENPC configuration-tool client, built from the protocol's byte layout.

Requests and replies share one layout: a 5-byte protocol header, the command letter ('q' query,
's' set, 'i' set-like, '*'), the request type (0 device, 1 network, 2 printer), one byte cleared
in the reply, the request code, the result and the length of the data that follow (all numbers
big-endian). Imported by the tests for the builders and the reply reader; run as a script (in
the peer namespace) it sends the steps given as JSON on standard input from one UDP socket and
prints, as JSON, the replies received after each step.
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys

from harness import DEVICE_ADDR, PEER_ADDR

ENPC_PORT = 3289
HEADER = b"EPSON"
REFUSED, WRONG_PASSWORD, UNKNOWN, NO_PRINTER_DATA = 0x2000, 0x1000, 0xFFFF, 0x00F0
QUIET = 0.5  # seconds a step waits for the reply that must not come


def request(command, rtype, code, data=b"", length=None):
    """One request; `length` overrides the announced data length (for malformed ones)."""
    n = len(data) if length is None else length
    return HEADER + struct.pack(">cBBHHH", command.encode(), rtype, 0, code, 0, n) + data


def parse(reply):
    """(command, type, byte 7, code, result, data) of a reply; the data length must match."""
    assert len(reply) >= 14, reply
    command, rtype, cleared, code, result, n = struct.unpack(">cBBHHH", reply[5:14])
    assert len(reply) == 14 + n, (len(reply), n)
    return command.decode(), rtype, cleared, code, result, reply[14:]


def ip_settings(mac, ip=None, mask=None, gate=None, dhcp=False, bootp=False):
    """Data of a set of IP settings (device code 0x10); addresses only when `ip` is given."""
    flags = 0x80 if ip else 0
    switches = (4 if dhcp else 0) | (2 if bootp else 0)
    addresses = b"".join(socket.inet_aton(a) for a in (ip, mask, gate)) if ip else bytes(12)
    return b"\0" + mac + bytes([flags, switches]) + addresses


def password_request(mac, sub, password=b"", window=0):
    """Data of a password request (device code 0x100): sub-code 0xF0 opens the unlock window,
    0 closes it, 1 stores a new password, 0xFF restarts, 0xFE resets to factory settings."""
    return mac + struct.pack(">BHH", sub, window, len(password)) + password


def exchange(netns, device, steps, local, timeout=60):
    """Runs the steps from namespace `netns`: each is (request bytes, seconds to wait for a
    reply). Returns per step the list of replies that arrived while waiting."""
    spec = {"device": device, "local": local,
            "steps": [[m.hex(), wait] for m, wait in steps]}
    proc = subprocess.run(["ip", "netns", "exec", netns, "/usr/bin/python3",
                           os.path.abspath(__file__)],
                          input=json.dumps(spec), capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stderr
    return [[bytes.fromhex(r) for r in step] for step in json.loads(proc.stdout)]


def ask(rig, steps, local=PEER_ADDR):
    return exchange(rig.net.peer, DEVICE_ADDR, steps, local)


def _run(spec):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((spec["local"], 0))
    out = []
    for message, wait in spec["steps"]:
        s.sendto(bytes.fromhex(message), (spec["device"], ENPC_PORT))
        got = []
        # A reply ends the wait; without one the step waits its full time (its "no reply").
        ready, _, _ = select.select([s], [], [], wait)
        while ready:
            data, source = s.recvfrom(2048)
            if source == (spec["device"], ENPC_PORT):
                got.append(data.hex())
            ready, _, _ = select.select([s], [], [], 0)
        out.append(got)
    print(json.dumps(out))


if __name__ == "__main__":
    _run(json.load(sys.stdin))
