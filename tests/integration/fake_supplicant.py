#!/usr/bin/python3
"""A scripted stand-in for wpa_supplicant (no wireless hardware here): serves the global
control socket given with -g and, after INTERFACE_ADD, one control socket per interface,
answers the requests as wpa_supplicant 2.10 does and raises events to attached clients.

Answers follow the real one's (test_fake_supplicant.py holds them side by side): a network
field is parsed as the real one parses it (wpa_fields.py), and a value it refuses ("0<LF>",
"abc" for a number, an unknown field, a passphrase of 7 characters) is answered "FAIL\\n";
GET_NETWORK answers the value as the real one writes it (keys as "*", unset fields "FAIL\\n");
a command the stand-in does not serve is answered "UNKNOWN COMMAND\\n"; a client that has gone
before its answer is passed over.

Its script is the JSON file <root>/sim/fake_supplicant.json (root: two levels above the global
socket, <root>/var/wpactrl):
  {"status": "wpa_state=...\\n...", "bss": [{"bssid": ..., "ssid": ..., "freq": ...,
   "level": ..., "flags": ..., "ie": ...}, ...], "ignore_terminate": false,
   "results_before_ok": seconds}
A SCAN raises CTRL-EVENT-SCAN-STARTED, CTRL-EVENT-BSS-ADDED for every scripted BSS not seen
before (as the real one: once per new BSS), then CTRL-EVENT-SCAN-RESULTS; with
"results_before_ok" those events go first and the SCAN's OK that many seconds later, while
the stand-in goes on serving other requests (a scan that ends before its request is answered).
Every request is appended to <root>/out/fake_supplicant.log as one JSON line
{"socket": "global" or the interface, "command": ...}; its pid is in <root>/out/fake_supplicant.pid.
Tests raise events by sending "EVENT <text>" to the datagram socket <root>/sim/fake_wpa."""
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

from wpa_fields import ALIASES, DEFAULTS, FIELDS, Address, c_atoi, printf_encode

# Settings of SET that the stand-in takes.
SETTINGS = {"wps_cred_processing", "device_name", "device_type"}


def split_request(rest, parts):
    """The request's words at single blanks (the last holds the rest), None when too few."""
    fields = rest.split(" ", parts - 1)
    return fields if len(fields) == parts else None


def main():
    args = sys.argv[1:]
    global_path = args[args.index("-g") + 1]
    Supplicant(global_path).run()


