#!/usr/bin/python3
"""Soak of raw TCP printing: many raw jobs of random sizes from several clients at once to three
printers (two USB printers played by devsim, a serial printer on a pseudo-terminal), with daemon
restarts (SIGINT, exit status 1, start again) and USB unplugs and replugs between batches, and now
and then during one. Every job is framed (a header with its number and size, seeded random bytes,
a trailer), so the printers' captures show each job's bytes: every job must arrive once, whole
and in its client's order, or be recorded as not completed in "/var/JobList.1". The daemon's
resident memory and open descriptors are sampled after every batch.

Run as root after a build:
  /usr/bin/python3 bench/soak_raw.py [--build build] [--jobs 10000 | --quick | --smoke]
  [--clients 6] (--smoke: a few jobs in two daemon runs, a restart between: the build's check
  that the bench still runs)
A benchmark, never a test: it reports what it sees and exits 1 when it saw a fault."""
import argparse
import inspect
import os
import random
import re
import select
import signal
import subprocess
import sys
import threading
import time
from collections import Counter, defaultdict

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import smoke  # noqa: E402

# A board with the hub map (project 304, first board revision): USB root ports 0 and 1 of bus 1
# are USB slots 0 and 1; the product's ports are USB1, USB2 and COM1.
PRODUCT = "usb304"
PORT_LETTERS = "UUS"
USB_NODES = ["bus/usb/001/002", "bus/usb/001/003"]
SERIAL = 2  # printer index of the serial printer
RAW_PORTS = [9100, 9101, 9102]  # logical printers 1 to 3 print to ports 1 to 3
NAMES = ["USB1", "USB2", "COM1"]
JOB_COMPLETED = 9
NOT_COMPLETED = (7, 8)  # canceled, aborted
SLOW_RATE = 1000000  # bytes/s of a USB printer while a disruption waits for its big job
STRIKE_AFTER = 256 * 1024  # printed bytes of the disrupted batch before the disruption


def frame_bytes(job, size, seed):
    """A job as sent: a header with its number and size, seeded random bytes, a trailer."""
    body = random.Random(seed * 1000003 + job).randbytes(size)
    return b"\n%%SOAK %d %d\n" % (job, size) + body + b"%%END %d\n" % job


# Runs in the peer namespace: one line per job on stdin ("<job> <port> <size> <seed>"), one line
# per job on stdout: "ok <job>" once the daemon closed the connection after the whole job, or
# "err <job> <stage> <reason>".
CLIENT = "import random, socket, sys, time\n" + inspect.getsource(frame_bytes) + r"""
addr = sys.argv[1]
for line in sys.stdin:
    words = line.split()
    if not words or words[0] == "quit":
        break
    job, port, size, seed = (int(w) for w in words)
    data = frame_bytes(job, size, seed)
    stage = "connect"
    try:
        deadline = time.time() + 10
        while True:
            try:
                s = socket.create_connection((addr, port), timeout=5)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        s.settimeout(120)
        stage = "send"
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        stage = "close"
        while s.recv(65536):
            pass
        s.close()
        print("ok", job, flush=True)
    except OSError as e:
        print("err", job, stage, type(e).__name__, flush=True)
"""


def serial_printer(link):
    """raw_print.PtyPrinter whose reads of the master happen under its lock, so that take()
    can also read what is still waiting in the pseudo-terminal, in order, and lose nothing
    a stopped daemon wrote."""
    from raw_print import PtyPrinter

    class SerialPrinter(PtyPrinter):
        def _run(self):
            while not self.stop:
                ready, _, _ = select.select([self.master], [], [], 0.05)
                if ready:
                    with self.lock:
                        self._read_ready()

        def _read_ready(self):
            while select.select([self.master], [], [], 0)[0]:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.data += chunk

        def take(self):
            with self.lock:
                self._read_ready()
                data = bytes(self.data)
                self.data.clear()
            return data

    return SerialPrinter(link)


def frame_length(job, size):
    return len(b"\n%%SOAK %d %d\n" % (job, size)) + size + len(b"%%END %d\n" % job)


HEADER = re.compile(rb"\n%SOAK (\d+) (\d+)\n")


