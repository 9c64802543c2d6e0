"""The demo as a new user runs it (tools/demo.py, started as the README says): devsim plays
what the product needs, the commands the demo prints work as printed (a raw job, headless
Chromium, a firmware image and its upload), and with -o FILE the lines of every start are
appended to FILE, the boot state once at each start."""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devsim_client import DevSimClient, DevSimError  # noqa: E402
from harness import REPO, wait_for  # noqa: E402

sys.path.insert(0, str(REPO / "tools"))
import demo  # noqa: E402

BANNER = "#################### S T A R T ###################"
UP_LAST = "  upload: "  # the last line the demo prints once the device is up


class DemoRun:
    """tools/demo.py in a session of its own, its output collected line by line. Its waits move
    devsim's board clock on through the daemon's waits, as the harness's fast_forward does."""

    def __init__(self, args):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(REPO / "tools" / "demo.py"), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True, cwd=REPO)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sim = None
        self.entries = 0

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def text(self):
        return "\n".join(self.lines)

    def _move_clock(self):
        if self.sim is None:
            control = self.printed("Device root ", required=False)
            if not control:
                return
            self.sim = DevSimClient(control.split("devsim control: ")[1])
            self.entries = self.sim.log_end("gpio")
        try:
            reply = self.sim.command(f"log gpio {self.entries}")
            self.entries = reply["next"]
            if any(e.get("req") == "GPIO_GET_CLOCK" for e in reply["entries"]):
                self.sim.clock_advance(100)
        except (OSError, DevSimError):
            pass  # devsim ends with the demo

    def wait(self, done, what, timeout=60, move_clock=True):
        def check():
            value = done()
            if not value:
                if self.proc.poll() is not None:
                    raise AssertionError(f"demo ended ({self.proc.returncode}) before {what}:\n"
                                         f"{self.text()[-3000:]}")
                if move_clock:
                    self._move_clock()
            return value
        try:
            return wait_for(check, timeout, what, interval=0.01)
        except TimeoutError:
            raise AssertionError(f"{what} not reached; demo output:\n{self.text()[-3000:]}")

    def wait_up(self, starts=1):
        self.wait(lambda: sum(line.startswith(UP_LAST) for line in self.lines) >= starts,
                  f"device up {starts} time(s)")

    def run(self, command, env=None, move_clock=False):
        """Runs a command the demo printed, from the repository as the README's commands are;
        with move_clock the board clock moves on meanwhile (a raw job ends once the printer
        has been quiet for a while), else it runs at its own pace (a request's deadlines)."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(command, shell=True, cwd=REPO, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, env=env)
            try:
                self.wait(lambda: proc.poll() is not None, f"{command!r} ended", timeout=120,
                          move_clock=move_clock)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, proc.returncode, out.read(), err.read())

    def printed(self, prefix, required=True):
        """The rest of the last line the demo printed that starts with prefix."""
        for line in reversed(list(self.lines)):
            if line.startswith(prefix):
                return line[len(prefix):]
        assert not required, f"no line {prefix!r} in the demo's output:\n{self.text()[-3000:]}"
        return None

    def stop(self):
        """Ctrl-C as on the terminal; returns the demo's exit status."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGINT)
            try:
                self.wait(lambda: self.proc.poll() is not None, "demo ended")
            finally:
                if self.proc.poll() is None:
                    os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(30)
        self.reader.join(5)
        return self.proc.returncode


@pytest.fixture(scope="module")
def typeb_demo(tmp_path_factory):
    log = tmp_path_factory.mktemp("demo") / "daemon.log"
    run = DemoRun(["--product", "typeb", "--", "-o", str(log)])
    run.log = log
    try:
        run.wait_up()
        yield run
    finally:
        run.stop()


