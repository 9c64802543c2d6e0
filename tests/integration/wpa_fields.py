"""The network fields of wpa_supplicant 2.10 as Debian builds it, for the stand-in supplicant
(fake_supplicant.py): each field parsed, refused and written back as the real one does it
(test_fake_supplicant.py compares them side by side), and the C readers of numbers it uses."""
import re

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


def printf_encode(value):
    """Bytes as the real one prints an SSID in lists: printable ASCII as it stands, quotes and
    backslashes escaped, the rest as C escapes."""
    named = {ord('"'): '\\"', ord("\\"): "\\\\", 0x1B: "\\e", ord("\n"): "\\n",
             ord("\r"): "\\r", ord("\t"): "\\t"}
    return "".join(named.get(b) or (chr(b) if 32 <= b < 127 else f"\\x{b:02x}") for b in value)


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
    """A number. Out of [low, high] it is stored as the bound it passed and refused; a bound of
    0 is no bound (the real one skips it)."""

    def __init__(self, high=0, low=0):
        self.low, self.high = low, high

    def parse(self, value):
        """(accepted, value stored)."""
        number = c_int(value)
        if number is None:
            return False, None
        if self.low and number < self.low:
            return False, self.low
        if self.high and number > self.high:
            return False, self.high
        return True, number

    def write(self, stored):
        return str(stored)


class Flag(Ints):
    """0 or 1 (operating channel validation): the number is stored as read, then checked."""

    def parse(self, value):
        number = c_int(value)
        return number is not None and 0 <= number <= 1, c_strtol(value)


class IntList:
    """Numbers at blanks (frequencies, rates), read as atoi does up to the first 0; always
    taken, written unsigned; an empty list is unset."""

    def parse(self, value):
        numbers = []
        for token in value.split():
            number = c_atoi(token)
            if number == 0:
                break
            numbers.append(number & 0xFFFFFFFF)
        return True, " ".join(map(str, numbers)) or None

    def write(self, stored):
        return stored


def hwaddr_aton(text, octets):
    """Reads a MAC address into octets (a list of six), octet by octet as the real one does:
    a bad one stops the reading and leaves the octets read so far written. True when whole."""
    at = 0
    for i in range(6):
        pair = text[at:at + 2]
        if len(pair) < 2 or any(c not in "0123456789abcdefABCDEF" for c in pair):
            return False
        octets[i] = int(pair, 16)
        at += 2
        if i < 5:
            if text[at:at + 1] != ":":
                return False
            at += 1
    return True


class Address:
    """One MAC address; an empty value is "any" (unset). With `zero_unset` the unset address is
    the all-zero one, and a refused value leaves the octets read before the fault."""

    def __init__(self, zero_unset=False):
        self.zero_unset = zero_unset

    def parse_into(self, network, name, value):
        octets = list(network.get(name) or [0] * 6)
        whole = value == "" or hwaddr_aton(value, octets)
        if value == "" or (self.zero_unset and not any(octets)):
            network.pop(name, None)
        elif whole or self.zero_unset or name in network:
            network[name] = octets
        if self.zero_unset and whole:  # as the real one: the network's BSSID counts as set
            network.setdefault("bssid", [0] * 6)
        return whole

    def write(self, stored):
        return ":".join(f"{o:02x}" for o in stored)


class AddressList:
    """MAC addresses at blanks, an empty value empties the list. With `masks` each may carry a
    /mask and a bad entry refuses the value, keeping the list; without, the entries before a
    bad one are taken (a bad first one is refused)."""

    def __init__(self, masks=True):
        self.masks = masks

    def parse(self, value):
        entries = []
        for token in value.split():
            addr, _, mask = token.partition("/") if self.masks else (token, "", "")
            octets, mask_octets = [0] * 6, [0xFF] * 6
            whole = hwaddr_aton(addr, octets) and len(addr) == 17
            if whole and mask:
                whole = hwaddr_aton(mask, mask_octets) and len(mask) == 17
            if not whole:
                if self.masks or not entries:
                    return False, None
                break
            entries.append((octets, mask_octets))
        return True, entries or None

    def write(self, stored):
        lines = []
        for octets, mask in stored:
            text = ":".join(f"{o:02x}" for o in octets)
            if mask != [0xFF] * 6:
                text += "/" + ":".join(f"{o:02x}" for o in mask)
            lines.append(text)
        return " ".join(lines)


