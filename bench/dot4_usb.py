#!/usr/bin/python3
"""Print throughput through an IEEE 1284.4 session against the plain USB printer port, in one
run, on the same simulated printer: a peer in its own namespace sends the job to the daemon's
raw port 9100; once the printer is a plain USB printer, once an HP printer whose device ID
calls for IEEE 1284.4 (the job then travels on the session's print channel). devsim counts
the bytes (capture off). Prints both rates and their ratio.
Run as root after a build: /usr/bin/python3 bench/dot4_usb.py [--build build] [--mib 1024]
[--smoke] (one tiny round, its figures checked: the build's check that the bench still runs)"""
import argparse
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
sys.path.insert(0, here)

import smoke  # noqa: E402
from usb_raw_tcp import PRINTER, end_to_end  # noqa: E402

HP_ID = "MFG:Hewlett-Packard;MDL:SimJet 1284.4;CMD:PCL,PJL;CLS:PRINTER;1284.4DL:4d,4e,1;"


def session_printer(rig):
    rig.sim.command(f"{PRINTER} vendor 0x03F0 0x0A17")
    rig.sim.command(f"{PRINTER} dot4 on")
    rig.sim.command(f"{PRINTER} id {HP_ID}")


def session_connected(rig, daemon):
    from harness import wait_for

    wait_for(lambda: "dot4: session on port 1 connected" in daemon.stdout(), 30, "session")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=1024)
    args = smoke.parse(parser, mib=1)
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    plain = end_to_end(args.mib)
    session = end_to_end(args.mib, session_printer, {"pp1_1284_4": "on"}, session_connected,
                         "dot4_printed")
    print(f"dot4_usb: {args.mib} MiB")
    print(f"  plain USB port:        {plain:8.1f} MB/s")
    print(f"  IEEE 1284.4 session:   {session:8.1f} MB/s")
    print(f"  session / plain:       {session / plain:8.2f}")
    smoke.check(args, {"plain USB port MB/s": plain, "IEEE 1284.4 session MB/s": session})


if __name__ == "__main__":
    main()
