#!/usr/bin/python3
"""A scripted stand-in for wpa_supplicant (no wireless hardware here): serves the global
control socket given with -g and, after INTERFACE_ADD, one control socket per interface,
answers the requests as wpa_supplicant does and raises events to attached clients.

Its script is the JSON file <root>/sim/fake_supplicant.json (root: two levels above the global
socket, <root>/var/wpactrl):
  {"status": "wpa_state=...\\n...", "bss": [{"bssid": ..., "ssid": ..., "freq": ...,
   "level": ..., "flags": ..., "ie": ...}, ...], "ignore_terminate": false}
A SCAN raises CTRL-EVENT-BSS-ADDED for every scripted BSS, then CTRL-EVENT-SCAN-RESULTS.
Every request is appended to <root>/out/fake_supplicant.log as one JSON line
{"socket": "global" or the interface, "command": ...}; its pid is in <root>/out/fake_supplicant.pid.
Tests raise events by sending "EVENT <text>" to the datagram socket <root>/sim/fake_wpa."""
import json
import os
import select
import signal
import socket
import subprocess
import sys

args = sys.argv[1:]
global_path = args[args.index("-g") + 1]
root = os.path.dirname(os.path.dirname(global_path))
script_path = os.path.join(root, "sim", "fake_supplicant.json")
log_path = os.path.join(root, "out", "fake_supplicant.log")
script = {}
if os.path.exists(script_path):
    with open(script_path) as f:
        script = json.load(f)

with open(os.path.join(root, "out", "fake_supplicant.pid"), "w") as f:
    f.write(str(os.getpid()))

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))


def bind(path):
    try:
        os.unlink(path)
    except OSError:
        pass
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    return s


sockets = {bind(global_path): "global"}
control = bind(os.path.join(root, "sim", "fake_wpa"))
sockets[control] = "control"
attached = {}  # interface -> set of client addresses
networks = 0


def log(where, command):
    with open(log_path, "a") as f:
        f.write(json.dumps({"socket": where, "command": command}) + "\n")


def send_event(ifname, text):
    for s, name in sockets.items():
        if name != ifname:
            continue
        for client in list(attached.get(ifname, ())):
            try:
                s.sendto(b"<3>" + text.encode(), client)
            except OSError:
                attached[ifname].discard(client)


def bss_reply(bssid):
    for b in script.get("bss", []):
        if b["bssid"] == bssid:
            lines = [f"id={script['bss'].index(b)}", f"bssid={b['bssid']}",
                     f"freq={b.get('freq', 2437)}", "beacon_int=100", "capabilities=0x0411",
                     "qual=0", f"noise={b.get('noise', -95)}", f"level={b.get('level', -50)}",
                     f"snr={b.get('snr', 45)}", "tsf=0000000000000000", "age=1",
                     f"ie={b.get('ie', '')}", f"flags={b.get('flags', '[ESS]')}"]
            if "ssid" in b:
                lines.append(f"ssid={b['ssid']}")
            return ("\n".join(lines) + "\n").encode()
    return b""


def terminate():
    if script.get("ignore_terminate"):
        return
    sys.exit(0)


def interface_request(ifname, text, sender):
    global networks
    if text == "ATTACH":
        attached.setdefault(ifname, set()).add(sender)
        return b"OK\n"
    if text == "ADD_NETWORK":
        networks += 1
        return f"{networks - 1}\n".encode()
    if text == "STATUS":
        return script.get("status", "wpa_state=SCANNING\n").encode()
    if text.startswith("BSS "):
        return bss_reply(text[4:])
    if text == "PING":
        return b"PONG\n"
    return b"OK\n"


def after(ifname, text):
    if text == "SCAN":
        for i, b in enumerate(script.get("bss", [])):
            send_event(ifname, f"CTRL-EVENT-BSS-ADDED {i} {b['bssid']}")
        send_event(ifname, "CTRL-EVENT-SCAN-RESULTS ")
    elif text == "TERMINATE":
        terminate()


while True:
    ready, _, _ = select.select(list(sockets), [], [])
    for s in ready:
        data, sender = s.recvfrom(4096)
        where = sockets[s]
        text = data.decode(errors="replace")
        if where == "control":
            if text.startswith("EVENT "):
                for ifname in attached:
                    send_event(ifname, text[6:])
            continue
        log(where, text)
        if where == "global":
            if text.startswith("INTERFACE_ADD "):
                fields = text[len("INTERFACE_ADD "):].split("\t")
                ifname, ctrl_dir = fields[0], fields[3]
                os.makedirs(ctrl_dir, exist_ok=True)
                # As the nl80211 driver does: the interface goes up with the supplicant.
                subprocess.run(["ip", "link", "set", ifname, "up"], check=False)
                sockets[bind(os.path.join(ctrl_dir, ifname))] = ifname
                s.sendto(b"OK\n", sender)
            elif text == "TERMINATE":
                s.sendto(b"OK\n", sender)
                terminate()
            else:
                s.sendto(b"UNKNOWN COMMAND\n", sender)
            continue
        s.sendto(interface_request(where, text, sender), sender)
        after(where, text)
