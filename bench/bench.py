#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Throughput, CPU and memory of cardline against the line's limit and ZMODEM.

Paced runs go program -> pace_relay -> cardemu (or sz -> pace_relay -> rz), so
each byte takes the time a real line at that rate would give it.  Unpaced runs
talk to cardemu straight over a pseudo-terminal, for CPU and system calls.
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

BLOCK = 512


def read_line(process, timeout=10.0):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise RuntimeError("no line from %s" % process.args[0])
        chunk = process.stdout.read(1)
        if not chunk:
            raise RuntimeError("%s ended early" % process.args[0])
        line += chunk
    return line.decode().strip()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Bench:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.dev = os.path.join(build, "dev")
        self.link = os.path.join(self.dev, "ttyUSB0")  # port 1 of the bench build
        os.makedirs(self.dev, exist_ok=True)
        self.card = os.path.join(work, "card")
        os.makedirs(self.card, exist_ok=True)

    def tool(self, name):
        return os.path.join(self.build, name)

    def relay(self, baud, latency_ms=0):
        """A paced line; latency_ms > 0 puts a USB adapter with that latency
        timer on the computer's side."""
        argv = [self.tool("pace_relay"), "--baud", str(baud), "--link-a", self.link]
        if latency_ms:
            argv += ["--adapter-latency", str(latency_ms)]
        process = subprocess.Popen(argv, stdout=subprocess.PIPE)
        return process, read_line(process), read_line(process)

    def emulator(self, args):
        process = subprocess.Popen([self.tool("cardemu")] + args + [self.card],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        read_line(process)
        return process

    def run(self, argv):
        """Runs argv; returns wall seconds and its resource usage."""
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv), output.decode(errors="replace")))
        return wall, usage

    def transfer(self, direction, baud, data_path, prefix=(), verify=False):
        card_path = "/bench.bin"
        options = ["--verify"] if verify else []
        if direction == "push":
            argv = [self.tool("pushcard")] + options + ["1", str(baud), data_path, card_path]
        else:
            argv = [self.tool("pullcard")] + options + ["1", str(baud), card_path,
                                                        data_path + ".back"]
        return self.run(list(prefix) + argv)

    def check(self, direction, data_path):
        got = os.path.join(self.card, "bench.bin") if direction == "push" else data_path + ".back"
        with open(got, "rb") as a, open(data_path, "rb") as b:
            if a.read() != b.read():
                raise RuntimeError("%s of %s is not byte-exact" % (direction, data_path))

    def paced(self, direction, baud, data_path, latency_ms=0, verify=False, after_clean=False):
        """Wall seconds of one transfer through a new paced line; with
        after_clean, the one after a clean run on the same line, as a device
        in use is (a new line is a new device, whose run meets the windows of
        a line with no record)."""
        relay, _, slave_b = self.relay(baud, latency_ms)
        emulator = self.emulator(["--device", slave_b, "--baud", str(baud)])
        try:
            if after_clean:
                self.transfer(direction, baud, data_path)
            wall, _ = self.transfer(direction, baud, data_path, verify=verify)
        finally:
            stop(emulator)
            stop(relay)
        self.check(direction, data_path)
        return wall

    def start_only(self):
        """Wall seconds of a program that shows its usage: its start and
        end, without a port."""
        start = time.perf_counter()
        subprocess.run([self.tool("pullcard")], stdout=subprocess.DEVNULL, check=False)
        return time.perf_counter() - start

    def zmodem(self, baud, data_path, latency_ms=0):
        """sz on the computer's side (A) sends to rz on the device's (B)."""
        relay, slave_a, slave_b = self.relay(baud, latency_ms)
        receive = os.path.join(self.work, "zmodem")
        shutil.rmtree(receive, ignore_errors=True)
        os.makedirs(receive)
        a = os.open(slave_a, os.O_RDWR | os.O_NOCTTY)
        b = os.open(slave_b, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(a)
            tty.setraw(b)
            # rz starts first and gets a moment; what it has sent by then is
            # dropped, so every run starts from the same state and the clock
            # covers sz's whole session.
            log = open(os.path.join(self.work, "zmodem.log"), "w")
            rz = subprocess.Popen(["rz", "-y"], stdin=b, stdout=b, stderr=log, cwd=receive)
            time.sleep(0.5)
            termios.tcflush(a, termios.TCIFLUSH)
            start = time.perf_counter()
            sz = subprocess.Popen(["sz", data_path], stdin=a, stdout=a, stderr=log)
            if sz.wait(3600) != 0:
                raise RuntimeError("ZMODEM transfer failed")
            # sz ends once rz has confirmed the closed file; rz may still sit
            # out its wait for sz's last "over and out", which is no transfer.
            wall = time.perf_counter() - start
            try:
                rz.wait(2)
            except subprocess.TimeoutExpired:
                stop(rz)
        finally:
            os.close(a)
            os.close(b)
            log.close()
            stop(relay)
        with open(os.path.join(receive, os.path.basename(data_path)), "rb") as got, open(data_path, "rb") as want:
            if got.read() != want.read():
                raise RuntimeError("ZMODEM copy is not byte-exact")
        return wall

    def relay_check(self, baud, seconds):
        """N bytes through the relay at rate R should take N * 10 / R seconds."""
        relay, slave_a, slave_b = self.relay(baud)
        count = int(baud / 10 * seconds)
        a = os.open(slave_a, os.O_RDWR | os.O_NOCTTY)
        b = os.open(slave_b, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(a)
            tty.setraw(b)
            payload = os.urandom(count)
            # The relay holds back a writer that runs ahead of the line, so
            # the bytes go in from a thread while this one reads them out.
            writer = threading.Thread(target=os.write, args=(a, payload))
            start = time.perf_counter()
            writer.start()
            got = 0
            while got < count:
                got += len(os.read(b, 65536))
            wall = time.perf_counter() - start
            writer.join()
        finally:
            os.close(a)
            os.close(b)
            stop(relay)
        return count, wall, count * 10 / baud

    def relay_round_trip(self, baud, count):
        """Median time of a one-byte message there and back through the relay,
        less the two byte times it spends on the line: the turnaround the
        test harness itself adds (pseudo-terminal hops and wake-ups)."""
        relay, slave_a, slave_b = self.relay(baud)
        a = os.open(slave_a, os.O_RDWR | os.O_NOCTTY)
        b = os.open(slave_b, os.O_RDWR | os.O_NOCTTY)
        times = []
        try:
            tty.setraw(a)
            tty.setraw(b)
            for _ in range(count):
                start = time.perf_counter()
                os.write(a, b"x")
                os.read(b, 1)
                os.write(b, b"y")
                os.read(a, 1)
                times.append(time.perf_counter() - start)
        finally:
            os.close(a)
            os.close(b)
            stop(relay)
        times.sort()
        return times[len(times) // 2] - 2 * 10 / baud

    def unpaced(self, direction, data_path, strace=False):
        emulator = self.emulator(["--link", self.link])
        counts = os.path.join(self.work, "strace.txt")
        prefix = ["strace", "-f", "-c", "-o", counts] if strace else []
        try:
            wall, usage = self.transfer(direction, 460800, data_path, prefix)
        finally:
            stop(emulator)
        self.check(direction, data_path)
        calls = None
        if strace:
            with open(counts) as f:
                total = [line for line in f if line.rstrip().endswith("total")]
            calls = int(total[-1].split()[3]) if total else None
        return wall, usage, calls

    def copy_cost(self, folder):
        """A pull's copy put in place (new file, syncs, rename) and the same
        bytes written over the target, in microseconds, by file size."""
        if not os.path.exists(self.tool("copy_cost")):
            return {}  # a build from before it
        out = subprocess.run([self.tool("copy_cost"), folder], check=True,
                             stdout=subprocess.PIPE).stdout.decode().split("\n")
        costs = {}
        for line in out:
            if line.strip():
                size, kept, plain = line.split()
                costs[int(size)] = (float(kept), float(plain))
        return costs

    def record_cost(self, root):
        """The port record's costs in microseconds (open, first write with its
        sync, each later write, close), with the records under root."""
        env = dict(os.environ)
        env["CARDLINE_BENCH_RECORDS"] = root
        out = subprocess.run([self.tool("record_cost")], env=env, check=True,
                             stdout=subprocess.PIPE).stdout.decode().split()
        return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}

    def peak_memory(self, direction, data_path):
        """Maximum resident set in KiB.  GNU time measures it: a child forked
        from this Python would count Python's own pages as well."""
        emulator = self.emulator(["--link", self.link])
        report = os.path.join(self.work, "rss.txt")
        try:
            self.transfer(direction, 460800, data_path, ["/usr/bin/time", "-f", "%M", "-o", report])
        finally:
            stop(emulator)
        self.check(direction, data_path)
        with open(report) as f:
            return int(f.read().split()[-1])


def line_bytes(direction, size):
    """Bytes the whole conversation puts on the line, both directions."""
    total = len("AW /bench.bin\r") + len("OK0\r")
    blocks = [BLOCK] * (size // BLOCK) + ([size % BLOCK] if size % BLOCK else [])
    if direction == "push":
        for b in blocks:
            total += len("AP %d\r" % b) + b + len("OK0\r")
    else:
        for b in blocks + [0]:
            total += len("AG 512\r") + len("OK%d\r" % b) + b
    return total


def data_file(work, size):
    path = os.path.join(work, "random-%d.bin" % size)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def machine():
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    return "%s, %d cores, %s %s" % (cpu, os.cpu_count(), platform.system(), platform.release())


WHATS = ("push", "pull", "zmodem")
NAMES = {"push": "cardline push", "pull": "cardline pull", "zmodem": "ZMODEM (lrzsz)"}
LATENCIES = (0, 1, 16)  # ms: an ideal UART, Linux with low latency, an adapter's default
TARGETS = {115200: 0.97, 460800: 0.88}  # share of ZMODEM at 1 ms


class Plan:
    """What one run measures: the full run, or a seconds-long smoke run."""

    def __init__(self, smoke):
        self.smoke = smoke
        self.rates = [460800] if smoke else [115200, 460800]
        self.sizes = [4 << 10] if smoke else [64 << 10, 1 << 20]
        self.adapter_sizes = {115200: 4 << 10, 460800: 4 << 10} if smoke else \
            {115200: 64 << 10, 460800: 128 << 10}
        self.memory_sizes = [4 << 10, 64 << 10] if smoke else [64 << 10, 64 << 20]
        self.relay_seconds = 0.3 if smoke else 3
        self.round_trips = 50 if smoke else 400
        self.fixed_rates = [115200] if smoke else [9600, 115200]
        self.fixed_repeats = 1 if smoke else 5
        self.small_rate = 115200
        self.small_sizes = [100] if smoke else [100, 512, 4 << 10]
        self.small_latencies = [0] if smoke else [0, 1]
        self.small_repeats = 1 if smoke else 5
        self.verify_rates = [460800] if smoke else [115200, 460800]
        self.verify_sizes = [4 << 10] if smoke else [4 << 10, 1 << 20]


# A run's fixed time is the line's own: the smallest files show it best.
SMALL_TARGETS = {100: 0.8, 512: 1.0, 4 << 10: 1.0}  # share of ZMODEM on the known lines


# --- measuring -----------------------------------------------------------------

def measure_fixed(bench, plan):
    """One block each way at each fixed rate, each after a clean run on the
    same line, median of a few runs."""
    path = data_file(bench.work, BLOCK)
    fixed = {}
    for baud in plan.fixed_rates:
        for what in ("push", "pull"):
            fixed[(baud, what)] = statistics.median(
                run_paced(bench, what, baud, path, after_clean=True)
                for _ in range(plan.fixed_repeats))
    return fixed


def measure_small(bench, plan):
    """Small files through the paced line at each latency, medians; and
    what putting a pull's copy in place costs, on a folder on disk."""
    small = {}
    disk = tempfile.mkdtemp(dir="/var/tmp")
    try:
        small["copy"] = bench.copy_cost(disk)
    finally:
        shutil.rmtree(disk, ignore_errors=True)
    for size in plan.small_sizes:
        path = data_file(bench.work, size)
        for latency in plan.small_latencies:
            for what in WHATS:
                small[(size, latency, what)] = statistics.median(
                    run_paced(bench, what, plan.small_rate, path, latency, after_clean=True)
                    for _ in range(plan.small_repeats))
    return small


def measure_verify(bench, plan):
    """--verify through the paced line with the adapter at 1 ms: a verified
    push and pull, and the plain push and pull they are weighed against, each
    in the same run."""
    verify = {}
    for baud in plan.verify_rates:
        for size in plan.verify_sizes:
            path = data_file(bench.work, size)
            for what in ("push", "pull"):
                verify[(baud, size, what)] = bench.paced(what, baud, path, 1)
                verify[(baud, size, what + " --verify")] = bench.paced(what, baud, path, 1, True)
    return verify


def measure(bench, plan, before=None, only=None):
    """Every figure of a run, keyed by what was measured; with before, a
    bench of an earlier build, its fixed time and small files too."""
    m = {"relay": [], "paced": {}, "round_trip": {}, "adapter": {}, "unpaced": {}, "memory": {},
         "fixed": {}}
    if only == "small":
        m["small"] = measure_small(bench, plan)
        return m
    m["verify"] = measure_verify(bench, plan)
    if only == "verify":
        return m
    m["small"] = measure_small(bench, plan)
    if before is not None:
        m["small_before"] = measure_small(before, plan)
        m["fixed_before"] = measure_fixed(before, plan)
    for baud in plan.rates:
        m["relay"].append((baud,) + bench.relay_check(baud, plan.relay_seconds))
    for baud in plan.rates:
        for size in plan.sizes:
            path = data_file(bench.work, size)
            for what in WHATS:
                m["paced"][(baud, size, what)] = run_paced(bench, what, baud, path)
        m["round_trip"][baud] = bench.relay_round_trip(baud, plan.round_trips)
    for baud in plan.rates:
        path = data_file(bench.work, plan.adapter_sizes[baud])
        for latency in LATENCIES:
            for what in WHATS:
                m["adapter"][(baud, latency, what)] = run_paced(bench, what, baud, path, latency)
    size = plan.sizes[-1]
    path = data_file(bench.work, size)
    for what in ("push", "pull"):
        wall, usage, _ = bench.unpaced(what, path)
        _, _, calls = bench.unpaced(what, path, strace=True)
        m["unpaced"][what] = (size, wall, usage.ru_utime, usage.ru_stime, calls)
    m["start_only"] = statistics.median(bench.start_only() for _ in range(plan.fixed_repeats))
    disk = tempfile.mkdtemp(dir="/var/tmp")
    try:
        m["record"] = {"a folder on disk, as ~/.cache is": bench.record_cost(disk)}
    finally:
        shutil.rmtree(disk, ignore_errors=True)
    if os.path.isdir("/dev/shm"):
        shm = tempfile.mkdtemp(dir="/dev/shm")
        try:
            m["record"]["a tmpfs"] = bench.record_cost(shm)
        finally:
            shutil.rmtree(shm, ignore_errors=True)
    m["fixed"] = measure_fixed(bench, plan)
    for size in plan.memory_sizes:
        path = data_file(bench.work, size)
        for what in ("push", "pull"):
            m["memory"][(size, what)] = bench.peak_memory(what, path)
        os.remove(path)
        for leftover in (path + ".back", os.path.join(bench.card, "bench.bin")):
            if os.path.exists(leftover):
                os.remove(leftover)
    return m


def run_paced(bench, what, baud, path, latency=0, after_clean=False):
    if what == "zmodem":
        return bench.zmodem(baud, path, latency)
    return bench.paced(what, baud, path, latency, after_clean=after_clean)


# --- results -------------------------------------------------------------------

def blocks_of(size):
    """Exchanges of a transfer that carry or end the data (pull's last is empty)."""
    return size // BLOCK + 1


def versus(t, reference, name):
    if t <= reference:
        return "%.1f%% faster than %s" % ((reference / t - 1) * 100, name)
    return "%.1f%% slower than %s" % ((t / reference - 1) * 100, name)


def markdown(m, plan, meta):
    out = ["# cardline benchmark\n",
           "- Date: %s" % meta["date"],
           "- Machine: %s" % meta["machine"],
           "- Command: `%s`\n" % meta["command"]]
    if meta.get("only") == "verify":
        return "\n".join(out + verify_section(m, plan)) + "\n"
    if meta.get("only") == "small":
        return "\n".join(out + small_section(m, plan)) + "\n"
    out += relay_section(m)
    out += paced_section(m, plan)
    out += turnaround_section(m, plan)
    out += adapter_section(m, plan)
    out += fixed_section(m, plan)
    out += small_section(m, plan)
    out += unpaced_section(m)
    out += record_section(m)
    out += memory_section(m, plan)
    out += verify_section(m, plan)
    return "\n".join(out) + "\n"


def size_name(size):
    return "%d MiB" % (size >> 20) if size >= 1 << 20 else "%d KiB" % (size >> 10)


def verify_section(m, plan):
    out = ["\n## --verify\n",
           "Through the paced relay with the adapter model at 1 ms: the wall time of a verified "
           "push over a plain push plus a plain pull of the same file, and of a verified pull over "
           "two plain pulls, each measured in this run (the goal: within 2% of the sum, since the "
           "verify pass is a pull).\n",
           "| rate | size | push, pull (s) | push --verify (s) | ratio | pull --verify (s) | ratio |",
           "|---|---|---|---|---|---|---|"]
    for baud in plan.verify_rates:
        for size in plan.verify_sizes:
            push = m["verify"][(baud, size, "push")]
            pull = m["verify"][(baud, size, "pull")]
            vpush = m["verify"][(baud, size, "push --verify")]
            vpull = m["verify"][(baud, size, "pull --verify")]
            out.append("| %d | %s | %.3f, %.3f | %.3f | %.3f | %.3f | %.3f |" % (
                baud, size_name(size), push, pull, vpush, vpush / (push + pull), vpull,
                vpull / (2 * pull)))
    return out


def relay_section(m):
    out = ["## The pacing relay\n",
           "| rate | bytes | measured s | expected s | error |",
           "|---:|---:|---:|---:|---:|"]
    for baud, count, wall, expected in m["relay"]:
        out.append("| %d | %d | %.3f | %.3f | %+.2f%% |" % (baud, count, wall, expected,
                                                         (wall / expected - 1) * 100))
    return out


def paced_section(m, plan):
    out = ["\n## Paced line: payload rate\n",
           "(a) is the rate over the line's raw limit, file bytes times 10 bits over the rate; "
           "(b) is the rate over the protocol's own ceiling, all request and answer bytes "
           "times 10 bits over the rate.  The last column is what each 512-byte block "
           "costs beyond its bytes' line time.\n",
           "| rate | size | what | seconds | payload B/s | (a) of raw limit | (b) of protocol ceiling | per block beyond line time |",
           "|---:|---:|---|---:|---:|---:|---:|---:|"]
    for baud in plan.rates:
        for size in plan.sizes:
            for what in WHATS:
                wall = m["paced"][(baud, size, what)]
                ceiling, extra = "", ""
                if what != "zmodem":
                    proto = line_bytes(what, size) * 10 / baud
                    ceiling = "%.1f%%" % (proto / wall * 100)
                    extra = "%.0f µs" % ((wall - proto) / blocks_of(size) * 1e6)
                out.append("| %d | %d | %s | %.2f | %.0f | %.1f%% | %s | %s |"
                           % (baud, size, NAMES[what], wall, size / wall,
                              size * 10 / baud / wall * 100, ceiling, extra))
    return out


def turnaround_section(m, plan):
    size = plan.sizes[-1]
    out = ["\n## Where the time per block goes\n",
           "The protocol is strictly alternating, so each block waits for two turnarounds "
           "(request to answer, answer to next request): one round trip.  The relay's own "
           "round trip, measured with one-byte messages, is what the test line adds to it; "
           "the rest is cardline and cardemu.\n",
           "| rate | relay round trip beyond line time | cardline push per block beyond line time | cardline pull per block beyond line time |",
           "|---:|---:|---:|---:|"]
    for baud in plan.rates:
        extra = [(m["paced"][(baud, size, w)] - line_bytes(w, size) * 10 / baud) / blocks_of(size)
                 for w in ("push", "pull")]
        out.append("| %d | %.0f µs | %.0f µs | %.0f µs |"
                   % (baud, m["round_trip"][baud] * 1e6, extra[0] * 1e6, extra[1] * 1e6))
    out.append("\n## Summary\n")
    for baud in plan.rates:
        z = m["paced"][(baud, size, "zmodem")]
        parts = []
        for w in ("push", "pull"):
            t = m["paced"][(baud, size, w)]
            parts.append("%s at %.1f%% of the protocol ceiling, %s"
                         % (w, line_bytes(w, size) * 10 / baud / t * 100, versus(t, z, "ZMODEM")))
        out.append("- %d baud, %d bytes: %s." % (baud, size, "; ".join(parts)))
    out.append("\nThe gap to the ceiling is the per-block turnaround above: one round trip per "
               "512 bytes, which the alternating protocol cannot overlap.  ZMODEM has no "
               "turnarounds but escapes control bytes (about 3% more bytes on random data).")
    return out


def adapter_section(m, plan):
    out = ["\n## USB serial adapters: the latency timer\n",
           "The relay holds the device's bytes the way a USB adapter does: until a packet's "
           "62 data bytes have gathered, or until its latency timer L has run since the first "
           "of them arrived.  Each figure is cardline's payload rate over ZMODEM's through the "
           "same relay in the same run (%s).  L = 0 is an ideal UART; the 1 ms row is what "
           "the Linux programs get, since they ask the driver for low latency (ftdi_sio then "
           "runs the timer at 1 ms); the 16 ms row is an adapter at its default, which is "
           "what the Windows programs get until the user sets the port's Latency Timer to "
           "1 ms in Device Manager.\n" % ", ".join(
               "%d KiB at %d" % (plan.adapter_sizes[b] >> 10, b) for b in plan.rates),
           "| line | " + " | ".join("L = %d ms" % latency for latency in LATENCIES) + " |",
           "|---|" + "---:|" * len(LATENCIES)]
    for baud in plan.rates:
        cells = []
        for latency in LATENCIES:
            z = m["adapter"][(baud, latency, "zmodem")]
            cells.append("%.2f / %.2f" % (z / m["adapter"][(baud, latency, "push")],
                                          z / m["adapter"][(baud, latency, "pull")]))
        out.append("| %d, push / pull | %s |" % (baud, " | ".join(cells)))
    out.append("\n| rate | L | what | seconds | payload B/s | per block beyond L = 0 |")
    out.append("|---:|---:|---|---:|---:|---:|")
    for baud in plan.rates:
        size = plan.adapter_sizes[baud]
        for latency in LATENCIES:
            for what in WHATS:
                wall = m["adapter"][(baud, latency, what)]
                extra = (wall - m["adapter"][(baud, 0, what)]) / blocks_of(size)
                out.append("| %d | %d ms | %s | %.2f | %.0f | %s |"
                           % (baud, latency, NAMES[what], wall, size / wall,
                              "%.2f ms" % (extra * 1e3) if what != "zmodem" else ""))
    out.append("\nAt 1 ms, against the targets:")
    for baud in plan.rates:
        z = m["adapter"][(baud, 1, "zmodem")]
        shares = {w: z / m["adapter"][(baud, 1, w)] for w in ("push", "pull")}
        met = all(share >= TARGETS[baud] for share in shares.values())
        out.append("- %d: push %.2f, pull %.2f of ZMODEM; the target is %.2f: %s."
                   % (baud, shares["push"], shares["pull"], TARGETS[baud], "met" if met else "not met"))
    base = plan.rates[-1]
    size = plan.adapter_sizes[base]
    cost = {w: (m["adapter"][(base, 1, w)] - m["adapter"][(base, 0, w)]) / blocks_of(size) * 1e3
            for w in ("push", "pull")}
    out.append("\nWhat the rest is made of: one exchange at a time means every answer's tail, "
               "shorter than a packet, waits out the timer before the next request can go; at "
               "%d baud that is %.2f ms a block for push and %.2f ms for pull at L = 1 ms, "
               "against %.1f ms of line time for a 512-byte block.  ZMODEM streams and pays "
               "the timer only on its few acknowledgements."
               % (base, cost["push"], cost["pull"], (BLOCK + 12) * 10 / base * 1e3))
    return out


def fixed_section(m, plan):
    """What a run costs whatever its size: before its first request the
    program waits for a quiet line, after its last answer it checks that
    none follows."""
    before = m.get("fixed_before")
    out = ["\n## Fixed time per run: the quiet wait and the end check\n",
           "A one-block (512-byte) transfer through the paced line, median of %d runs.  "
           "Beyond the line time of its bytes and the program's start and end (%.1f ms, "
           "measured with a run that only shows its usage), what remains is the wait for a "
           "quiet line before the first request and the check that no answer follows the "
           "last, plus the two or three turnarounds of the exchange.  The programs know the "
           "relay's line for a pseudo-terminal, which has no latency timer: the quiet wait is "
           "4 byte times or 10 ms, the end check twice the longest turnaround and 4 byte "
           "times or 10 ms.  %s\n"
           % (plan.fixed_repeats, m["start_only"] * 1e3,
              "Before: the same, measured in the same run with the programs of the commit "
              "before." if before else ""),
           "| rate | what | wall ms | line time ms | start and end ms | quiet wait, end check and turnarounds ms |%s" % (" before ms |" if before else ""),
           "|---:|---|---:|---:|---:|---:|%s" % ("---:|" if before else "")]
    for baud in plan.fixed_rates:
        for what in ("push", "pull"):
            wall = m["fixed"][(baud, what)]
            line = line_bytes(what, BLOCK) * 10 / baud
            row = ("| %d | %s | %.1f | %.1f | %.1f | %.1f |"
                   % (baud, NAMES[what], wall * 1e3, line * 1e3, m["start_only"] * 1e3,
                      (wall - line - m["start_only"]) * 1e3))
            if before:
                row += " %.1f |" % ((before[(baud, what)] - line - m["start_only"]) * 1e3)
            out.append(row)
    return out


def small_section(m, plan):
    """Small files, where a run's fixed time weighs most, against ZMODEM
    over the same line."""
    before = m.get("small_before")
    out = ["\n## Small files\n",
           "At %d baud through the paced line, with an ideal UART (L = 0) and through the model "
           "of a USB adapter at 1 ms, each run after a clean one on the same line (as on a "
           "device in use), medians of %d runs each, ZMODEM (lrzsz) over the same line "
           "alike.  The share is ZMODEM's time over cardline's: 1.0 and above is as fast or "
           "faster.%s\n"
           % (plan.small_rate, plan.small_repeats,
              "  Before: the programs of the commit before, in the same run." if before else ""),
           "| file | L | cardline push ms | cardline pull ms | ZMODEM ms | push / ZMODEM | pull / ZMODEM |%s"
           % (" before: push / ZMODEM | before: pull / ZMODEM |" if before else ""),
           "|---:|---:|---:|---:|---:|---:|---:|%s" % ("---:|---:|" if before else "")]
    for size in plan.small_sizes:
        for latency in plan.small_latencies:
            push, pull, z = (m["small"][(size, latency, w)] for w in WHATS)
            row = ("| %d B | %d ms | %.1f | %.1f | %.1f | %.2f | %.2f |"
                   % (size, latency, push * 1e3, pull * 1e3, z * 1e3, z / push, z / pull))
            if before:
                bz = before[(size, latency, "zmodem")]
                row += " %.2f | %.2f |" % (bz / before[(size, latency, "push")],
                                           bz / before[(size, latency, "pull")])
            out.append(row)
    out.append("\nAgainst the targets on the known lines (100 B at least %.1f of ZMODEM, 512 B "
               "and 4 KiB at least %.1f):" % (SMALL_TARGETS[100], SMALL_TARGETS[512]))
    for size in plan.small_sizes:
        for latency in plan.small_latencies:
            push, pull, z = (m["small"][(size, latency, w)] for w in WHATS)
            target = SMALL_TARGETS[size]
            met = z / push >= target and z / pull >= target
            out.append("- %d B, L = %d ms: push %.2f, pull %.2f; %s."
                       % (size, latency, z / push, z / pull, "met" if met else "not met"))
    copy = m["small"]["copy"]
    out.append("\nWhat putting a pull's copy in place costs, on a folder on disk: a new file "
               "beside the target, written, synced (`fsync`), renamed over it and its folder "
               "synced, against the same bytes written over the target with no sync; timed in "
               "process, means of 50, and the difference as a share of the pull above (L = 0):\n")
    out.append("| file | copy put in place µs | written over µs | the syncs and rename µs | "
               "share of the pull |")
    out.append("|---:|---:|---:|---:|---:|")
    for size in plan.small_sizes:
        if size not in copy:
            continue
        kept, plain = copy[size]
        pull = m["small"][(size, 0, "pull")]
        out.append("| %d B | %.0f | %.0f | %.0f | %.1f%% |"
                   % (size, kept, plain, kept - plain, (kept - plain) / (pull * 1e6) * 100))
    return out


def unpaced_section(m):
    out = ["\n## Unpaced pseudo-terminal: CPU and system calls\n",
           "With no line time at all, a block's wall time is the pure cost of the software "
           "path (program, pseudo-terminal, emulator, back): the floor of the per-block "
           "turnaround in the paced runs.\n",
           "| what | size | user s/MiB | system s/MiB | wall µs per block | system calls | calls per payload byte |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    for what, (size, wall, user, system, calls) in m["unpaced"].items():
        mib = size / (1 << 20)
        out.append("| cardline %s | %d | %.3f | %.3f | %.0f | %s | %.2f |"
                   % (what, size, user / mib, system / mib, wall / blocks_of(size) * 1e6,
                      calls, (calls or 0) / size))
    return out


def record_section(m):
    """What the record of the last run on the port costs: one write in place
    per request, a sync on the first of a run."""
    line_ms = (BLOCK + 12) * 10 / 115200 * 1e3
    pull = m["unpaced"].get("pull")
    unpaced_us = pull[1] / blocks_of(pull[0]) * 1e6 if pull else None
    out = ["\n## The port record\n",
           "Each run opens its port's record once, writes it in place once per request "
           "(owed, and when the request left the line), syncs the first of those writes to "
           "disk, and writes its end once.  Timed in process over 20 runs of 2049 requests "
           "(a 1 MiB pull) each.\n",
           "| folder | open µs | first write and sync µs | each later write µs | end and close µs | "
           "a write per 512-byte block at 115200 baud | per unpaced block |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    for where, cost in m["record"].items():
        share = cost["write_us"] / (line_ms * 1e3) * 100
        unpaced = ("%.2f%%" % (cost["write_us"] / unpaced_us * 100)) if unpaced_us else "-"
        out.append("| %s | %.1f | %.1f | %.2f | %.1f | %.4f%% | %s |"
                   % (where, cost["open_us"], cost["first_write_us"], cost["write_us"],
                      cost["close_us"], share, unpaced))
    return out


def memory_section(m, plan):
    out = ["\n## Peak memory (maximum resident set)\n",
           "| what | size | max RSS KiB |",
           "|---|---:|---:|"]
    for size in plan.memory_sizes:
        for what in ("push", "pull"):
            out.append("| cardline %s | %d | %d |" % (what, size, m["memory"][(size, what)]))
    return out


# --- rendering -----------------------------------------------------------------

def draw(m, plan, path):
    """For each rate and adapter latency: the payload rate of cardline push,
    cardline pull and ZMODEM, against the line's limit."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(plan.rates), figsize=(5 * len(plan.rates), 4.2), dpi=100,
                             squeeze=False)
    width = 0.27
    labels = {0: "0 ms\n(ideal UART)", 1: "1 ms\n(Linux, low latency)", 16: "16 ms\n(adapter default)"}
    for ax, baud in zip(axes[0], plan.rates):
        positions = range(len(LATENCIES))
        for i, what in enumerate(WHATS):
            rates = [plan.adapter_sizes[baud] / m["adapter"][(baud, latency, what)] / 1000
                     for latency in LATENCIES]
            ax.bar([p + (i - 1) * width for p in positions], rates, width, label=NAMES[what])
        ax.axhline(baud / 10 / 1000, color="k", linestyle="--", linewidth=1, label="line limit")
        ax.set_xticks(list(positions))
        ax.set_xticklabels([labels[latency] for latency in LATENCIES])
        ax.set_title("%d baud" % baud)
        ax.set_xlabel("adapter latency timer")
        ax.set_ylabel("payload rate (kB/s)")
        ax.set_ylim(0, baud / 10 / 1000 * 1.15)
        ax.grid(True, axis="y", alpha=0.3)
    handles, names = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, names, loc="lower center", ncol=4, fontsize="small", frameon=False)
    fig.suptitle("Payload rate by the adapter's latency timer")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True, help="Markdown results")
    parser.add_argument("--chart", help="PNG chart")
    parser.add_argument("--smoke", action="store_true", help="seconds-long run that checks the bench works")
    parser.add_argument("--before", help="build folder of an earlier commit, measured alongside")
    parser.add_argument("--only", choices=["verify", "small"], help="measure this part alone")
    args = parser.parse_args()

    plan = Plan(args.smoke)
    work = tempfile.mkdtemp(prefix="cardline-bench-")
    meta = {"date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine(),
            "command": " ".join(["bash bench/run.sh"] + (["--smoke"] if args.smoke else []) +
                                (["--only", args.only] if args.only else [])),
            "only": args.only}
    try:
        before = None
        if args.before:
            before_work = os.path.join(work, "before")
            os.makedirs(before_work)
            before = Bench(os.path.abspath(args.before), before_work)
        m = measure(Bench(os.path.abspath(args.build), work), plan, before, args.only)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = markdown(m, plan, meta)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    if args.chart and not args.only:
        draw(m, plan, args.chart)


if __name__ == "__main__":
    sys.exit(main())