class Supplicant:
    def __init__(self, global_path):
        self.root = os.path.dirname(os.path.dirname(global_path))
        script_path = os.path.join(self.root, "sim", "fake_supplicant.json")
        self.log_path = os.path.join(self.root, "out", "fake_supplicant.log")
        self.script = {}
        if os.path.exists(script_path):
            with open(script_path) as f:
                self.script = json.load(f)
        with open(os.path.join(self.root, "out", "fake_supplicant.pid"), "w") as f:
            f.write(str(os.getpid()))
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        self.sockets = {self.bind(global_path): "global"}
        os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
        self.sockets[self.bind(os.path.join(self.root, "sim", "fake_wpa"))] = "control"
        self.attached = {}  # interface -> set of client addresses
        self.networks = {}  # network id -> {field: value}
        self.next_network = 0
        self.seen_bss = {}  # interface -> BSSIDs reported (added) so far

    @staticmethod
    def bind(path):
        try:
            os.unlink(path)
        except OSError:
            pass
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(path)
        return s

    def log(self, where, command):
        with open(self.log_path, "a") as f:
            f.write(json.dumps({"socket": where, "command": command}) + "\n")

    def socket_of(self, ifname):
        return next((s for s, name in self.sockets.items() if name == ifname), None)

    def send_event(self, ifname, text):
        s = self.socket_of(ifname)
        for client in list(self.attached.get(ifname, ())):
            try:
                s.sendto(b"<3>" + text.encode(), client)
            except OSError:  # the client has gone: detached, as the real one does
                self.attached[ifname].discard(client)

    @staticmethod
    def answer(s, reply, client):
        try:
            s.sendto(reply, client)
        except OSError:  # the client went before its answer: passed over
            pass

    def bss_reply(self, bssid):
        for i, b in enumerate(self.script.get("bss", [])):
            if b["bssid"] == bssid:
                lines = [f"id={i}", f"bssid={b['bssid']}", f"freq={b.get('freq', 2437)}",
                         "beacon_int=100", "capabilities=0x0411", "qual=0",
                         f"noise={b.get('noise', -95)}", f"level={b.get('level', -50)}",
                         f"snr={b.get('snr', 45)}", "tsf=0000000000000000", "age=1",
                         f"ie={b.get('ie', '')}", f"flags={b.get('flags', '[ESS]')}"]
                if "ssid" in b:
                    lines.append(f"ssid={b['ssid']}")
                return ("\n".join(lines) + "\n").encode()
        return b""

    def terminate(self):
        if not self.script.get("ignore_terminate"):
            sys.exit(0)

    # -- network blocks --

    def add_network(self, ifname):
        n = max(self.networks, default=-1) + 1  # as the real one: one above the highest
        self.networks[n] = dict(DEFAULTS)
        self.send_event(ifname, f"CTRL-EVENT-NETWORK-ADDED {n}")
        return f"{n}\n".encode()

    def set_network(self, rest):
        fields = split_request(rest, 3)
        if fields is None or c_atoi(fields[0]) not in self.networks:
            return b"FAIL\n"
        network = self.networks[c_atoi(fields[0])]
        name = ALIASES.get(fields[1], fields[1])
        field = FIELDS.get(name)
        if field is None:
            return b"FAIL\n"
        if isinstance(field, Address):
            return b"OK\n" if field.parse_into(network, name, fields[2]) else b"FAIL\n"
        accepted, value = field.parse(fields[2])
        if value is not None:
            network[name] = value
        elif accepted:
            network.pop(name, None)
        return b"OK\n" if accepted else b"FAIL\n"

    def get_network(self, rest):
        fields = split_request(rest, 2)
        if fields is None or c_atoi(fields[0]) not in self.networks:
            return b"FAIL\n"
        network = self.networks[c_atoi(fields[0])]
        name = ALIASES.get(fields[1], fields[1])
        if name not in FIELDS or name not in network:
            return b"FAIL\n"
        text = FIELDS[name].write(network[name])
        return b"FAIL\n" if text is None else text.encode()

    def enable_network(self, rest, disabled):
        """ENABLE_NETWORK (disabled 0) and DISABLE_NETWORK (1): a P2P group's network (2) is
        refused by number and passed over by "all"."""
        if rest == "all":
            for network in self.networks.values():
                if network["disabled"] != 2:
                    network["disabled"] = disabled
            return b"OK\n"
        network = self.networks.get(c_atoi(rest))
        if network is None or network["disabled"] == 2:
            return b"FAIL\n"
        network["disabled"] = disabled
        return b"OK\n"

    def remove_network(self, ifname, rest):
        ids = list(self.networks) if rest == "all" else [c_atoi(rest)]
        if rest != "all" and ids[0] not in self.networks:
            return b"FAIL\n"
        for n in ids:
            del self.networks[n]
            self.send_event(ifname, f"CTRL-EVENT-NETWORK-REMOVED {n}")
        return b"OK\n"

    def list_networks(self):
        lines = ["network id / ssid / bssid / flags"]
        for n, network in sorted(self.networks.items()):
            ssid = printf_encode(network.get("ssid", b""))
            bssid = FIELDS["bssid"].write(network["bssid"]) if "bssid" in network else "any"
            flags = {0: "", 1: "[DISABLED]", 2: "[DISABLED][P2P-PERSISTENT]"}[network["disabled"]]
            lines.append(f"{n}\t{ssid}\t{bssid}\t{flags}")
        return ("\n".join(lines) + "\n").encode()

    # -- requests --

    def interface_request(self, ifname, text, sender):
        command, _, rest = text.partition(" ")
        if text == "ATTACH":
            self.attached.setdefault(ifname, set()).add(sender)
            return b"OK\n"
        if text == "DETACH":
            clients = self.attached.get(ifname, set())
            if sender not in clients:
                return b"FAIL\n"
            clients.discard(sender)
            return b"OK\n"
        if text == "PING":
            return b"PONG\n"
        if text == "ADD_NETWORK":
            return self.add_network(ifname)
        if command == "SET_NETWORK":
            return self.set_network(rest)
        if command == "GET_NETWORK":
            return self.get_network(rest)
        if command == "ENABLE_NETWORK":
            return self.enable_network(rest, 0)
        if command == "DISABLE_NETWORK":
            return self.enable_network(rest, 1)
        if command == "REMOVE_NETWORK":
            return self.remove_network(ifname, rest)
        if text == "LIST_NETWORKS":
            return self.list_networks()
        if text == "STATUS":
            return self.script.get("status", "wpa_state=SCANNING\n").encode()
        if command == "BSS":
            return self.bss_reply(rest)
        if command == "AP_SCAN":
            return b"OK\n" if rest in ("0", "1", "2") else b"FAIL\n"
        if command == "SET":
            name, _, value = rest.partition(" ")
            # A device type is category-OUI-subcategory, the OUI eight hexadecimal digits.
            if name == "device_type" and not re.match(r"[^-]*-[0-9a-fA-F]{8}-", value):
                return b"FAIL\n"
            return b"OK\n" if name in SETTINGS else b"FAIL\n"
        if text in ("SCAN", "TERMINATE", "WPS_PBC") or command in ("P2P_GROUP_ADD",
                                                                   "P2P_GROUP_REMOVE"):
            return b"OK\n"
        return b"UNKNOWN COMMAND\n"

    def after(self, ifname, text):
        if text == "SCAN":
            self.send_event(ifname, "CTRL-EVENT-SCAN-STARTED ")
            seen = self.seen_bss.setdefault(ifname, set())
            for i, b in enumerate(self.script.get("bss", [])):
                if b["bssid"] not in seen:
                    seen.add(b["bssid"])
                    self.send_event(ifname, f"CTRL-EVENT-BSS-ADDED {i} {b['bssid']}")
            self.send_event(ifname, "CTRL-EVENT-SCAN-RESULTS ")
        elif text == "TERMINATE":
            self.terminate()

    def global_request(self, s, text, sender):
        if text.startswith("INTERFACE_ADD "):
            fields = text[len("INTERFACE_ADD "):].split("\t")
            ifname = fields[0]
            if len(fields) < 4 or self.socket_of(ifname) is not None:
                self.answer(s, b"FAIL\n", sender)
                return
            os.makedirs(fields[3], exist_ok=True)
            # As the nl80211 driver does: the interface goes up with the supplicant.
            subprocess.run(["ip", "link", "set", ifname, "up"], check=False)
            self.sockets[self.bind(os.path.join(fields[3], ifname))] = ifname
            self.answer(s, b"OK\n", sender)
        elif text == "PING":
            self.answer(s, b"PONG\n", sender)
        elif text == "TERMINATE":
            self.answer(s, b"OK\n", sender)
            self.terminate()
        else:
            self.answer(s, b"UNKNOWN COMMAND\n", sender)

    def run(self):
        delayed = []  # (due time, socket, reply, client) of answers held back
        while True:
            timeout = max(0, delayed[0][0] - time.monotonic()) if delayed else None
            ready, _, _ = select.select(list(self.sockets), [], [], timeout)
            while delayed and delayed[0][0] <= time.monotonic():
                self.answer(*delayed.pop(0)[1:])
            for s in ready:
                data, sender = s.recvfrom(4096)
                where = self.sockets[s]
                text = data.decode(errors="replace")
                if where == "control":
                    if text.startswith("EVENT "):
                        for ifname in list(self.attached):
                            self.send_event(ifname, text[6:])
                    continue
                self.log(where, text)
                if where == "global":
                    self.global_request(s, text, sender)
                    continue
                reply = self.interface_request(where, text, sender)
                late = self.script.get("results_before_ok") if text == "SCAN" else None
                if late:  # the scan's events first, its OK later; other requests go on
                    self.after(where, text)
                    delayed.append((time.monotonic() + late, s, reply, sender))
                    continue
                self.answer(s, reply, sender)
                self.after(where, text)


if __name__ == "__main__":
    main()
