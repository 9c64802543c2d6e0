"""A printer's side of a PJL status session, shared by the PJL modules: the start-up request the
device sends and the printer's answers."""

UEL = b"\x1b%-12345X"
START_UP = (UEL + b"@PJL INFO CONFIG\r\n@PJL INFO STATUS\r\n@PJL INFO PAGECOUNT\r\n"
            b"@PJL INFO MINTRAYSTATUS\r\n@PJL INFO VARIABLES\r\n@PJL INFO MVARIABLES\r\n" + UEL)
READY_STATUS = "CODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n"


def reply(request, body):
    return f"@PJL {request}\r\n".encode() + body + b"\f"
