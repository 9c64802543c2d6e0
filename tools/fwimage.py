#!/usr/bin/python3
"""Builds (and optionally signs) firmware images for the print server.

An image is the 128-byte header followed by the data: "TQPR" at 0, type "RTFS" at 4, the
check sum of the data at 8 and the data length at 12, the version at 32 (major, minor, 16-bit
patch), all big-endian; fifteen compatibility words at 68, little-endian, each a project number
in the low 24 bits and a hardware version ((major * 16 + minor) % 256) in the high 8 bits.
The check sum is the reflected CRC-32 started from 0 with no final inversion (not zlib's).

A signed image carries a detached SHA-256 signature over header and data behind the data,
as `openssl dgst -sha256 -sign KEY` makes it.

The compatibility words name the boards that take the image: --compat PROJECT:HWVERSION, or
--product NAME for the board of a product template under tools/products; without either the
image is for the demo's device (product usb304: 304:0x12).

    fwimage.py -o image.bin --size 300000                  # for the demo device
    fwimage.py -o image.bin --product typeb --size 300000  # for tools/demo --product typeb
    fwimage.py -o image.bin --compat 311:0x12 --version 10.5.1 --size 200000
    fwimage.py -o image.bin --compat 311:0x12 --data rootfs.bin --sign fw_sign.pem
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HEADER_SIZE = 128
PRODUCTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "products")
DEMO_PRODUCT = "usb304"  # tools/demo's device


def crc32_plain(data):
    """CRC-32 of the reflected table, started from 0, no inversion before or after."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def hw_version(major, minor):
    return (major * 16 + minor) % 256


def header(data, compat, version=(10, 4, 0), crc="plain", length=None, magic=b"TQPR",
           image_type=b"RTFS"):
    """The 128-byte header for `data`. crc: "plain" (the device's), "zlib" (the usual CRC-32,
    which the device refuses) or a number. length: the data length to claim (default: real)."""
    if crc == "plain":
        crc = crc32_plain(data)
    elif crc == "zlib":
        crc = zlib.crc32(data)
    h = bytearray(HEADER_SIZE)
    h[0:4] = magic
    h[4:8] = image_type
    struct.pack_into(">II", h, 8, crc & 0xFFFFFFFF, len(data) if length is None else length)
    major, minor, patch = version
    struct.pack_into(">I", h, 32, (major << 24) | (minor << 16) | patch)
    for i, (project, hw) in enumerate(compat[:15]):
        struct.pack_into("<I", h, 68 + 4 * i, (hw << 24) | (project & 0xFFFFFF))
    return bytes(h)


def build(data, compat, **kw):
    return header(data, compat, **kw) + data


def sign(image, key_path):
    """The detached SHA-256 signature of `image` by the private key (openssl command line)."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(image)
        f.flush()
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path, f.name],
                              check=True, capture_output=True).stdout


def product_compat(product):
    """(project, hardware version) of a product template's board."""
    path = os.path.join(PRODUCTS, product, "proc", "product_params")
    with open(path) as f:
        values = dict(line.strip().split("=", 1) for line in f if "=" in line)
    return (int(values["hw_project"]),
            hw_version(int(values["hw_major"]), int(values["hw_minor"])))


def _compat(text):
    project, hw = text.split(":")
    return int(project, 0), int(hw, 0)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--compat", type=_compat, action="append",
                   help="PROJECT:HWVERSION, e.g. 311:0x12 (up to 15)")
    p.add_argument("--product", action="append",
                   help=f"the board of this template under tools/products (default, without "
                        f"--compat: {DEMO_PRODUCT}, the demo's device)")
    p.add_argument("--version", default="10.4.0")
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--data", help="file holding the image data")
    src.add_argument("--size", type=int, help="that many bytes of generated data")
    p.add_argument("--crc", default="plain", help='"plain", "zlib" or a number')
    p.add_argument("--length", type=lambda s: int(s, 0), help="data length to claim")
    p.add_argument("--magic", default="TQPR")
    p.add_argument("--type", default="RTFS")
    p.add_argument("--sign", metavar="KEY", help="append a signature by this private key")
    a = p.parse_args(argv)
    compat = list(a.compat or [])
    for product in a.product or ([] if compat else [DEMO_PRODUCT]):
        try:
            compat.append(product_compat(product))
        except (OSError, KeyError, ValueError):
            p.error(f"no product data for {product!r} in {PRODUCTS}")
    if a.data:
        with open(a.data, "rb") as f:
            data = f.read()
    else:
        data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(a.size))
    crc = a.crc if a.crc in ("plain", "zlib") else int(a.crc, 0)
    version = tuple(int(x) for x in a.version.split("."))
    image = build(data, compat, version=version, crc=crc, length=a.length,
                  magic=a.magic.encode(), image_type=a.type.encode())
    if a.sign:
        image += sign(image, a.sign)
    with open(a.output, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
