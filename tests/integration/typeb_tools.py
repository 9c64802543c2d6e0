"""What the Type-B card modules share: the card played by devsim, its capture file, the FTP
virtual files of the device and the rig of one card product."""
from harness import DEVICE_ADDR, Rig, wait_for, write_params

CARD = "epsb/mncmd"
READY = "ST:04;ER:00;WR:00,00;IG:0102,0203;"


def card(rig, *words):
    """One command of devsim's Type-B card; its state."""
    return rig.sim.command(" ".join([CARD, *words]))


def capture(rig):
    path = rig.root / "sim" / "epsb.out"
    return path.read_bytes() if path.exists() else b""


def printer_status(rig):
    """The printer port status line of the FTP virtual file "printerport"."""
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20", "--user", "root:",
                             f"ftp://{DEVICE_ADDR}/printerport"], check=False)
    return proc.stdout


def printer_page(rig):
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20",
                             f"http://{DEVICE_ADDR}/info/printer.html"], check=False)
    return proc.stdout


def wait_status(rig, text, what):
    wait_for(lambda: f"Printer Port: {text}\n" in printer_status(rig), 20, what)


def card_rig(mode, identified):
    """The Type-B product with devsim's card in `mode`, its daemon up at the fixed address and
    `identified(rig)` true."""
    rig = Rig(product="typeb", devsim_args=["--typeb", str(mode)])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "ip_zconf": "off"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_output("ip_setaddr(192.000.002.001) by:", 30)
        rig.wait_listening(9100)
        wait_for(lambda: identified(rig), 30, "card identified")
    except BaseException:
        rig.close()
        raise
    return rig
