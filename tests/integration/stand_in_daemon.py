#!/usr/bin/python3
"""Stands in for printserverd in the harness's own tests: does what the daemon's start-up
does with the board (open "/dev/gpio" write-only, board mode 3, read the clock), then runs
until SIGINT and ends with status 1."""
import os
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devio_wire import SimNode  # noqa: E402

GPIO_GET_CLOCK = 0x80080ACB
GPIO_SET_BOARD_MODE = 0x40040AC2

stop = False


def on_sigint(signum, frame):
    global stop
    sys.stderr.write("###### SIGINT ########\n")
    stop = True


def main():
    signal.signal(signal.SIGINT, on_sigint)
    print("\n#################### S T A R T ###################", flush=True)
    root = os.environ.get("DEVICE_ROOT", "")
    gpio = SimNode(root + "/dev/gpio", os.O_WRONLY)
    gpio.ioctl(GPIO_SET_BOARD_MODE, struct.pack("=i", 3))
    _, clock = gpio.ioctl(GPIO_GET_CLOCK)
    print(f"clock {struct.unpack('=q', clock)[0]}", flush=True)
    print("args " + " ".join(sys.argv[1:]), flush=True)
    while not stop:
        time.sleep(0.01)
    gpio.close()
    return 1


if __name__ == "__main__":
    sys.exit(main())