class Job:
    def __init__(self, number, client, seq, printer, size, batch):
        self.number, self.client, self.seq = number, client, seq
        self.printer, self.size, self.batch = printer, size, batch
        self.result = "not sent"  # "ok", "err <stage>", "skipped"
        self.arrived = []  # bytes of each arrival at the printer (complete: frame length)
        self.position = []  # capture order of each arrival

    @property
    def length(self):
        return frame_length(self.number, self.size)

    def complete_arrivals(self):
        return sum(1 for a in self.arrived if a == self.length)


def job_sizes(rng):
    """Mostly small jobs, some of tens of kilobytes, a few up to a mebibyte."""
    r = rng.random()
    if r < 0.7:
        return rng.randint(0, 2048)
    if r < 0.95:
        return rng.randint(2048, 65536)
    return rng.randint(65536, 1 << 20)


def big_job_size(rng):
    """The job a disruption strikes in: several seconds on a slowed printer."""
    return rng.randint(3 << 20, 4 << 20)


class Capture:
    """The bytes one printer received since the last look, split into the framed jobs."""

    def __init__(self, read_new):
        self.read_new = read_new
        self.pending = b""
        self.order = 0
        self.stray = 0  # bytes that belong to no job
        self.corrupt = []  # job numbers whose bytes differ from what was sent

    def parse(self, jobs, seed):
        data = self.pending + self.read_new()
        self.pending = b""
        at = 0
        while True:
            m = HEADER.search(data, at)
            if not m:
                self.stray += len(data) - at
                return
            self.stray += m.start() - at
            number, size = int(m.group(1)), int(m.group(2))
            job = jobs.get(number)
            if job is None or job.size != size:
                self.corrupt.append(number)
                at = m.end()
                continue
            want = frame_bytes(number, size, seed)
            got = data[m.start():m.start() + len(want)]
            same = _common_prefix(want, got)
            if same == len(want):
                job.arrived.append(same)
                job.position.append(self.order)
                self.order += 1
                at = m.start() + same
                continue
            rest = data[m.start() + same:]
            if same == len(got) and not rest:
                # The capture ends inside the job: kept for the next look.
                self.pending = data[m.start():]
                return
            if not HEADER.match(rest) and not rest.startswith(b"\n%SOAK"):
                self.corrupt.append(number)
            job.arrived.append(same)
            job.position.append(self.order)
            self.order += 1
            at = m.start() + same

    def flush_pending(self, jobs):
        """A job cut off at the end of the capture stays partial."""
        m = HEADER.match(self.pending)
        if m and int(m.group(1)) in jobs:
            job = jobs[int(m.group(1))]
            job.arrived.append(len(self.pending))
            job.position.append(self.order)
            self.order += 1
        elif self.pending:
            self.stray += len(self.pending)
        self.pending = b""


def _common_prefix(a, b):
    n = min(len(a), len(b))
    if a[:n] == b[:n]:
        return n
    lo, hi = 0, n
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid - 1
    return lo


class FileTail:
    def __init__(self, path):
        self.path, self.offset = path, 0

    def __call__(self):
        if not self.path.exists():
            return b""
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        return data


