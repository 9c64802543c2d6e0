#!/usr/bin/python3
"""A scripted stand-in for wpa_supplicant (no wireless hardware here): serves the global
control socket given with -g and, after INTERFACE_ADD, one control socket per interface,
answers the requests as wpa_supplicant 2.10 does and raises events to attached clients.

Answers follow the real one's (test_fake_supplicant.py holds them side by side): a network
field is parsed as the real one parses it, and a value it refuses ("0<LF>", "abc" for a
number, an unknown field, a passphrase of 7 characters) is answered "FAIL\\n"; GET_NETWORK
answers the value as the real one writes it (keys as "*", unset fields "FAIL\\n"); a command
the stand-in does not serve is answered "UNKNOWN COMMAND\\n"; a client that has gone before
its answer is passed over.

Its script is the JSON file <root>/sim/fake_supplicant.json (root: two levels above the global
socket, <root>/var/wpactrl):
  {"status": "wpa_state=...\\n...", "bss": [{"bssid": ..., "ssid": ..., "freq": ...,
   "level": ..., "flags": ..., "ie": ...}, ...], "ignore_terminate": false}
A SCAN raises CTRL-EVENT-SCAN-STARTED, CTRL-EVENT-BSS-ADDED for every scripted BSS not seen
before (as the real one: once per new BSS), then CTRL-EVENT-SCAN-RESULTS.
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

# ---- Network fields, parsed and written as wpa_supplicant does -----------------------------

SPACES = " \t\n\v\f\r"
LONG_MAX = 2 ** 63 - 1


def c_int(value):
    """strtol(value, &end, 0) stored in an int: the number, or None when *end is not NUL."""
    i, n, sign = 0, len(value), 1
    while i < n and value[i] in SPACES:
        i += 1
    if i < n and value[i] in "+-":
        sign = -1 if value[i] == "-" else 1
        i += 1
    base = 10
    if value[i:i + 2].lower() == "0x" and value[i + 2:i + 3].lower() in set("0123456789abcdef"):
        base, i = 16, i + 2
    elif value[i:i + 1] == "0":
        base = 8
    digits = "0123456789abcdef"[:base]
    start = i
    while i < n and value[i].lower() in digits:
        i += 1
    end = i if i > start else 0  # no conversion: strtol leaves end at the start
    if end != n:
        return None
    number = sign * int(value[start:i], base) if i > start else 0
    number = max(-LONG_MAX - 1, min(LONG_MAX, number)) & 0xFFFFFFFF  # the long in an int
    return number - 2 ** 32 if number >= 2 ** 31 else number


def c_string(value, max_length=None):
    """A string value: "quoted" (up to the last quote, which must end it), P"escaped" or
    hexadecimal digits; bytes, or None when refused."""
    if value.startswith('"'):
        end = value.rfind('"')
        if end == 0 or end != len(value) - 1:
            return None
        text = value[1:end].encode()
    elif value.startswith('P"'):
        end = value.rfind('"')
        if end < 2 or end != len(value) - 1:
            return None
        text = printf_decode(value[2:end])
    else:
        if len(value) % 2 or re.fullmatch(r"[0-9a-fA-F]*", value) is None:
            return None
        text = bytes.fromhex(value)
    if max_length is not None and len(text) > max_length:
        return None
    return text


def printf_decode(text):
    escapes = {"\\": b"\\", '"': b'"', "n": b"\n", "r": b"\r", "t": b"\t", "e": b"\x1b"}
    out, i = b"", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            c = text[i + 1]
            if c == "x" and re.match(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
                out += bytes([int(text[i + 2:i + 4], 16)])
                i += 4
                continue
            out += escapes.get(c, c.encode())
            i += 2
            continue
        out += text[i].encode()
        i += 1
    return out


def write_string(value):
    """Printable ASCII quoted, anything else as hexadecimal digits."""
    if all(32 <= b < 127 for b in value):
        return '"' + value.decode() + '"'
    return value.hex()


def parse_psk(value):
    """A passphrase of 8 to 63 characters after a leading quote (cut at the last quote), or
    64 hexadecimal digits."""
    if value.startswith('"'):
        end = value.rfind('"')
        text = value[1:end] if end > 0 else value[1:]
        return text if 8 <= len(text) <= 63 else None
    return value if re.fullmatch(r"[0-9a-fA-F]{64}", value) else None


class Ints:
    """A number; above `high` it is stored as `high` and refused (no lower bound is checked:
    the real one skips a bound of 0)."""

    def __init__(self, high=None):
        self.high = high

    def parse(self, value):
        """(accepted, value stored)."""
        number = c_int(value)
        if number is None:
            return False, None
        if self.high is not None and number > self.high:
            return False, self.high
        return True, number

    def write(self, stored):
        return str(stored)


class Strings:
    def __init__(self, max_length=None, secret=False):
        self.max_length, self.secret = max_length, secret

    def parse(self, value):
        text = c_string(value, self.max_length)
        return text is not None, text

    def write(self, stored):
        return "*" if self.secret else write_string(stored)


class WepKey(Strings):
    """A WEP key of at most 16 bytes; a longer one is refused, yet counts as set. An empty
    key is no key."""

    def __init__(self):
        super().__init__(secret=True)

    def parse(self, value):
        text = c_string(value)
        if text is None:
            return False, None
        return len(text) <= 16, text or None

    def write(self, stored):
        return "*"


class Psk:
    def parse(self, value):
        psk = parse_psk(value)
        return psk is not None, psk

    def write(self, stored):
        return "*"


class Names:
    """A list of names from a fixed set, written in the set's order. Unknown names are refused
    and the known ones kept; a list left empty is refused too and written as None (unset)."""

    def __init__(self, names, aliases=None):
        self.names, self.aliases = names, aliases or {}

    def known(self, value):
        tokens = [self.aliases.get(t, t) for t in value.split()]
        valid = [t for t in tokens if t in self.names]
        return len(valid) == len(tokens), valid

    def parse(self, value):
        ok, valid = self.known(value)
        return ok and bool(valid), set(valid)

    def write(self, stored):
        return " ".join(name for name in self.names if name in stored) or None


class Ciphers(Names):
    """Ciphers: any unknown or not allowed name leaves the list as it was; names of `hidden`
    are taken but never written."""

    def __init__(self, names, hidden=()):
        super().__init__(names)
        self.hidden = hidden

    def parse(self, value):
        tokens = value.split()
        if not tokens or any(t not in self.names and t not in self.hidden for t in tokens):
            return False, None
        return True, set(tokens)

    def write(self, stored):
        return " ".join(name for name in self.names if name in stored)


class EapMethods(Names):
    """EAP methods in the order given (an empty list is taken); unknown ones are dropped."""

    def parse(self, value):
        return self.known(value)

    def write(self, stored):
        return " ".join(stored)


CIPHERS = ["CCMP-256", "GCMP-256", "CCMP", "GCMP", "TKIP", "NONE"]
EAP_METHODS = ["MD5", "OTP", "GTC", "TLS", "LEAP", "TTLS", "PEAP", "MSCHAPV2", "FAST", "PWD"]
FIELDS = {
    "priority": Ints(), "scan_ssid": Ints(high=1), "mode": Ints(high=5),
    "disabled": Ints(high=2), "eapol_flags": Ints(), "wep_tx_keyidx": Ints(),
    "ssid": Strings(max_length=32), "identity": Strings(), "anonymous_identity": Strings(),
    "password": Strings(secret=True), "ca_cert": Strings(), "client_cert": Strings(),
    "private_key": Strings(), "ca_cert2": Strings(), "client_cert2": Strings(),
    "private_key2": Strings(), "pac_file": Strings(), "phase1": Strings(),
    "phase2": Strings(), "bgscan": Strings(),
    "wep_key0": WepKey(), "wep_key1": WepKey(), "wep_key2": WepKey(), "wep_key3": WepKey(),
    "psk": Psk(),
    "key_mgmt": Names(["WPA-PSK", "WPA-EAP", "IEEE8021X", "NONE", "WPA-NONE", "FT-PSK",
                       "FT-EAP", "WPA-PSK-SHA256", "WPA-EAP-SHA256", "WPS", "SAE", "OWE"]),
    "proto": Names(["WPA", "RSN"], aliases={"WPA2": "RSN"}),
    "pairwise": Ciphers(CIPHERS),
    "group": Ciphers(CIPHERS[:-1], hidden=["WEP104", "WEP40", "GTK_NOT_USED"]),
    "auth_alg": Names(["OPEN", "SHARED", "LEAP"]),
    "eap": EapMethods(EAP_METHODS),
}
DEFAULTS = {"priority": 0, "scan_ssid": 0, "mode": 0, "disabled": 1, "eapol_flags": 3,
            "wep_tx_keyidx": 0, "key_mgmt": {"WPA-PSK", "WPA-EAP"}, "proto": {"WPA", "RSN"},
            "pairwise": {"CCMP", "TKIP"}, "group": {"CCMP", "TKIP"}}
# Settings of SET that the stand-in takes.
SETTINGS = {"wps_cred_processing", "device_name", "device_type"}


def c_atoi(text):
    m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    return int(m.group(1)) if m else 0


def split_request(rest, parts):
    """The request's words at single blanks (the last holds the rest), None when too few."""
    fields = rest.split(" ", parts - 1)
    return fields if len(fields) == parts else None


