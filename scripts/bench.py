#!/usr/bin/env python3
"""The server against its floors, in one run, on 127.0.0.1 only, in a sandbox
of its own: vorn53 beside pbxsim with 96 applications logged on, and the bare
programs of build/bin/bench_floor. Prints a table of figure, floor and ratio.
Times on a shared machine vary: read the ratios, which come from one run.

    scripts/bench.py [--events N] [--rate PER_SECOND] [--idle SECONDS] [--apps N]
"""
import argparse
import os
import selectors
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from vornrun import BIN, Pbxsim, Sandbox, free_port  # noqa: E402

PASSWORD = b"bench"
SO_TIMESTAMPNS = 35
SCM_TIMESTAMPNS = SO_TIMESTAMPNS


def kermit(data):
    crc = 0
    for b in data:
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if (crc ^ b) & 1 else crc >> 1
            b >>= 1
    return crc


def cpu_ns(pid):
    """CPU time of every thread of the process, from the scheduler (ns)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class App:
    """One application on a non-blocking socket; frames timed by the kernel's
    receive stamp, so the harness's own pace does not count."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.buf = b""
        self.logged_on = False
        self.latencies = []
        self.logon_sent = False

    def logon(self):
        body = bytes([0x71, len(PASSWORD)]) + PASSWORD
        self.sock.sendall(bytes([0x55, len(body) & 0xFF, len(body) >> 8]) + body)
        self.logon_sent = True

    def read(self):
        try:
            data, anc, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16))
        except (BlockingIOError, InterruptedError):
            return
        stamp = None
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", payload[:16])
                stamp = sec * 1_000_000_000 + nsec
        if stamp is None:
            stamp = time.time_ns()
        self.buf += data
        while len(self.buf) >= 4:
            if self.buf[0] != 0x55:
                self.buf = self.buf[1:]
                continue
            n = self.buf[1] | self.buf[2] << 8
            if len(self.buf) < 3 + n:
                break
            kind, payload = self.buf[3], self.buf[4:3 + n]
            self.buf = self.buf[3 + n:]
            if kind == 18:
                self.logged_on = True
            elif kind == 19 and len(payload) == 8:
                self.latencies.append(stamp - struct.unpack("<q", payload)[0])


class Apps:
    def __init__(self, port, count):
        self.sel = selectors.DefaultSelector()
        self.apps = [App(port) for _ in range(count)]
        for a in self.apps:
            self.sel.register(a.sock, selectors.EVENT_READ, a)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(left):
                key.data.read()

    def log_on(self, limit=10.0):
        start = time.monotonic()
        for a in self.apps:
            a.logon()
        while not all(a.logged_on for a in self.apps) and time.monotonic() - start < limit:
            self.pump(0.005)
        return time.monotonic() - start, sum(a.logged_on for a in self.apps)

    def latencies(self):
        return sorted(x for a in self.apps for x in a.latencies)

    def close(self):
        for a in self.apps:
            self.sel.unregister(a.sock)
            a.sock.close()


def percentile(values, p):
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def drive(apps, pid, emit, events, rate):
    """Emits `events` markers at `rate` a second; returns the CPU (ns) the
    process spent meanwhile, and the delivered latencies."""
    for a in apps.apps:
        a.latencies.clear()
    c0 = cpu_ns(pid)
    t0 = time.monotonic()
    for i in range(events):
        emit(struct.pack("<q", time.time_ns()))
        apps.pump(max(0.0, t0 + (i + 1) / rate - time.monotonic()))
    apps.pump(0.2)
    return cpu_ns(pid) - c0 - 0, apps.latencies()