class Soak:
    def __init__(self, args):
        from harness import Rig

        self.args = args
        self.rng = random.Random(args.seed)
        self.rig = Rig(PRODUCT, devsim_args=["--usb-printers", "2"])
        product = self.rig.path("/proc/product_params")
        text = re.sub(r"device_types=\w*", f"device_types={PORT_LETTERS}", product.read_text())
        product.write_text(re.sub(r"usb_ports_phy=\d+", "usb_ports_phy=2", text))
        self.serial = serial_printer(self.rig.path("/dev/ttyS1"))
        usb_out = [self.rig.root / "sim" / (n.replace("/", "_") + ".out") for n in USB_NODES]
        self.captures = [Capture(FileTail(p)) for p in usb_out] + [Capture(self.serial.take)]
        self.id_logs = [FileTail(self.rig.root / "sim" / (n.replace("/", "_") + ".log"))
                        for n in USB_NODES]
        self.id_counts = [0, 0]
        self.clients = []
        self.jobs = {}
        self.daemon = None
        self.samples = []  # (segment, batch, jobs done, rss KiB, descriptors)
        self.events = []
        self.faults = []
        self.exit_statuses = Counter()
        self.table_checks = Counter()
        self.restarts = 0
        self.unplugs = 0
        self.lengths = set()  # framed lengths of the jobs of the current daemon run

    # ---- the rig ----------------------------------------------------------------------------
    def _device_ids(self, k):
        text = self.id_logs[k]().decode(errors="replace")
        self.id_counts[k] += text.count('"GET_DEVICE_ID"')
        return self.id_counts[k]

    def wait_usb_connected(self, which, before, timeout=60):
        from harness import wait_for

        for k in which:
            wait_for(lambda: self._device_ids(k) > before[k], timeout,
                     f"{USB_NODES[k]} connected")

    def start_daemon(self, first=False):
        from raw_print import restart, start

        before = [self._device_ids(k) for k in range(2)]
        if first:
            params = {"pp3_flowcontrol": "none"}
            if self.args.rcvtmout is not None:
                params["job_rcvtmout"] = str(self.args.rcvtmout)
            self.daemon = start(self.rig, params)
        else:
            self.daemon = restart(self.rig)
        self.wait_usb_connected(range(2), before)

    def stop_daemon(self):
        """SIGINT; the exit status and the job table file."""
        self.daemon.send_signal(signal.SIGINT)
        status = self.daemon.wait_exit(60)
        self.exit_statuses[status] += 1
        if status != 1:
            self.fault(f"daemon exit status {status} after SIGINT (expected 1)")
        path = self.rig.path("/var/JobList.1")
        return path.read_bytes() if path.exists() else b""

    def replug(self, k, wait=True):
        before = [self._device_ids(i) for i in range(2)]
        self.rig.sim.command(f"{USB_NODES[k]} unplug")
        self.rig.sim.command(f"{USB_NODES[k]} replug")
        self.unplugs += 1
        if wait:
            self.wait_usb_connected([k], before)

    def sample(self, segment, batch, done):
        pid = self.daemon.pid
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
            fds = len(os.listdir(f"/proc/{pid}/fd"))
        except (OSError, AttributeError):
            return
        self.samples.append((segment, batch, done, rss, fds))

    def fault(self, text):
        self.faults.append(text)
        if self.args.verbose:
            print("FAULT:", text, flush=True)

    # ---- clients ------------------------------------------------------------------------------
    def open_clients(self):
        from harness import DEVICE_ADDR

        for _ in range(self.args.clients):
            proc = self.rig.net.peer_popen(["/usr/bin/python3", "-c", CLIENT, DEVICE_ADDR],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.clients.append(proc)

    def run_client(self, proc, jobs, stop, progress):
        for job in jobs:
            if stop.is_set():
                job.result = "skipped"
                continue
            proc.stdin.write(b"%d %d %d %d\n" % (job.number, RAW_PORTS[job.printer], job.size,
                                                 self.args.seed))
            proc.stdin.flush()
            ready, _, _ = select.select([proc.stdout], [], [], 300)
            line = proc.stdout.readline().decode().split() if ready else []
            if not line or int(line[1]) != job.number:
                job.result = "err lost-client"
                self.fault(f"client gave no answer for job {job.number}")
                stop.set()
                continue
            job.result = "ok" if line[0] == "ok" else "err " + line[2]
            progress.append(job.number)

    # ---- one batch ------------------------------------------------------------------------------
    def unique_size(self, number, sizes=job_sizes):
        """A size whose framed length no other job of this daemon run has: the job table
        records a job's bytes, which then name the job."""
        while True:
            size = sizes(self.rng)
            if frame_length(number, size) not in self.lengths:
                self.lengths.add(frame_length(number, size))
                return size

    def make_batch(self, batch, first_number, count, big_printer=None):
        """The batch's jobs by client; with big_printer, the first job is a big one for it (a
        disruption strikes while it is printing)."""
        per_client = defaultdict(list)
        for i in range(count):
            number = first_number + i
            client = i % self.args.clients
            if i == 0 and big_printer is not None:
                printer, size = big_printer, self.unique_size(number, big_job_size)
            else:
                printer, size = self.rng.randrange(3), self.unique_size(number)
            job = Job(number, client, len(per_client[client]), printer, size, batch)
            self.jobs[number] = job
            per_client[client].append(job)
        return per_client

    def run_batch(self, per_client, disruption):
        """Runs the clients. A disruption ("sigint" or "unplug", USB printer k) strikes while the
        batch's big job is printing on k, which is slowed down for it. Returns (stopping,
        threads): stopping when the daemon is to be stopped now, with the client threads still
        finishing."""
        stop = threading.Event()
        progress = []
        if disruption:
            base = file_size(self.captures[disruption[1]].read_new.path)
            self.rig.sim.command(f"{USB_NODES[disruption[1]]} rate {SLOW_RATE}")
        threads = [threading.Thread(target=self.run_client,
                                    args=(self.clients[c], jobs, stop, progress))
                   for c, jobs in per_client.items()]
        for t in threads:
            t.start()
        if disruption:
            kind, k = disruption
            path = self.captures[k].read_new.path
            while (file_size(path) - base < STRIKE_AFTER and
                   any(t.is_alive() for t in threads)):
                time.sleep(0.01)
            self.events.append((f"{kind} ({NAMES[k]} printing)", len(progress)))
            if kind == "sigint":
                stop.set()  # the clients send nothing more once the daemon stops
                return True, threads
            self.replug(k, wait=False)
        for t in threads:
            t.join()
        return False, threads
        for t in threads:
            t.join()
        return False, threads

    def wait_printed(self, batch_jobs, timeout=60):
        """Until every job its client saw through has reached its printer (or time is up)."""
        want = [0, 0, 0]
        for job in batch_jobs:
            if job.result == "ok":
                want[job.printer] += job.length
        base = [self.captures[k].read_new.offset for k in range(2)]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            usb = all(file_size(self.captures[k].read_new.path) - base[k] >= want[k]
                      for k in range(2))
            with self.serial.lock:
                serial = len(self.serial.data) >= want[SERIAL]
            if usb and serial:
                return
            time.sleep(0.02)

    # ---- checks -------------------------------------------------------------------------------
    def check_arrivals(self, batch_jobs, disrupted):
        """Every job once, whole and in its client's order; on a printer without a disruption
        (`disrupted`: the printers that had one) every job its client saw through must have
        arrived."""
        for job in batch_jobs:
            whole = job.complete_arrivals()
            if whole > 1 or len(job.arrived) > 1:
                self.fault(f"job {job.number} ({NAMES[job.printer]}) arrived "
                           f"{len(job.arrived)} times ({whole} whole)")
            if job.printer not in disrupted and job.result == "ok" and whole != 1:
                self.fault(f"job {job.number} ({NAMES[job.printer]}, {job.size} bytes) seen "
                           f"through by its client but {job.arrived or 'nothing'} arrived "
                           f"without a disruption")
        by_client = defaultdict(list)
        for job in batch_jobs:
            if job.position:
                by_client[(job.client, job.printer)].append((job.position[0], job.seq, job))
        for (client, printer), seen in by_client.items():
            seqs = [s for _, s, _ in sorted(seen)]
            if seqs != sorted(seqs):
                self.fault(f"client {client}'s jobs reached {NAMES[printer]} out of order")

    def check_table(self, image, batch_jobs, id_floor, disrupted):
        """The jobs of the last batch against the job table written at the stop. A job's framed
        length is unique in a daemon run and the table records the bytes a job took in, so a
        record of that many bytes is the job's. A job recorded as completed must have arrived
        whole; every job cut short needs a record of a job not completed. A job that arrived
        whole but is recorded as not completed loses nothing (a note on a printer that had a
        disruption, a fault on any other). Returns the highest job id in the table."""
        from raw_print import JOB_FILE_SIZE, history

        if len(image) != JOB_FILE_SIZE:
            self.fault(f"job table file of {len(image)} bytes after the stop")
            return id_floor
        try:
            listed = history(image)
        except AssertionError as e:
            self.fault(f"job table unreadable: {e}")
            return id_floor
        records = [r for r in listed if r["id"] > id_floor]
        for printer in range(3):
            mine = [r for r in records if r["printer"] == printer]
            by_length = {r["bytes"]: r for r in mine}
            jobs = [j for j in batch_jobs if j.printer == printer]
            for j in jobs:
                r = by_length.get(j.length)
                state = r["state"] if r else None
                whole = j.complete_arrivals() == 1
                if whole and state == JOB_COMPLETED:
                    self.table_checks["whole and completed"] += 1
                elif whole and state in NOT_COMPLETED and printer in disrupted:
                    self.table_checks["whole but recorded as not completed"] += 1
                elif whole:
                    self.fault(f"{NAMES[printer]}: job {j.number} ({j.length} bytes) arrived "
                               f"whole but its record is {r and r['state']}")
                elif state == JOB_COMPLETED:
                    got = f"{j.arrived[0]} bytes" if j.arrived else "nothing"
                    self.fault(f"{NAMES[printer]}: job {j.number} ({j.length} bytes, client: "
                               f"{j.result}) is recorded as completed but {got} arrived")
                elif not j.arrived and state in NOT_COMPLETED:
                    self.table_checks["not printed, recorded as not completed"] += 1
                elif not j.arrived and j.result != "ok":
                    self.table_checks["not printed, client saw the failure"] += 1
                elif not j.arrived:
                    self.fault(f"{NAMES[printer]}: job {j.number} ({j.length} bytes) seen "
                               f"through by its client, not printed, and not recorded as "
                               f"not completed")
            partial = [j for j in jobs if j.arrived and j.complete_arrivals() == 0]
            cut_short = [r for r in mine if r["state"] in NOT_COMPLETED]
            if len(cut_short) < len(partial):
                self.fault(f"{NAMES[printer]}: {len(partial)} jobs cut short but only "
                           f"{len(cut_short)} records of jobs not completed")
            else:
                self.table_checks["cut short and not completed"] += len(partial)
        return max([r["id"] for r in listed] + [id_floor])

    # ---- the run --------------------------------------------------------------------------------
    def run(self):
        args = self.args
        batches = (args.jobs + args.batch - 1) // args.batch
        print(f"soak_raw: {args.jobs} jobs in {batches} batches of up to {args.batch}, "
              f"{args.clients} clients, printers {', '.join(NAMES)}, restart every "
              f"{args.restart_every} batches", flush=True)
        self.start_daemon(first=True)
        self.open_clients()
        segment, id_floor, number, started = 0, 0, 1, time.monotonic()
        self.sample(segment, 0, 0)
        for batch in range(batches):
            count = min(args.batch, args.jobs - (number - 1))
            last_of_segment = (batch + 1) % args.restart_every == 0 or batch == batches - 1
            kind = args.disruptions
            if kind == "mixed":
                kind = ["none", "sigint", "unplug"][segment % 3]
            target = self.rng.randrange(2)
            disruption = (kind, target) if last_of_segment and kind != "none" else None
            per_client = self.make_batch(batch, number, count, target if disruption else None)
            number += count
            batch_jobs = [j for jobs in per_client.values() for j in jobs]
            stopping, threads = self.run_batch(per_client, disruption)
            image = None
            if stopping:  # SIGINT while the clients are busy
                image = self.stop_daemon()
                for t in threads:
                    t.join()
            if disruption:
                self.rig.sim.command(f"{USB_NODES[target]} rate 0")
            else:
                self.wait_printed(batch_jobs)
            for c in self.captures:
                c.parse(self.jobs, args.seed)
                if last_of_segment:
                    c.flush_pending(self.jobs)
            if disruption and disruption[0] == "sigint":
                disrupted = {0, 1, 2}
            else:
                disrupted = {target} if disruption else set()
            self.check_arrivals(batch_jobs, disrupted)
            done = number - 1
            if not stopping:
                self.sample(segment, batch + 1, done)
            if last_of_segment:
                if image is None:
                    image = self.stop_daemon()
                id_floor = self.check_table(image, batch_jobs, id_floor, disrupted)
                self.lengths.clear()
                if batch < batches - 1:
                    self.restarts += 1
                    self.start_daemon()
                    segment += 1
                    self.sample(segment, batch + 1, done)
            else:
                self.replug(batch % 2)
            if args.verbose or (batch + 1) % 10 == 0 or batch == batches - 1:
                s = self.samples[-1] if self.samples else (0, 0, 0, 0, 0)
                print(f"  batch {batch + 1}/{batches}: {done} jobs, {time.monotonic() - started:.0f} s, "
                      f"daemon RSS {s[3]} KiB, {s[4]} descriptors, {len(self.faults)} faults",
                      flush=True)
        self.report(time.monotonic() - started)

    def report(self, seconds):
        jobs = list(self.jobs.values())
        results = Counter(j.result.split()[0] if j.result != "not sent" else j.result
                          for j in jobs)
        whole = sum(1 for j in jobs if j.complete_arrivals() == 1)
        partial = sum(1 for j in jobs if j.arrived and j.complete_arrivals() == 0)
        missing = sum(1 for j in jobs if not j.arrived)
        printed = sum(j.length for j in jobs if j.complete_arrivals() == 1)
        print(f"\nsoak_raw summary ({seconds:.0f} s)")
        print(f"  jobs: {len(jobs)}; clients saw {dict(results)}")
        print(f"  at the printers: {whole} whole, {partial} cut short, {missing} not printed; "
              f"{printed / 1e6:.1f} MB of whole jobs")
        for k, c in enumerate(self.captures):
            if c.stray or c.corrupt:
                self.fault(f"{NAMES[k]}: {c.stray} stray bytes, corrupt jobs {c.corrupt[:10]}")
        print(f"  daemon restarts: {self.restarts}, exit statuses after SIGINT: "
              f"{dict(self.exit_statuses)}; USB unplugs and replugs: {self.unplugs}")
        print(f"  job table checks: {dict(self.table_checks)}")
        if self.events:
            print(f"  disruptions during batches: {len(self.events)}")
        self.report_samples()
        print(f"  faults: {len(self.faults)}")
        for text in self.faults[:40]:
            print("    " + text)
        if len(self.faults) > 40:
            print(f"    ... and {len(self.faults) - 40} more")

    def report_samples(self):
        if not self.samples:
            return
        print("  daemon resident memory and descriptors (segment: first -> last sample):")
        by_segment = defaultdict(list)
        for s in self.samples:
            by_segment[s[0]].append(s)
        for seg, rows in by_segment.items():
            first, last = rows[0], rows[-1]
            print(f"    segment {seg}: jobs {first[2]}-{last[2]}: RSS {first[3]} -> {last[3]} "
                  f"KiB (max {max(r[3] for r in rows)}), descriptors {first[4]} -> {last[4]} "
                  f"(max {max(r[4] for r in rows)})")
        long_lived = max(by_segment.values(), key=len)
        if len(long_lived) >= 3:
            mid = long_lived[len(long_lived) // 2]
            growth = long_lived[-1][3] - mid[3]
            print(f"    longest segment, second half: RSS {growth:+d} KiB, descriptors "
                  f"{long_lived[-1][4] - mid[4]:+d}")

    def close(self):
        for proc in self.clients:
            try:
                proc.stdin.write(b"quit\n")
                proc.stdin.close()
            except OSError:
                pass
        self.serial.close()
        if not self.args.keep:
            self.rig.close()
        else:
            print(f"kept the device root {self.rig.root}")


def file_size(path):
    try:
        return path.stat().st_size
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--jobs", type=int, default=10000)
    parser.add_argument("--quick", action="store_true", help="200 jobs")
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--batch", type=int, default=50, help="jobs per batch (at most 60: the "
                        "last batch before a stop must fit in the 64-record job table)")
    parser.add_argument("--restart-every", type=int, default=8, help="batches per daemon run")
    parser.add_argument("--disruptions", choices=["mixed", "sigint", "unplug", "none"],
                        default="mixed", help="what strikes during the last batch of a daemon "
                        "run (mixed: none, SIGINT and a USB unplug in turn)")
    parser.add_argument("--rcvtmout", type=int, default=1, help="job_rcvtmout in seconds: "
                        "also how long the daemon waits for printer answers after each job's "
                        "end (its default, 0, waits 2 s); -1 leaves the parameter unset")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the device root")
    parser.add_argument("--verbose", action="store_true")
    args = smoke.parse(parser, jobs=12, batch=6, restart_every=1, clients=2)
    if args.quick:
        args.jobs, args.batch, args.restart_every = 200, 25, 2
    args.batch = max(1, min(args.batch, 60))
    if args.rcvtmout < 0:
        args.rcvtmout = None
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    soak = Soak(args)
    try:
        soak.run()
    finally:
        soak.close()
    whole = sum(1 for j in soak.jobs.values() if j.complete_arrivals() == 1)
    smoke.check(args, {"jobs printed whole": whole, "daemon restarts": soak.restarts})
    return 1 if soak.faults else 0


if __name__ == "__main__":
    sys.exit(main())