class HexKey:
    """A key of hexadecimal digits whose byte count is one of `sizes`; written as "*"."""

    def __init__(self, sizes):
        self.sizes = sizes

    def parse(self, value):
        if len(value) % 2 or re.fullmatch(r"[0-9a-fA-F]+", value) is None:
            return False, None
        return len(value) // 2 in self.sizes, value if len(value) // 2 in self.sizes else None

    def write(self, stored):
        return "*"


class Refused:
    """A field whose values the stand-in never takes (P2P PSK lists need a group of its own)."""

    def parse(self, value):
        return False, None

    def write(self, stored):
        return None


class Obsolete:
    """A field the real one still takes and ignores."""

    def parse(self, value):
        return True, None

    def write(self, stored):
        return None


class Strings:
    """A string value; with `c_text` it is kept as a C string, up to its first NUL byte."""

    def __init__(self, max_length=None, secret=False, c_text=False):
        self.max_length, self.secret, self.c_text = max_length, secret, c_text

    def parse(self, value):
        text = c_string(value, self.max_length)
        if text is not None and self.c_text:
            text = text.split(b"\0")[0]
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
    """EAP methods in the order given (an empty list is taken); an unknown one refuses the
    value and ends the list before it."""

    def parse(self, value):
        methods = []
        for token in value.split():
            if token not in self.names:
                return False, methods
            methods.append(token)
        return True, methods

    def write(self, stored):
        return " ".join(stored)


CIPHERS = ["CCMP-256", "GCMP-256", "CCMP", "GCMP", "TKIP", "NONE"]
EAP_METHODS = ["MD5", "OTP", "GTC", "TLS", "LEAP", "TTLS", "PEAP", "MSCHAPV2", "FAST", "PWD"]
# The network fields of wpa_supplicant 2.10 as Debian builds it, by kind; numbers by their
# bounds (low, high), 0 for none.
NUMBERS = {
    (0, 0): "ap_max_inactivity beacon_int bg_scan_period dot11MeshConfirmTimeout "
            "dot11MeshHoldingTimeout dot11MeshMaxRetries dot11MeshRetryTimeout "
            "dpp_netaccesskey_expiry dtim_period eap_workaround eapol_flags engine engine2 erp "
            "fragment_size group_rekey machine_engine machine_ocsp macsec_replay_window "
            "mem_only_psk ocsp ocsp2 priority sim_num update_identifier vht_capa vht_capa_mask "
            "vht_center_freq1 vht_center_freq2 wep_tx_keyidx wpa_ptk_rekey",
    (0, 1): "acs beacon_prot disable_ht disable_ldpc disable_sgi disable_vht enable_edmg "
            "fixed_freq ft_eap_pmksa_caching ht ht40_intolerant macsec_integ_only macsec_policy "
            "macsec_replay_protect mesh_fwding mixed_cell multi_ap_backhaul_sta no_auto_peer "
            "owe_only owe_ptk_workaround proactive_key_caching scan_ssid vht wps_disabled",
    (0, 2): "disabled dpp_pfs ieee80211w ignore_broadcast_ssid mac_addr pbss sae_pk "
            "wpa_deny_ptk0_rekey",
    (0, 3): "max_oper_chwidth", (0, 5): "mode", (0, 255): "mka_priority transition_disable",
    (0, 65535): "fils_dh_group owe_group", (0, 70200): "frequency",
    (1, 65534): "macsec_port", (9, 13): "edmg_channel", (-255, 1): "mesh_rssi_threshold",
    (-1, 1): "disable_ht40 disable_max_amsdu ht40 tx_stbc", (-1, 7): "ampdu_density",
    (-1, 3): "ampdu_factor rx_stbc " + " ".join(f"vht_{d}x_mcs_nss_{n}" for d in "rt"
                                                for n in range(1, 9)),
}
# Texts kept whole (binary), then texts kept as C strings.
BINARY_TEXTS = ("anonymous_identity dpp_csign dpp_netaccesskey dpp_pp_key identity "
                "imsi_identity machine_identity")
TEXTS = (
    "altsubject_match altsubject_match2 bgscan ca_cert ca_cert2 ca_cert_id "
    "ca_cert_id2 ca_path ca_path2 cert_id cert_id2 check_cert_subject check_cert_subject2 "
    "client_cert client_cert2 dh_file dh_file2 domain_match domain_match2 domain_suffix_match "
    "domain_suffix_match2 dpp_connector engine_id engine_id2 ht_mcs id_str key_id key_id2 "
    "machine_altsubject_match "
    "machine_ca_cert machine_ca_cert_id machine_ca_path machine_cert_id "
    "machine_check_cert_subject machine_client_cert machine_dh_file machine_domain_match "
    "machine_domain_suffix_match machine_engine_id machine_key_id "
    "machine_phase2 machine_private_key machine_subject_match openssl_ciphers pac_file pcsc "
    "phase1 phase2 private_key private_key2 sae_password_id subject_match subject_match2")