def idle_cpu(pid, seconds, apps=None):
    c0, t0 = cpu_ns(pid), time.monotonic()
    if apps:
        apps.pump(seconds)
    else:
        time.sleep(seconds)
    return (cpu_ns(pid) - c0) / ((time.monotonic() - t0) * 1e9)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=500)
    ap.add_argument("--rate", type=float, default=50)
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--apps", type=int, default=96)
    args = ap.parse_args()
    rows = []
    box = Sandbox()
    floor_timer = subprocess.Popen([str(BIN / "bench_floor"), "timer", str(int(args.idle * 3 + 600))],
                                   env=box.env(), stdout=subprocess.DEVNULL)
    box.procs.append(floor_timer)
    try:
        sim = Pbxsim(box, "COM1")
        port = free_port()
        box.accept_terms(**{"Serial": {"Porta": "COM1"},
                            "TCP/IP": {"Porta": port, "Limite Conexões": 96},
                            "Ramal": {"Chave": kermit(PASSWORD)}})
        server = box.start("vorn53", "--headless")
        time.sleep(3)  # the PBX delivers its tables

        # Idle: the link alive, nobody connected; the floor a bare 10 ms timer.
        t_floor0, t_srv0, t0 = cpu_ns(floor_timer.pid), cpu_ns(server.pid), time.monotonic()
        time.sleep(args.idle)
        span = (time.monotonic() - t0) * 1e9
        idle_srv, idle_floor = (cpu_ns(server.pid) - t_srv0) / span, (cpu_ns(floor_timer.pid) - t_floor0) / span
        rows.append(("idle CPU, % of a core", idle_srv * 100, idle_floor * 100, "bare Qt, one 10 ms timer"))

        # Reconnect storm: every application at once, then logged on.
        rss_start = rss_kb(server.pid)
        apps = Apps(port, args.apps)
        took, done = apps.log_on()
        rows.append((f"storm: {done} of {args.apps} logged on, ms", took * 1000, 1000, "goal"))

        # Events: PBX message 2 reaches every application as message 19.
        idle_apps = idle_cpu(server.pid, 3, apps)
        spent, lat = drive(apps, server.pid, lambda m: sim.command("send 02" + m.hex()), args.events, args.rate)
        busy_s = args.events / args.rate + 0.2
        per_event = (spent - idle_apps * busy_s * 1e9) / args.events
        delivered = len(lat)
        rss_events = rss_kb(server.pid)

        # Connection cycles: all leave and come back, twice.
        for _ in range(2):
            apps.close()
            time.sleep(1.5)
            apps = Apps(port, args.apps)
            apps.log_on()
        rss_cycles = rss_kb(server.pid)
        apps.close()

        # The floor: the same sends from a bare loop.
        fport = free_port()
        bare = subprocess.Popen([str(BIN / "bench_floor"), "broadcast", str(fport)], stdin=subprocess.PIPE)
        box.procs.append(bare)
        time.sleep(0.3)
        fapps = Apps(fport, args.apps)
        fapps.pump(0.5)
        fspent, flat = drive(fapps, bare.pid, lambda m: (bare.stdin.write(m), bare.stdin.flush()), args.events, args.rate)
        fapps.close()
        bare.stdin.close()

        rows.append((f"latency p50, ms ({delivered} of {args.events * args.apps})", percentile(lat, 0.5) / 1e6,
                     percentile(flat, 0.5) / 1e6, "bare loop"))
        rows.append(("latency p99, ms", percentile(lat, 0.99) / 1e6, 2.0, "goal"))
        rows.append(("CPU per event, ms", per_event / 1e6, fspent / args.events / 1e6, "bare loop, same sends"))
        rows.append(("memory growth: events, KB", rss_events - rss_start, 0, "flat"))
        rows.append(("memory growth: 2 connection cycles, KB", rss_cycles - rss_events, 0, "flat"))

        # PBX silent: the link-down supervision.
        sim.command("silent on")
        time.sleep(5)
        t_floor0, t_srv0, t0 = cpu_ns(floor_timer.pid), cpu_ns(server.pid), time.monotonic()
        time.sleep(args.idle)
        span = (time.monotonic() - t0) * 1e9
        rows.append(("silent-PBX CPU, % of a core", (cpu_ns(server.pid) - t_srv0) / span * 100,
                     (cpu_ns(floor_timer.pid) - t_floor0) / span * 100, "bare Qt, one 10 ms timer"))
    finally:
        box.close()

    print(f"| figure | vorn53 | floor | ratio | floor is |")
    print(f"|---|---:|---:|---:|---|")
    for name, value, floor, what in rows:
        ratio = f"{value / floor:.2f}" if floor else "-"
        print(f"| {name} | {value:.3f} | {floor:.3f} | {ratio} | {what} |")


if __name__ == "__main__":
    main()
