"""Firmware images built by tools/fwimage.py and an HTTP server in the peer namespace to fetch
them from, shared by the firmware download modules: the image data, the parameters that point
the device at an update URL, and the firmware slot the device writes."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEVICE_ADDR, PEER_ADDR, REPO, wait_for, write_params  # noqa: E402

sys.path.insert(0, str(REPO / "tools"))
import fwimage  # noqa: E402

PROJECT, HW = 311, 0x12  # tools/products/usb1
BS_UPDATE, BS_FAIL, BS_OK, BS_BACKUP = 0xA0FFFFF0, 0xA0FFFF00, 0xA0FFF000, 0xA0FF0000
TIMEOUT = 30.0


def data(n):
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(n))


def good_image(n=300000):
    return fwimage.build(data(n), [(PROJECT, HW)], version=(10, 5, 7))


def base_params(url, **extra):
    values = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
              "ip_bootp": "off", "dyn_update": "on", "dyn_update_url": url}
    values.update(extra)
    return values


def tcp_ready(rig, port):
    probe = ("import socket,sys\n"
             f"s=socket.create_connection(('{PEER_ADDR}',{port}),1)\n")
    return rig.net.peer_run(["/usr/bin/python3", "-c", probe], check=False).returncode == 0


class HttpServer:
    """python3 -m http.server in the peer namespace, serving a fresh directory."""

    def __init__(self, rig, port=8000):
        self.dir = rig.root / "out" / "www"
        self.dir.mkdir(parents=True, exist_ok=True)
        self.log = rig.root / "out" / "http.log"
        with open(self.log, "w") as log:
            rig.net.peer_popen(["/usr/bin/python3", "-u", "-m", "http.server", str(port),
                                "--bind", PEER_ADDR, "--directory", str(self.dir)],
                               stdout=log, stderr=log)
        wait_for(lambda: tcp_ready(rig, port), 10, "http.server listening")

    def put(self, name, content):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    def requests(self):
        return [line.split('"')[1] for line in self.log.read_text().splitlines()
                if line.count('"') >= 2 and "GET " in line]

    def codes(self):
        return [line.split('"')[2].split()[0] for line in self.log.read_text().splitlines()
                if line.count('"') >= 2 and "GET " in line]


def peer_rig(make_rig):
    """A rig whose peer namespace has its address (servers bind to it)."""
    rig = make_rig()
    rig.net.set_peer_addr()
    return rig


def start_daemon(rig, params):
    write_params(rig, params)
    return rig.start_daemon()


def slot(rig):
    return rig.path("/dev/mtdblock1").read_bytes()
