"""avahi-daemon in the peer namespace and the USB product with Bonjour on, shared by the mDNS
modules."""
import os
import re
import signal
import subprocess

from harness import DEVICE_ADDR, Rig, wait_for, write_params

PRODUCT = "usb304"
PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL,PDF;CLS:PRINTER;"
PARAMS = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off", "ip_bootp": "off",
          "bonjour": "on"}


def unescape(label):
    """avahi-browse's parsable form writes blanks, "@", "(" and ")" as decimal escapes."""
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), label)


class Avahi:
    """avahi-daemon with its own system D-Bus in a private mount namespace of the peer."""

    def __init__(self, rig):
        work = rig.root / "avahi"
        work.mkdir()
        (work / "avahi-daemon.conf").write_text(
            f"[server]\nhost-name=peer\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces="
            f"{rig.net.peer_if}\n[publish]\npublish-workstation=no\n")
        self.work = work
        self.net = rig.net
        self.anchor = rig.net.peer_popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             f"mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon && "
             f"dbus-daemon --system --fork --print-pid > {work}/dbus.pid && "
             f"avahi-daemon -D --no-chroot -f {work}/avahi-daemon.conf && "
             f"cat /run/avahi-daemon/pid > {work}/avahi.pid && exec sleep infinity"],
            stdout=(work / "up.log").open("w"), stderr=subprocess.STDOUT)
        wait_for(lambda: (work / "avahi.pid").exists() and (work / "avahi.pid").read_text().strip(),
                 15, "avahi-daemon up")
        self.pids = [int((work / n).read_text().split()[0]) for n in ("avahi.pid", "dbus.pid")]

    def run(self, *cmd, timeout=20):
        return subprocess.run(["nsenter", "-t", str(self.anchor.pid), "-m", "-n", *cmd],
                              capture_output=True, text=True, timeout=timeout)

    def popen(self, *cmd, **kw):
        return subprocess.Popen(["nsenter", "-t", str(self.anchor.pid), "-m", "-n", *cmd], **kw)

    def browse(self, service):
        """Resolved entries of one service type: {instance: (host, address, port, txt)}."""
        out = self.run("avahi-browse", "-rtp", service).stdout
        found = {}
        for line in out.splitlines():
            f = line.split(";")
            if f[0] == "=" and len(f) >= 10:
                found[unescape(f[3])] = (f[6], f[7], int(f[8]), f[9])
        return found

    def close(self):
        for pid in self.pids:  # the daemons this module started, by pid
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def add_multicast_routes(rig):
    rig.net.device_run(["ip", "route", "add", "224.0.0.0/4", "dev", rig.net.device_if])
    rig.net.peer_run(["ip", "route", "add", "224.0.0.0/4", "dev", rig.net.peer_if])


def printer_rig(params):
    rig = Rig(PRODUCT, ["--usb-printers", "1"])
    rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
    rig.net.set_peer_addr()
    add_multicast_routes(rig)
    write_params(rig, {**PARAMS, **params})
    return rig
