"""The ZELO printer's own SNMP traps, built byte by byte (BER): what devsim's printer sends on its
trap channel, shared by the modules that check the device passes alerts on."""


def tlv(tag, content):
    n = len(content)
    head = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + head + content


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = [40 * arcs[0] + arcs[1]]
    for v in arcs[2:]:
        groups = [v & 0x7F]
        v >>= 7
        while v:
            groups.append(0x80 | (v & 0x7F))
            v >>= 7
        out += reversed(groups)
    return bytes(out)


def varbind(name, value):
    return tlv(0x30, tlv(0x06, oid(name)) + value)


def trap(specific, varbinds):
    body = (tlv(0x06, oid("1.3.6.1.4.1.9157.4")) + b"\x05\x00" + bytes([2, 1, 6, 2, 1, specific]) +
            b"\x05\x00" + tlv(0x30, varbinds))
    return tlv(0xA4, body)


def alert_row_trap(code, present, text, held=True):
    """The alert trap of alert `code`'s row: present or not, its text; a row not held (code -1)
    names no alert, as before the printer first sent it."""
    cell = "1.3.6.1.4.1.9157.4.1.1.1.{}." + str(code)
    return trap(3, varbind(cell.format(1), bytes([2, 1, code if held else 0xFF])) +
                varbind(cell.format(2), bytes([2, 1, int(present)])) +
                varbind(cell.format(4), tlv(0x04, text.encode())))


def alert_trap(code, text):
    return alert_row_trap(code, True, text)