@pytest.mark.parametrize("args,devsim", [
    (["--product", "usb304"], ["--usb-printers", "1", "--parports", "0", "--typeb", "0"]),
    (["--product", "lpt1"], ["--usb-printers", "0", "--parports", "1", "--typeb", "0"]),
    (["--product", "typeb"], ["--usb-printers", "0", "--parports", "0", "--typeb", "3"]),
    (["--product", "vask1"], ["--usb-printers", "0", "--parports", "0", "--typeb", "0",
                              "--vask"]),
    (["--product", "multi"], ["--usb-printers", "2", "--parports", "1", "--typeb", "0"]),
    # What the command line says stays.
    (["--product", "typeb", "--typeb", "2"],
     ["--usb-printers", "0", "--parports", "0", "--typeb", "2"]),
    (["--usb-printers", "2", "--", "-U"],
     ["--usb-printers", "2", "--parports", "0", "--typeb", "0"]),
])
def test_devsim_plays_what_the_product_needs(args, devsim):
    assert demo.devsim_args(demo.parse_options(args)) == devsim


def test_unknown_product_is_refused_with_the_known_ones():
    run = DemoRun(["--product", "typeB"])
    try:
        run.wait(lambda: run.proc.poll() is not None, "the refusal", timeout=30)
    finally:
        status = run.stop()
    assert status == 2
    assert "no product template 'typeB' (one of: " in run.text() and "typeb" in run.text()


def test_typeb_demo_prints_through_its_card(typeb_demo, tmp_path):
    capture = Path(typeb_demo.printed("Printed bytes land in "))
    assert capture.name == "epsb.out"
    job = tmp_path / "job.txt"
    job.write_bytes(b"through the Type-B card\r\n")
    send = typeb_demo.printed("Print a file: ").replace("FILE", shlex.quote(str(job)))
    assert typeb_demo.run(send, move_clock=True).returncode == 0
    typeb_demo.wait(lambda: capture.exists() and job.read_bytes() in capture.read_bytes(),
                    "the job in the card's capture file")


def test_headless_browser_line_needs_no_display(typeb_demo):
    command = typeb_demo.printed("  headless: ").split("  (or ")[0]
    profile = Path(next(arg.split("=", 1)[1] for arg in shlex.split(command)
                        if arg.startswith("--user-data-dir=")))
    made = not profile.exists()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        answer = typeb_demo.run(command, env=env)
    finally:
        if made:
            shutil.rmtree(profile, ignore_errors=True)
    assert answer.returncode == 0, answer.stderr[-2000:]
    assert b"Print Server 192.0.2.1" in answer.stdout, answer.stdout[-2000:]


def test_firmware_update_and_stop_keep_every_start_in_the_log_file(typeb_demo, tmp_path):
    image = str(tmp_path / "image.bin")
    build = typeb_demo.printed("Firmware image for this device: ").replace("/tmp/image.bin", image)
    assert typeb_demo.run(build).returncode == 0
    upload = typeb_demo.printed(UP_LAST).replace("/tmp/image.bin", image)
    answer = typeb_demo.run(upload)
    assert b"Download error" not in answer.stdout, answer.stdout[-600:]
    typeb_demo.wait(lambda: "daemon exited with status 2 (a firmware update: the board starts "
                            "the new image): starting it again" in typeb_demo.lines,
                    "the restart after the firmware write")
    typeb_demo.wait_up(starts=2)
    assert typeb_demo.stop() == 0

    starts = typeb_demo.log.read_text(errors="replace").split(BANNER + "\n")
    assert len(starts) == 3, starts  # the demo's first lines, then both starts
    first, second = starts[1:]
    assert "check_sys ok Prj:303 HwV:0x20" in first
    # The boot state once a start, at its start: a firmware write leaves no warm-start marker.
    for start in (first, second):
        assert start.startswith("iscoldStart\n"), start[:300]
        assert start.count("Start\n") == 1, start
    stopped = second.split("###### SIGINT ########\n")[1]
    assert stopped.endswith("daemon exited with status 1\n")
