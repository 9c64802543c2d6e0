"""Uploads that change the device over FTP: a parameter file changes settings and the device
restarts after the session; a file of comments only changes nothing and nothing restarts; a
firmware image that is no image is refused with the server's reply."""
import json
import subprocess

from harness import DEVICE_ADDR, wait_for
from raw_print import start

PASSWORD = "s3cret"

# Runs in the peer namespace: logs in, stores each (name, text) pair of the JSON argument with
# ftplib and prints the final replies (and QUIT's) as JSON.
UPLOAD = r"""
import ftplib, io, json, sys
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=30)
ftp.login("admin", sys.argv[2])
def store(name, text):
    try:
        return ftp.storbinary("STOR " + name, io.BytesIO(text.encode("latin-1")))
    except ftplib.Error as refused:  # a 4xx or 5xx final reply
        return str(refused)
replies = [store(name, text) for name, text in json.loads(sys.argv[3])]
replies.append(ftp.quit())
print(json.dumps(replies))
"""


def upload(rig, files):
    result = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                             UPLOAD, DEVICE_ADDR, PASSWORD, json.dumps(files)],
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return json.loads(result.stdout)


def test_parameter_file_changes_settings_and_restarts_after_quit(make_rig):
    rig = make_rig()
    daemon = start(rig, {"passwd": PASSWORD})
    warm_mark = rig.path("/var/warmstart")
    got = upload(rig, [("parameters", "# only comments\n\n   # and blanks\n"),
                       ("binfile", "this is no firmware image\n" * 100)])
    assert got == ["226 Parameter file written, please quit.", "550 Invalid download file.",
                   "221 Goodbye."]

    got = upload(rig, [("parameters", "# site settings\r\nsys_location = Lab 7\r\n"
                                      "  ip_addr =192.000.002.001  \r\nno_such_name = 1\r\n")])
    assert got == ["226 Parameter file written, please quit.", "221 Goodbye."]
    # Nothing restarted after the first session; the second one's restart runs to its end
    # (the restart marks the next start as warm).
    wait_for(warm_mark.exists, 20, "the restart after the session")
    assert daemon.wait_exit(20) == 1  # the restart's exit status
    image = rig.path("/etc/params.dat").read_bytes()
    assert b"sys_location\0Lab 7\0" in image
    assert b"ip_addr\x00192.000.002.001\x00" in image
    assert image.rindex(b"ip_set_by\x007\x00") > image.rindex(b"ip_addr\x00")
    assert b"no_such_name" not in image
    assert PASSWORD not in daemon.stdout() + daemon.stderr()


# Runs in the peer namespace: logs in, asks for the factory reset and quits; prints the replies.
RESET = r"""
import ftplib, json, sys
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=30)
ftp.login("admin", sys.argv[2])
print(json.dumps([ftp.sendcmd("SITE RESET"), ftp.quit()]))
"""


def test_site_reset_erases_the_settings_after_quit(make_rig):
    rig = make_rig()
    daemon = start(rig, {"passwd": PASSWORD, "sys_location": "Lab 7"})
    assert b"sys_location\0Lab 7\0" in rig.path("/etc/params.dat").read_bytes()
    result = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                             RESET, DEVICE_ADDR, PASSWORD], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert json.loads(result.stdout) == ["200 Resetting parameters, please quit.", "221 Goodbye."]
    assert daemon.wait_exit(20) == 1
    params = rig.path("/etc/params.dat")
    assert not params.exists() or b"Lab 7" not in params.read_bytes()
