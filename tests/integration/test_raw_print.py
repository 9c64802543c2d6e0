"""Raw TCP printing through the daemon: a client in the peer namespace sends a file to port
9100 and the serial printer (a pseudo-terminal played here) receives exactly those bytes;
the printer's reply goes back to the client."""
import os
import threading

from harness import wait_for
from raw_print import PtyPrinter, send, start


def test_raw_job_reaches_the_serial_printer_byte_exact(make_rig):
    rig = make_rig(product="serial1")
    printer = PtyPrinter(rig.path("/dev/ttyS1"))
    try:
        daemon = start(rig)
        data = os.urandom(1 << 20) + b"\x11\x13end"
        send(rig, data)
        wait_for(lambda: len(printer.printed()) >= len(data), 30, "the whole job printed")
        assert printer.printed() == data
        # A second job on the same port follows the first, unchanged.
        send(rig, b"second job\n")
        wait_for(lambda: len(printer.printed()) >= len(data) + 11, 10, "second job")
        assert printer.printed()[len(data):] == b"second job\n"
        assert daemon.running()
    finally:
        printer.close()


def test_printer_reply_goes_back_to_the_client(make_rig):
    rig = make_rig(product="serial1")
    printer = PtyPrinter(rig.path("/dev/ttyS1"))
    try:
        start(rig)
        request = b"\x1b%-12345X@PJL INFO ID\r\n"
        answer = b"@PJL INFO ID\r\n\"LASER 9\"\r\n\x0c"
        result = {}

        def client():
            result["back"] = send(rig, request, reply_len=len(answer))

        t = threading.Thread(target=client)
        t.start()
        wait_for(lambda: printer.printed() == request, 30, "request printed")
        printer.reply(answer)
        t.join(30)
        assert result.get("back") == answer
    finally:
        printer.close()
