"""devsim's HP printer speaking IEEE 1284.4 on a USB port, shared by the IEEE 1284.4 modules: the
daemon started with it, its Init count and its own side of the session."""
from dot4_echo import PrinterSide
from harness import DEVICE_ADDR, Rig, write_params
from usb_rig import PRINTER, sim

HP_ID = "MFG:Hewlett-Packard;MDL:SimJet 1284.4;CMD:PCL,PJL;CLS:PRINTER;1284.4DL:4d,4e,1;"
INIT = "0000000801000020"  # sockets 0/0, length 8, credit 1, control 0; Init, revision 0x20


def inits(rig):
    return rig.sim.dot4_state(PRINTER)["inits"]


def printer_side(rig):
    return PrinterSide(rig, PRINTER, lambda packet: sim(rig, f"reply {packet}"))


def start_with_hp_printer(product, vendor):
    """A rig of the product whose USB printer (on the vendor's device) speaks IEEE 1284.4,
    with the daemon started and its address set; the session may still be coming up."""
    rig = Rig(product=product, devsim_args=["--usb-printers", "1"])
    try:
        sim(rig, f"vendor {vendor}")
        sim(rig, "dot4 on")
        sim(rig, f"id {HP_ID}")
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "pp1_1284_4": "on"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
    except Exception:
        rig.close()
        raise
    return rig
