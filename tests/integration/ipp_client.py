"""IPP clients in the peer namespace against the device's printer lp1, shared by the IPP modules:
ipptool with a test file (written to the rig's `tmp` folder) and requests built byte by byte."""
import struct

from harness import DEVICE_ADDR

URI = f"ipp://{DEVICE_ADDR}/ipp/lp1"

HEAD = """
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name ipp-tester
"""

PRINT = "{ NAME \"print\" OPERATION Print-Job" + HEAD + """
  ATTR name job-name "ipp-test"
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  EXPECT job-uri OF-TYPE uri WITH-VALUE "/ipp.lp1.job[0-9]+$$/"
  EXPECT job-state OF-TYPE enum
  DISPLAY job-id
}
"""


def ipptool(rig, tests, uri=URI, version="1.1", document=None, extra=()):
    path = rig.tmp / "t.test"
    path.write_text(tests)
    cmd = ["ipptool", "-t", "-V", version, *extra]
    if document:
        cmd += ["-f", str(document)]
    cmd += [uri, str(path)]
    proc = rig.net.peer_run(cmd, check=False, timeout=60)
    return proc.returncode, proc.stdout + proc.stderr


def attribute(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value


def request(version, op, extra=b""):
    return (struct.pack(">HHI", version, op, 42) + b"\x01" +
            attribute(0x47, b"attributes-charset", b"utf-8") +
            attribute(0x48, b"attributes-natural-language", b"en") +
            attribute(0x45, b"printer-uri", f"ipp://{DEVICE_ADDR}/ipp/lp1".encode()) + extra)
