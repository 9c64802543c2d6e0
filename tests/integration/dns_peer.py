"""dnsmasq in the peer namespace answering for "example", and the USB product whose status page
shows the time, shared by the name and time modules."""
import re
import subprocess

from harness import DEVICE_ADDR, PEER_ADDR, wait_for, write_params

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PLAIN_PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
BRINGUP_TIMEOUT = 30.0


class DnsServer:
    """dnsmasq answering for "example": a host record, a CNAME to it, NXDOMAIN for the rest."""

    def __init__(self, rig):
        rig.net.set_peer_addr()
        self.log = rig.root / "out" / "dnsmasq.log"
        self.proc = rig.net.peer_popen(
            ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
             "--no-hosts", "--bind-interfaces", f"--listen-address={PEER_ADDR}", "--pid-file=",
             "--user=root", "--log-queries", f"--log-facility={self.log}", "--local=/example/",
             "--local-ttl=300", f"--host-record=time.example,{PEER_ADDR}",
             "--cname=clock.example,time.example"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "started, version" in self.text(), 10, "dnsmasq start")

    def text(self):
        assert self.proc.poll() is None, "dnsmasq ended"
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def matching(self, pattern):
        return [line for line in self.text().splitlines() if re.search(pattern, line)]

    def wait_log(self, pattern, count=1, timeout=15.0):
        """Waits until `count` log lines match the regular expression; returns them."""
        return wait_for(lambda: len(self.matching(pattern)) >= count and self.matching(pattern),
                        timeout, f"dnsmasq log {pattern!r} x{count}")


def status_page_rig(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    rig.sim.command(f"{PRINTER} id {PLAIN_PRINTER_ID}")
    return rig


def start_device(rig, params):
    """Starts the daemon (the harness takes away its right to set the system clock)."""
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", "dns": "on", "dns_primary": PEER_ADDR, **params})
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT, move_clock=False)  # name look-ups time out on the board clock
    return daemon


def status_date(rig):
    """Prints the status page with the function button; returns its "Date and time" value."""
    log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 20, "printer set up")
    out = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    before = out.read_bytes() if out.exists() else b""
    assert rig.sim.press() == 1
    wait_for(lambda: out.exists() and len(out.read_bytes()) > len(before)
             and out.read_bytes().endswith(b"\n\f"), 15, "the status page printed")
    page = out.read_bytes()[len(before):].decode("latin-1")
    match = re.search(r"^ *Date and time *: ?(.*?)\r$", page, re.M)
    assert match, page
    return match.group(1).strip()
