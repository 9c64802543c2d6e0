"""A flood of datagrams from many addresses of the peer namespace (no client answers them: they
stand for forged sources), kept up in the background while a test asks the device something.
Run as a script in the peer namespace it sends, from one socket bound to each source in turn,
that source's datagram at a steady rate until its standard input closes (or a minute passes),
then prints, as JSON, how many it sent and in how many seconds."""
import json
import socket
import sys
import threading
import time

LIMIT = 60.0  # seconds a flood lasts at most


class Flood:
    """with Flood(rig, port, {source address: datagram bytes}, rate): the flood runs inside the
    block; .sent and .rate tell what it sent afterwards."""

    def __init__(self, rig, port, datagrams, rate=4000):
        self.rig = rig
        self.spec = {"port": port, "rate": rate,
                     "datagrams": {a: d.hex() for a, d in datagrams.items()}}
        self.sent, self.rate = 0, 0.0

    def __enter__(self):
        from harness import DEVICE_ADDR
        self.spec["device"] = DEVICE_ADDR
        self.proc = self.rig.net.peer_popen(
            ["/usr/bin/python3", __file__, json.dumps(self.spec)], stdin=-1, stdout=-1,
            text=True)
        assert self.proc.stdout.readline() == "flooding\n"  # every source has sent once
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        out = json.loads(self.proc.stdout.read())
        self.proc.wait(timeout=30)
        self.sent, self.rate = out["sent"], out["sent"] / out["seconds"]
        return False


def _flood(spec):
    device = (spec["device"], spec["port"])
    sources = []
    for address, datagram in spec["datagrams"].items():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, 0))
        s.setblocking(False)
        sources.append((s, bytes.fromhex(datagram)))
    stop = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    began = time.monotonic()
    sent, rounds = 0, 0
    while not stop.is_set() and time.monotonic() - began < LIMIT:
        for s, datagram in sources:
            try:
                s.sendto(datagram, device)
                sent += 1
            except (BlockingIOError, ConnectionRefusedError):
                pass
        rounds += 1
        if rounds == 1:
            print("flooding", flush=True)
        # Keep to the rate: sleep until the time the datagrams sent so far take at it.
        ahead = began + sent / spec["rate"] - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    print(json.dumps({"sent": sent, "seconds": time.monotonic() - began}), flush=True)


if __name__ == "__main__":
    _flood(json.loads(sys.argv[1]))