# ---- The stand-in ---------------------------------------------------------------------------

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
        n = self.next_network
        self.next_network += 1
        self.networks[n] = dict(DEFAULTS)
        self.send_event(ifname, f"CTRL-EVENT-NETWORK-ADDED {n}")
        return f"{n}\n".encode()

    def set_network(self, rest):
        fields = split_request(rest, 3)
        if fields is None or c_atoi(fields[0]) not in self.networks:
            return b"FAIL\n"
        network = self.networks[c_atoi(fields[0])]
        field = FIELDS.get(fields[1])
        if field is None:
            return b"FAIL\n"
        accepted, value = field.parse(fields[2])
        if value is not None:
            network[fields[1]] = value
        elif accepted:
            network.pop(fields[1], None)
        return b"OK\n" if accepted else b"FAIL\n"

    def get_network(self, rest):
        fields = split_request(rest, 2)
        if fields is None or c_atoi(fields[0]) not in self.networks:
            return b"FAIL\n"
        network = self.networks[c_atoi(fields[0])]
        if fields[1] not in FIELDS or fields[1] not in network:
            return b"FAIL\n"
        text = FIELDS[fields[1]].write(network[fields[1]])
        return b"FAIL\n" if text is None else text.encode()

    def enable_network(self, rest):
        if rest == "all":
            for network in self.networks.values():
                network["disabled"] = 0
            return b"OK\n"
        network = self.networks.get(c_atoi(rest))
        if network is None:
            return b"FAIL\n"
        network["disabled"] = 0
        return b"OK\n"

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
            return self.enable_network(rest)
        if text == "STATUS":
            return self.script.get("status", "wpa_state=SCANNING\n").encode()
        if command == "BSS":
            return self.bss_reply(rest)
        if command == "AP_SCAN":
            return b"OK\n" if rest in ("0", "1", "2") else b"FAIL\n"
        if command == "SET":
            return b"OK\n" if rest.partition(" ")[0] in SETTINGS else b"FAIL\n"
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
        while True:
            ready, _, _ = select.select(list(self.sockets), [], [])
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
                self.answer(s, self.interface_request(where, text, sender), sender)
                self.after(where, text)


if __name__ == "__main__":
    main()
