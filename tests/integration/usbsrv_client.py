"""Client of the USB device server (TCP 9200): big-endian 16-byte requests {tag, command,
word 2, payload length}, 24-byte replies {tag, 0x1000 + command, word 2, payload length,
status class, status code} and 18-byte notices {1, 0x11 or 0x13, 0, 2, device number, bus}."""
import ctypes
import socket
import struct
import threading
from collections import namedtuple

PORT = 9200
REQUEST = struct.Struct(">IIII")
REPLY_REST = struct.Struct(">II")
NOTICE_REMOVED = 0x11
NOTICE_DROPPED = 0x13
CLONE_NEWNET = 0x40000000

DONE, PENDING, CANCELLED, FAILED, REFUSED = 0, 1, 2, 3, 5
CONTROL, INTERRUPT, BULK = 2, 1, 3

Reply = namedtuple("Reply", "tag command word2 length status_class status_code payload")
Notice = namedtuple("Notice", "command devnum bus")
Device = namedtuple("Device", "devnum bus descriptor vendor product")


def connect_in_netns(netns, host, port=PORT, timeout=10.0, source=None, receive_buffer=None):
    """A TCP connection made from inside the named network namespace (the socket stays there),
    from the source address and with the receive buffer size when given."""
    result = {}

    def run():
        libc = ctypes.CDLL(None, use_errno=True)
        with open(f"/var/run/netns/{netns}") as ns:
            if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                result["error"] = OSError(ctypes.get_errno(), "setns")
                return
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.settimeout(timeout)
            if receive_buffer:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            if source:
                sock.bind((source, 0))
            sock.connect((host, port))
            result["sock"] = sock
        except OSError as e:
            sock.close()
            result["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in result:
        raise result["error"]
    return result["sock"]


class UsbServerClient:
    def __init__(self, sock, timeout=10.0):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.notices = []
        self.next_tag = 100

    def close(self):
        self.sock.close()

    # ---- Framing ----------------------------------------------------------------------------
    def send(self, command, payload=b"", word2=0, length=0, tag=None):
        """Sends one request; returns its tag."""
        if tag is None:
            self.next_tag += 1
            tag = self.next_tag
        self.sock.sendall(REQUEST.pack(tag, command, word2, length) + payload)
        return tag

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError(f"closed after {len(data)} of {n} bytes")
            data += chunk
        return data

    def read_message(self):
        """The next reply or notice from the server."""
        tag, command, word2, length = REQUEST.unpack(self.read_exact(16))
        if command < 0x1000:
            body = self.read_exact(length)
            return Notice(command, body[0], body[1])
        status_class, status_code = REPLY_REST.unpack(self.read_exact(8))
        return Reply(tag, command, word2, length, status_class, status_code,
                     self.read_exact(length))

    def reply(self):
        """The next reply; notices met on the way are kept in self.notices."""
        while True:
            message = self.read_message()
            if isinstance(message, Reply):
                return message
            self.notices.append(message)

    def notice(self):
        if self.notices:
            return self.notices.pop(0)
        message = self.read_message()
        assert isinstance(message, Notice), message
        return message

    def call(self, command, payload=b"", word2=0, length=0):
        tag = self.send(command, payload, word2, length)
        r = self.reply()
        assert r.tag == tag and r.command == 0x1000 + command, r
        return r

    def closed(self):
        """True when the server has closed the connection (waits up to the socket time-out)."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    # ---- Commands ------------------------------------------------------------------------------
    def server_info(self, version=0):
        return self.call(1, word2=version)

    def device_list(self, keys=b""):
        r = self.call(2, keys, length=len(keys))
        count = r.payload[0]
        devices = []
        for i in range(count):
            e = r.payload[3 + 20 * i:3 + 20 * (i + 1)]
            vendor, product = struct.unpack(">HH", e[10:14])
            devices.append(Device(e[0], e[1], e[2:], vendor, product))
        return r, devices

    def connect(self, devnum, bus, client=None):
        if client is None:
            return self.call(20, bytes([devnum, bus]))
        return self.call(25, bytes([devnum, bus]) + client.ljust(32, b"\0")[:32])

    def connect_config(self, devnum, bus, value, alternates=()):
        pairs = b"".join(bytes([i, a]) for i, a in alternates)
        return self.call(3, bytes([devnum, bus, value, len(alternates)]) + pairs)

    def set_configuration(self, devnum, bus, value, alternates=()):
        pairs = b"".join(bytes([i, a]) for i, a in alternates)
        return self.call(21, bytes([devnum, bus, value, len(alternates)]) + pairs)

    def release(self, devnum, bus):
        return self.call(6, bytes([devnum, bus]))

    def port_status(self, devnum, bus):
        return self.call(7, bytes([devnum, bus]))

    def port_number(self, devnum, bus):
        return self.call(18, bytes([devnum, bus]))

    def claim_bitmap(self):
        return self.call(23)

    def keep_alive(self, word=b"ping"):
        return self.call(16, word)

    def send_transfer(self, devnum, bus, endpoint, kind, in_length=0, out=b"", transfer_id=0):
        """Sends a transfer request without waiting; returns its tag."""
        head = bytes([devnum, bus, endpoint, kind]) + struct.pack(">II", in_length, len(out))
        return self.send(8, head + out, word2=transfer_id)

    def transfer(self, devnum, bus, endpoint, kind, in_length=0, out=b"", transfer_id=0):
        tag = self.send_transfer(devnum, bus, endpoint, kind, in_length, out, transfer_id)
        r = self.reply()
        assert r.tag == tag and r.word2 == transfer_id, r
        return r

    def control(self, devnum, bus, request_type, request, value, index, length, data=b""):
        setup = struct.pack(">BBHHH", request_type, request, value, index, length)
        in_length = length if request_type & 0x80 else 0
        return self.transfer(devnum, bus, 0, CONTROL, in_length, setup + data)

    def device_on_port(self, port):
        """(devnum, bus) of the listed device on the USB port (slot + 1), or None."""
        _, devices = self.device_list()
        for d in devices:
            r = self.port_number(d.devnum, d.bus)
            if r.status_class == DONE and struct.unpack(">I", r.payload)[0] == port:
                return d.devnum, d.bus
        return None

    def cancel_transfer(self, transfer_id):
        return self.call(9, struct.pack(">I", transfer_id))

    def cancel_endpoint(self, devnum, bus, endpoint):
        return self.call(11, bytes([devnum, bus, endpoint]))


def open_client(rig, host, port=PORT, source=None, receive_buffer=None):
    return UsbServerClient(connect_in_netns(rig.net.peer, host, port, source=source,
                                            receive_buffer=receive_buffer))
