"""A UDP client in the peer namespace for the discovery services (SLP, Zebra): datagrams sent from
sockets of their own, and every answer each socket got."""
import json
import subprocess

from harness import PEER_ADDR

# Peer side: sends the steps' datagrams from one socket per "sock" index (each bound to its
# own port) and prints, as JSON, every datagram each socket received. A step with "wait"
# blocks until its socket has a datagram (at most 10 s, or the seconds given); the replies to earlier unanswered
# steps would have come before it, so it is the barrier that makes "no reply" observable.
CLIENT = r"""
import json, select, socket, sys
spec = json.load(sys.stdin)
socks = []
for port in spec["ports"]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((spec["local"], port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(spec["local"]))
    socks.append(s)
got = [[] for _ in socks]
def take(i, timeout):
    ready, _, _ = select.select([socks[i]], [], [], timeout)
    if not ready:
        return False
    data, src = socks[i].recvfrom(4096)
    got[i].append([data.hex(), src[0], src[1]])
    return True
for step in spec["steps"]:
    i = step["sock"]
    socks[i].sendto(bytes.fromhex(step["send"]), (step["to"], step["port"]))
    if step.get("wait"):
        limit = 10.0 if step["wait"] is True else step["wait"]
        before = len(got[i])
        while len(got[i]) == before and take(i, limit):
            pass
for i in range(len(socks)):
    while take(i, 0):
        pass
print(json.dumps(got))
"""


def exchange(rig, steps, ports=(0,)):
    """Runs the steps from the peer namespace; returns per socket [(bytes, addr, port), ...]."""
    spec = {"local": PEER_ADDR, "ports": list(ports), "steps": steps}
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", CLIENT],
                          input=json.dumps(spec), capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return [[(bytes.fromhex(d), a, p) for d, a, p in sock] for sock in json.loads(proc.stdout)]
