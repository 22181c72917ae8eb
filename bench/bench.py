#!/usr/bin/python3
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

    def relay(self, baud):
        process = subprocess.Popen([self.tool("pace_relay"), "--baud", str(baud), "--link-a", self.link],
                                   stdout=subprocess.PIPE)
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

    def transfer(self, direction, baud, data_path, prefix=()):
        card_path = "/bench.bin"
        if direction == "push":
            argv = [self.tool("pushcard"), "1", str(baud), data_path, card_path]
        else:
            argv = [self.tool("pullcard"), "1", str(baud), card_path, data_path + ".back"]
        return self.run(list(prefix) + argv)

    def check(self, direction, data_path):
        got = os.path.join(self.card, "bench.bin") if direction == "push" else data_path + ".back"
        with open(got, "rb") as a, open(data_path, "rb") as b:
            if a.read() != b.read():
                raise RuntimeError("%s of %s is not byte-exact" % (direction, data_path))

    def paced(self, direction, baud, data_path):
        relay, _, slave_b = self.relay(baud)
        emulator = self.emulator(["--device", slave_b, "--baud", str(baud)])
        try:
            wall, _ = self.transfer(direction, baud, data_path)
        finally:
            stop(emulator)
            stop(relay)
        self.check(direction, data_path)
        return wall

    def zmodem(self, baud, data_path):
        relay, slave_a, slave_b = self.relay(baud)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True, help="Markdown results")
    parser.add_argument("--chart", help="PNG chart")
    parser.add_argument("--smoke", action="store_true", help="seconds-long run that checks the bench works")
    args = parser.parse_args()

    rates = [115200, 460800] if not args.smoke else [460800]
    sizes = [64 << 10, 1 << 20] if not args.smoke else [4 << 10]
    memory_sizes = [64 << 10, 64 << 20] if not args.smoke else [4 << 10, 64 << 10]
    work = tempfile.mkdtemp(prefix="cardline-bench-")
    bench = Bench(os.path.abspath(args.build), work)
    out = []
    try:
        out.append("# cardline benchmark\n")
        out.append("- Date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
        out.append("- Machine: %s" % machine())
        out.append("- Command: `%s`\n" % " ".join(["bash bench/run.sh"] + (["--smoke"] if args.smoke else [])))

        out.append("## The pacing relay\n")
        out.append("| rate | bytes | measured s | expected s | error |")
        out.append("|---:|---:|---:|---:|---:|")
        for baud in rates:
            count, wall, expected = bench.relay_check(baud, 0.3 if args.smoke else 3)
            out.append("| %d | %d | %.3f | %.3f | %+.2f%% |" % (baud, count, wall, expected, (wall / expected - 1) * 100))

        out.append("\n## Paced line: payload rate\n")
        out.append("(a) is the rate over the line's raw limit, file bytes times 10 bits over the rate; "
                   "(b) is the rate over the protocol's own ceiling, all request and answer bytes "
                   "times 10 bits over the rate.  The last column is what each 512-byte block "
                   "costs beyond its bytes' line time.\n")
        out.append("| rate | size | what | seconds | payload B/s | (a) of raw limit | (b) of protocol ceiling | per block beyond line time |")
        out.append("|---:|---:|---|---:|---:|---:|---:|---:|")
        chart = {}
        results = {}
        for baud in rates:
            for size in sizes:
                path = data_file(work, size)
                raw = size * 10 / baud
                for what in ("push", "pull", "zmodem"):
                    wall = bench.zmodem(baud, path) if what == "zmodem" else bench.paced(what, baud, path)
                    rate = size / wall
                    if what == "zmodem":
                        ceiling, extra = "", ""
                    else:
                        proto = line_bytes(what, size) * 10 / baud
                        blocks = size // BLOCK + 1
                        ceiling = "%.1f%%" % (proto / wall * 100)
                        extra = "%.0f µs" % ((wall - proto) / blocks * 1e6)
                    out.append("| %d | %d | %s | %.2f | %.0f | %.1f%% | %s | %s |"
                               % (baud, size, "cardline " + what if what != "zmodem" else "ZMODEM (lrzsz)",
                                  wall, rate, raw / wall * 100, ceiling, extra))
                    results[(baud, size, what)] = wall
                    if size == sizes[-1]:
                        chart.setdefault(what, []).append((baud, rate))
                chart.setdefault("raw", []).append((baud, baud / 10))
                chart.setdefault("ceiling", []).append((baud, size / (line_bytes("pull", size) * 10 / baud)))

        out.append("\n## Where the time per block goes\n")
        out.append("The protocol is strictly alternating, so each block waits for two turnarounds "
                   "(request to answer, answer to next request): one round trip.  The relay's own "
                   "round trip, measured with one-byte messages, is what the test line adds to it; "
                   "the rest is cardline and cardemu.\n")
        out.append("| rate | relay round trip beyond line time | cardline push per block beyond line time | cardline pull per block beyond line time |")
        out.append("|---:|---:|---:|---:|")
        size = sizes[-1]
        blocks = size // BLOCK + 1
        for baud in rates:
            harness = bench.relay_round_trip(baud, 50 if args.smoke else 400)
            extra = [(results[(baud, size, w)] - line_bytes(w, size) * 10 / baud) / blocks for w in ("push", "pull")]
            out.append("| %d | %.0f µs | %.0f µs | %.0f µs |" % (baud, harness * 1e6, extra[0] * 1e6, extra[1] * 1e6))

        out.append("\n## Summary\n")
        for baud in rates:
            z = results[(baud, size, "zmodem")]
            parts = []
            for w in ("push", "pull"):
                t = results[(baud, size, w)]
                versus = ("%.1f%% faster than ZMODEM" % ((z / t - 1) * 100) if t <= z
                          else "%.1f%% slower than ZMODEM" % ((t / z - 1) * 100))
                parts.append("%s at %.1f%% of the protocol ceiling, %s"
                             % (w, line_bytes(w, size) * 10 / baud / t * 100, versus))
            out.append("- %d baud, %d bytes: %s." % (baud, size, "; ".join(parts)))
        out.append("\nThe gap to the ceiling is the per-block turnaround above: one round trip per "
                   "512 bytes, which the alternating protocol cannot overlap.  Part of it is the "
                   "test line's own round trip (relay wake-ups and pseudo-terminal hops); the rest "
                   "is the software path, whose floor the unpaced runs below show: pushing costs "
                   "little per block, pulling costs one read system call per answer byte, which "
                   "on a paced line hides under the bytes' own line time.  ZMODEM has no "
                   "turnarounds but escapes control bytes, about 3% more bytes on random data; "
                   "so it gains on cardline as the rate rises and the fixed turnaround grows "
                   "against the shrinking line time of a block.")

        out.append("\n## Unpaced pseudo-terminal: CPU and system calls\n")
        out.append("With no line time at all, a block's wall time is the pure cost of the software "
                   "path (program, pseudo-terminal, emulator, back): the floor of the per-block "
                   "turnaround in the paced runs.\n")
        out.append("| what | size | user s/MiB | system s/MiB | wall µs per block | system calls | calls per payload byte |")
        out.append("|---|---:|---:|---:|---:|---:|---:|")
        size = sizes[-1]
        path = data_file(work, size)
        for what in ("push", "pull"):
            wall, usage, _ = bench.unpaced(what, path)
            _, _, calls = bench.unpaced(what, path, strace=True)
            mib = size / (1 << 20)
            out.append("| cardline %s | %d | %.3f | %.3f | %.0f | %s | %.2f |"
                       % (what, size, usage.ru_utime / mib, usage.ru_stime / mib,
                          wall / (size // BLOCK + 1) * 1e6, calls, (calls or 0) / size))

        out.append("\n## Peak memory (maximum resident set)\n")
        out.append("| what | size | max RSS KiB |")
        out.append("|---|---:|---:|")
        for size in memory_sizes:
            path = data_file(work, size)
            for what in ("push", "pull"):
                out.append("| cardline %s | %d | %d |" % (what, size, bench.peak_memory(what, path)))
            os.remove(path)
            for leftover in (path + ".back", os.path.join(bench.card, "bench.bin")):
                if os.path.exists(leftover):
                    os.remove(leftover)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    with open(args.out, "w") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out))
    if args.chart:
        draw(chart, args.chart)


def draw(chart, path):
    """Payload rate against line rate, and the same as a share of the raw
    limit, where the few per cent between the curves can be seen."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    labels = {"push": "cardline push", "pull": "cardline pull", "zmodem": "ZMODEM (lrzsz)",
              "raw": "line raw limit", "ceiling": "protocol ceiling (pull)"}
    styles = {"raw": "k--", "ceiling": "k:"}
    raw = dict(chart["raw"])
    fig, (rate_ax, share_ax) = plt.subplots(1, 2, figsize=(10, 4), dpi=100)
    for key, points in chart.items():
        xs, ys = zip(*points)
        style = styles.get(key, "o-")
        rate_ax.plot(xs, [y / 1000 for y in ys], style, label=labels[key])
        share_ax.plot(xs, [y / raw[x] * 100 for x, y in points], style, label=labels[key])
    rate_ax.set_xscale("log")
    rate_ax.set_yscale("log")
    rate_ax.set_ylabel("payload rate (kB/s)")
    share_ax.set_xscale("log")
    share_ax.set_ylabel("share of the raw limit (%)")
    share_ax.set_ylim(90, 101)
    for ax in (rate_ax, share_ax):
        ax.set_xlabel("line rate (baud)")
        ax.grid(True, which="both", alpha=0.3)
    share_ax.legend(loc="lower left")
    fig.suptitle("1 MiB of random bytes over a paced line")
    fig.tight_layout()
    fig.savefig(path)


if __name__ == "__main__":
    sys.exit(main())
