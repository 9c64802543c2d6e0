"""Raw TCP printing through the daemon: a client in the peer namespace sends a file to port
9100 and the serial printer (a pseudo-terminal played here) receives exactly those bytes;
the printer's reply goes back to the client; a line that cannot be opened is logged once. One
daemon serves the module (the missing line has a daemon of its own)."""
import os
import threading

import pytest

from harness import wait_for
from raw_print import OpenClient, send, start


@pytest.fixture(scope="module")
def serial_rig(make_module_rig):
    """The serial product with the pty printer on ttyS1, up with its address."""
    rig = make_module_rig(product="serial1", printer="pty")
    rig.daemon = start(rig)
    return rig


@pytest.fixture
def shared(serial_rig, request):
    """The module's rig, its output reported with a failing test; tests look only at what was
    printed after they began."""
    request.node.ps_rigs = [serial_rig]
    return serial_rig


def test_raw_job_reaches_the_serial_printer_byte_exact(shared):
    rig, printer, daemon = shared, shared.printer, shared.daemon
    base = len(printer.printed())
    data = os.urandom(1 << 20) + b"\x11\x13end"
    send(rig, data)
    wait_for(lambda: len(printer.printed()) >= base + len(data), 30, "the whole job printed")
    assert printer.printed()[base:] == data
    # A second job on the same port follows the first, unchanged.
    send(rig, b"second job\n")
    wait_for(lambda: len(printer.printed()) >= base + len(data) + 11, 10, "second job")
    assert printer.printed()[base + len(data):] == b"second job\n"
    assert daemon.running()


def test_printer_reply_goes_back_to_the_client(shared):
    rig, printer = shared, shared.printer
    base = len(printer.printed())
    request = b"\x1b%-12345X@PJL INFO ID\r\n"
    answer = b"@PJL INFO ID\r\n\"LASER 9\"\r\n\x0c"
    result = {}

    def client():
        result["back"] = send(rig, request, reply_len=len(answer))

    t = threading.Thread(target=client)
    t.start()
    wait_for(lambda: printer.printed()[base:] == request, 30, "request printed")
    printer.reply(answer)
    t.join(30)
    assert result.get("back") == answer


def test_a_serial_line_that_cannot_be_opened_is_logged_once(make_rig):
    rig = make_rig(product="serial1")  # no printer: nothing at /dev/ttyS1
    daemon = start(rig)
    message = "/dev/ttyS1 cannot be opened: No such file or directory; its jobs wait"
    wait_for(lambda: message in daemon.stderr(), 20, "the message about the line")
    client = OpenClient(rig)
    client.write(b"waits for the line\n")
    client.end()
    assert daemon.stderr().count("/dev/ttyS1 cannot be opened") == 1
