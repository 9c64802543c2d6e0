"""The device's link-local candidates and log lines, worked out independently of the daemon."""


def candidates(mac, count):
    """The first `count` candidates the MAC gives, in order."""
    def s32(x):
        x &= 0xFFFFFFFF
        return x - (1 << 32) if x & 0x80000000 else x

    m = [b - 256 if b >= 0x80 else b for b in bytes.fromhex(mac.replace(":", ""))]
    third = fourth = 0
    out = []
    for _ in range(count):
        a, b = third, s32(~third ^ fourth)
        for i in range(1, 6):
            b = s32(m[i] ^ s32((b + m[i]) * 2))
            a = s32(m[6 - i] ^ s32((a + m[6 - i]) * 2))
        third, fourth = b % 253 + 1, a % 253 + 1
        out.append(f"169.254.{third}.{fourth}")
    return out


def padded(address):
    return ".".join(f"{int(o):03d}" for o in address.split("."))


def set_by_zeroconf(address, store):
    return f"ip_setaddr({padded(address)}) by:assigned via ZeroConf store:{store}\n"