SECRETS = ("machine_password machine_pin machine_private_key_passwd password pin pin2 "
           "private_key2_passwd private_key_passwd sae_password")
# Addresses in lists: with masks (a bad entry refuses the value), or without (the entries
# before a bad one are kept).
FIELDS = {
    **{name: Ints(high, low) for (low, high), names in NUMBERS.items() for name in names.split()},
    **{name: Strings() for name in BINARY_TEXTS.split()},
    **{name: Strings(c_text=True) for name in TEXTS.split()},
    **{name: Strings(secret=True) for name in SECRETS.split()},
    "ssid": Strings(max_length=32), "roaming_consortium_selection": Strings(max_length=15),
    "ocv": Flag(),
    "wep_key0": WepKey(), "wep_key1": WepKey(), "wep_key2": WepKey(), "wep_key3": WepKey(),
    "psk": Psk(), "mka_cak": HexKey({16, 32}), "mka_ckn": HexKey(set(range(1, 33))),
    "key_mgmt": Names(["WPA-PSK", "WPA-EAP", "IEEE8021X", "NONE", "WPA-NONE", "FT-PSK",
                       "FT-EAP", "WPA-PSK-SHA256", "WPA-EAP-SHA256", "WPS", "SAE", "OWE"]),
    "proto": Names(["WPA", "RSN"], aliases={"WPA2": "RSN"}),
    "pairwise": Ciphers(CIPHERS),
    "group": Ciphers(CIPHERS[:-1], hidden=["WEP104", "WEP40", "GTK_NOT_USED"]),
    "group_mgmt": Ciphers(["AES-128-CMAC", "BIP-GMAC-128", "BIP-GMAC-256", "BIP-CMAC-256"]),
    "auth_alg": Names(["OPEN", "SHARED", "LEAP"]),
    "eap": EapMethods(EAP_METHODS),
    "bssid": Address(), "bssid_hint": Address(), "go_p2p_dev_addr": Address(zero_unset=True),
    "bssid_accept": AddressList(), "bssid_ignore": AddressList(),
    "p2p_client_list": AddressList(masks=False),
    "scan_freq": IntList(), "freq_list": IntList(), "mesh_basic_rates": IntList(),
    "psk_list": Refused(), "peerkey": Obsolete(),
}
# Older names of fields, kept in the same place.
ALIASES = {"bssid_whitelist": "bssid_accept", "bssid_blacklist": "bssid_ignore"}
NUMBER_DEFAULTS = {
    "ampdu_density": -1, "ampdu_factor": -1, "bg_scan_period": -1, "disable_max_amsdu": -1,
    "dot11MeshConfirmTimeout": 40, "dot11MeshHoldingTimeout": 40, "dot11MeshMaxRetries": 2,
    "dot11MeshRetryTimeout": 40, "eap_workaround": -1, "ht": 1, "ieee80211w": 3,
    "mac_addr": -1, "max_oper_chwidth": -1, "mesh_fwding": 1, "mesh_rssi_threshold": 1,
    "mka_priority": 255, "fragment_size": 1398, "sim_num": 1, "proactive_key_caching": -1,
    "rx_stbc": -1, "tx_stbc": -1, "vht": 1,
    **{f"vht_{d}x_mcs_nss_{n}": -1 for d in "rt" for n in range(1, 9)},
}
DEFAULTS = {**{name: 0 for name, field in FIELDS.items() if type(field) in (Ints, Flag)},
            **NUMBER_DEFAULTS, "disabled": 1, "eapol_flags": 3,
            "key_mgmt": {"WPA-PSK", "WPA-EAP"}, "proto": {"WPA", "RSN"},
            "pairwise": {"CCMP", "TKIP"}, "group": {"CCMP", "TKIP"}, "group_mgmt": set()}


def c_strtol(text):
    """strtol(text, NULL, 0) in an int: the number the text begins with."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)", text)
    return c_int(m.group(1) + m.group(2)) if m else 0


def c_atoi(text):
    m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    return int(m.group(1)) if m else 0
