#!/usr/bin/python3
"""Print throughput through an IEEE 1284.4 session against the plain USB printer port, in one
run, on the same simulated printer: a peer in its own namespace sends the job to the daemon's
raw port 9100; once the printer is a plain USB printer, once an HP printer whose device ID
calls for IEEE 1284.4 (the job then travels on the session's print channel). devsim counts
the bytes (capture off). Prints both rates and their ratio.
Run as root after a build: /usr/bin/python3 bench/dot4_usb.py [--build build] [--mib 256]"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
sys.path.insert(0, here)

from usb_raw_tcp import PRINTER, PRODUCT, sender  # noqa: E402

HP_ID = "MFG:Hewlett-Packard;MDL:SimJet 1284.4;CMD:PCL,PJL;CLS:PRINTER;1284.4DL:4d,4e,1;"


def rate(mib, session):
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        params = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                  "ip_bootp": "off"}
        if session:
            rig.sim.command(f"{PRINTER} vendor 0x03F0 0x0A17")
            rig.sim.command(f"{PRINTER} dot4 on")
            rig.sim.command(f"{PRINTER} id {HP_ID}")
            params["pp1_1284_4"] = "on"
        write_params(rig, params)
        rig.net.set_peer_addr()
        daemon = rig.start_daemon()
        daemon.wait_output("ip_setaddr(192.000.002.001) by:", 30)
        field = "dot4_printed" if session else "printed"
        if session:
            wait_for(lambda: "dot4: session on port 1 connected" in daemon.stdout(), 30, "session")
        else:
            log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
            wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                     "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        base = rig.sim.command(f"{PRINTER} state")[field]
        total = mib << 20
        start = time.monotonic()
        peer = rig.net.peer_popen(["/usr/bin/python3", "-c", sender(), DEVICE_ADDR, "9100",
                                   str(mib)])
        wait_for(lambda: rig.sim.command(f"{PRINTER} state")[field] - base >= total, 600,
                 "the whole job printed", interval=0.01)
        seconds = time.monotonic() - start
        peer.wait(60)
        return total / seconds / 1e6
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=256)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    plain = rate(args.mib, False)
    session = rate(args.mib, True)
    print(f"dot4_usb: {args.mib} MiB")
    print(f"  plain USB port:        {plain:8.1f} MB/s")
    print(f"  IEEE 1284.4 session:   {session:8.1f} MB/s")
    print(f"  session / plain:       {session / plain:8.2f}")


if __name__ == "__main__":
    main()
