"""The client side of the devio wire protocol (see src/platform/devio_wire.h), for test
stand-ins that play the daemon's part against devsim."""
import os
import socket
import struct

MAGIC = 0x4F495644
VERSION = 1
ROLE_DATA, ROLE_CONTROL = 1, 2
OP_IOCTL, OP_FSYNC = 1, 2
FORM_POINTER, FORM_VALUE = 0, 1

HELLO = struct.Struct("=IIIIQ")
HELLO_REPLY = struct.Struct("=iiQ")
REQUEST = struct.Struct("=IIQQII")
REPLY = struct.Struct("=iiII")

IOC_WRITE, IOC_READ = 1, 2


def ioc_dir(code):
    return (code >> 30) & 3


def ioc_size(code):
    return (code >> 16) & 0x3FFF


class SimNode:
    """One open of a simulated node: a data and a control connection."""

    def __init__(self, path, flags=os.O_RDWR):
        self.data, session = self._connect(path, ROLE_DATA, flags, 0)
        self.control, _ = self._connect(path, ROLE_CONTROL, flags, session)

    @staticmethod
    def _connect(path, role, flags, session):
        """One connection after its hello; returns (socket, session id)."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(5)
        s.connect(path)
        s.send(HELLO.pack(MAGIC, VERSION, role, flags, session))
        result, error, session = HELLO_REPLY.unpack(s.recv(HELLO_REPLY.size))
        if result < 0:
            s.close()
            raise OSError(error, os.strerror(error), path)
        return s, session

    def ioctl(self, code, arg=b""):
        """Pointer form: sends arg when the request writes, returns (result, bytes read back)."""
        payload = arg if ioc_dir(code) & IOC_WRITE else b""
        return self._call(REQUEST.pack(OP_IOCTL, FORM_POINTER, code, 0, len(payload), 0) + payload)

    def ioctl_value(self, code, value):
        return self._call(REQUEST.pack(OP_IOCTL, FORM_VALUE, code, value, 0, 0))[0]

    def _call(self, message):
        self.control.send(message)
        reply = self.control.recv(REPLY.size + 16384)
        result, error, size, _ = REPLY.unpack_from(reply)
        if result < 0:
            raise OSError(error, os.strerror(error))
        return result, reply[REPLY.size:REPLY.size + size]

    def close(self):
        self.control.close()
        self.data.close()
