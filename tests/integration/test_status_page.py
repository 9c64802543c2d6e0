"""The function button prints the device's status page on the USB printer played by devsim."""
import re

from harness import DEVICE_ADDR, wait_for, write_params

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PRODUCT_NAME = "NetPort 1U USB Print Server (304 board)"
# A printer without PostScript: with the printer language on Auto the page goes out as plain
# text with CR LF line ends.
PLAIN_PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def printer_has_id(rig):
    """The daemon has read the printer's device ID (the port is set up)."""
    log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return log.exists() and "GET_DEVICE_ID" in log.read_text()


def test_button_prints_the_status_page(make_rig):
    rig = make_rig(product=PRODUCT, devsim_args=["--usb-printers", "1"])
    rig.sim.command(f"{PRINTER} id {PLAIN_PRINTER_ID}")
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    daemon = rig.start_daemon()
    wait_for(lambda: printer_has_id(rig), 20, "USB printer connected")

    assert rig.sim.press() == 1
    wait_for(lambda: capture(rig).endswith(b"\n\f"), 15, "the status page printed")
    page = capture(rig).decode("latin-1")

    lines = page.split("\r\n")
    assert f"Status Page {PRODUCT_NAME}" in lines
    heading = lines.index(f"Status Page {PRODUCT_NAME}")
    assert lines[heading + 1] == "-" * 63
    assert re.search(r"^  IP address +: +192\.000\.002\.001\b", page, re.M), page
    assert "\n" not in page.replace("\r\n", ""), "every line end is CR LF"
    assert page.endswith("\r\n\f")

    daemon.wait_output("statuspage 1071", 5)
    out = daemon.stdout()
    assert out.index("statuspage 1071") < out.index("statuspage 1073")
    assert daemon.running()
