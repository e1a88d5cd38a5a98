#!/usr/bin/env python3
"""The server against its floors, its goals and (given one) the server of an
earlier revision, in one run, on 127.0.0.1 only, in sandboxes of its own:
vorn53 beside pbxsim with 96 applications logged on, the bare programs of
build/bin/bench_floor, a second vorn53 capturing its PBX link (--capture)
to weigh what the capture costs, the baseline server beside a pbxsim of
its own, and a fresh vorn53 whose status page 200 browsers follow while one
more never reads.
Prints one table: figure, floor or baseline, ratio, goal, met.
Times on a shared machine vary: read the ratios, which come from one run.

    scripts/bench.py [--events N] [--rate PER_SECOND] [--idle SECONDS]
                     [--apps N] [--cycles N] [--baseline-bin PATH]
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
from vornrun import BIN, Pbxsim, Sandbox, app_frame, free_port, kermit  # noqa: E402

PASSWORD = b"bench"
SO_TIMESTAMPNS = 35
SCM_TIMESTAMPNS = SO_TIMESTAMPNS
# Anonymous resident memory may move by a few pages between two readings of a process
# that does not grow (the allocator hands back and takes again); a leak of
# one block per message or per connection is far above it.
RSS_TOLERANCE_KB = 64
# The allocator takes its final shape for 96 connections in the first few
# cycles of a churn; growth after these is what counts.
WARM_UP_CYCLES = 5
LATENCY_GOAL_MS = 2.0
STORM_GOAL_MS = 1000.0
CPU_PER_EVENT_GOAL = 1.5   # at most this many times the bare loop's CPU
CAPTURE_CPU_GOAL = 1.05    # capturing the PBX link: at most this many times the CPU without
STATUS_PAGES_GOAL = 1.5    # latency with 200 live status pages: at most this many times none open
QUIET_CPU_GOAL = 0.5       # idle and silent PBX: at most this share of the baseline's


def cpu_ns(pid):
    """CPU time of every thread of the process, from the scheduler (ns)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def anon_rss_kb(pid):
    """Resident memory of the process's own: heap, stacks, anonymous maps.
    Code pages of the shared libraries, faulted in the first time a rare path
    runs, count in VmRSS but are no growth."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("RssAnon:"):
            return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Control:
    """One connection to pbxsim's control socket, kept for the whole run, so
    that handing an event to the PBX costs the harness no connect."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(5)
        self.sock.connect(path)
        self.buf = b""

    def command(self, line):
        self.sock.sendall((line + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"pbxsim closed the control connection on {line!r}")
            self.buf += chunk
        reply, self.buf = self.buf.split(b"\n", 1)
        if not reply.startswith(b"ok"):
            raise AssertionError(f"pbxsim: {line!r} -> {reply!r}")

    def close(self):
        self.sock.close()


class Server:
    """A server program beside a pbxsim of its own, in a sandbox of its own."""

    def __init__(self, program, *args):
        self.box = Sandbox()
        self.sim = Pbxsim(self.box, "COM1")
        self.control = Control(self.sim.control)
        self.port = free_port()
        self.sport = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"},
                                 "TCP/IP": {"Porta": self.port, "Limite Conexões": 96},
                                 "Estado": {"Porta": self.sport},
                                 "Ramal": {"Chave": kermit(PASSWORD)}})
        self.proc = self.box.start(program, "--headless", *[a.format(root=self.box.root) for a in args])

    @property
    def pid(self):
        return self.proc.pid

    def close(self):
        self.control.close()
        self.box.close()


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

    def logon(self):
        self.sock.sendall(app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD))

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


class LivePage:
    """A browser following the status page's /events: reads and forgets;
    with `stalled`, never reads at all."""

    def __init__(self, port, stalled=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if stalled:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: bench\r\n\r\n")
        self.sock.setblocking(False)

    def read(self):
        try:
            self.sock.recv(65536)
        except (BlockingIOError, InterruptedError, ConnectionError):
            pass


def status_page_rows(table, args):
    """The PBX link's broadcast to the applications with and without 200
    live status pages and one that never reads, each event also changing a
    call, so that every page is pushed documents meanwhile."""
    server = Server("vorn53")
    try:
        time.sleep(3)
        apps = Apps(server.port, args.apps)
        apps.log_on()
        steps = ["call-in 1 20 0800123", "answer 20", "hangup 20"]
        counter = [0]

        def emit(marker):
            server.control.command(steps[counter[0] % 3])
            counter[0] += 1
            server.control.command("send 02" + marker.hex())

        events = max(50, args.events // 5)
        drive(apps, server.pid, emit, 10, args.rate)
        _, bare, _ = drive(apps, server.pid, emit, events, args.rate)
        pages = [LivePage(server.sport, stalled=True)] + [LivePage(server.sport) for _ in range(200)]
        for p in pages[1:]:
            apps.sel.register(p.sock, selectors.EVENT_READ, p)
        apps.pump(1.0)
        _, loaded, _ = drive(apps, server.pid, emit, events, args.rate)
        for p in pages[1:]:
            apps.sel.unregister(p.sock)
        for p in pages:
            p.sock.close()
        apps.close()
        # The events change calls too, so their own latency is above the
        # plain broadcast's goal: the pages are weighed against none open.
        for name, p in (("p50", 0.5), ("p99", 0.99)):
            with_pages, without = percentile(loaded, p) / 1e6, percentile(bare, p) / 1e6
            table.against(f"latency {name} with 200 live status pages and a stalled one, ms", with_pages, without,
                          "no page open", f"≤ {STATUS_PAGES_GOAL:g} × no page open",
                          with_pages <= STATUS_PAGES_GOAL * without)
        table.against("events delivered with the pages open", len(loaded), events * args.apps, "sent × apps",
                      "all", len(loaded) == events * args.apps)
    finally:
        server.close()


def percentile(values, p):
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def drive(apps, pid, emit, events, rate):
    """Emits `events` markers at `rate` a second; returns the CPU (ns) the
    process spent meanwhile, the delivered latencies and the seconds taken."""
    for a in apps.apps:
        a.latencies.clear()
    c0 = cpu_ns(pid)
    t0 = time.monotonic()
    for i in range(events):
        emit(struct.pack("<q", time.time_ns()))
        apps.pump(max(0.0, t0 + (i + 1) / rate - time.monotonic()))
    apps.pump(0.2)
    return cpu_ns(pid) - c0, apps.latencies(), time.monotonic() - t0


def drive_in_turns(sides, events, rate, block=50):
    """Drives each side (apps, pid, emit) in turn, `block` events at a time,
    so that the server and its floor meet the same moments of a shared
    machine; returns each side's CPU (ns), sorted latencies and seconds."""
    totals = [[0, [], 0.0] for _ in sides]
    for start in range(0, events, block):
        for total, (apps, pid, emit) in zip(totals, sides):
            spent, lat, seconds = drive(apps, pid, emit, min(block, events - start), rate)
            total[0] += spent
            total[1] += lat
            total[2] += seconds
    return [(spent, sorted(lat), seconds) for spent, lat, seconds in totals]


def cpu_shares(pids, seconds, apps=None):
    """Share of one core each process used over the same `seconds`."""
    c0, t0 = {k: cpu_ns(p) for k, p in pids.items()}, time.monotonic()
    if apps:
        apps.pump(seconds)
    else:
        time.sleep(seconds)
    span = (time.monotonic() - t0) * 1e9
    return {k: (cpu_ns(p) - c0[k]) / span for k, p in pids.items()}


def memory(pid):
    return anon_rss_kb(pid), fd_count(pid)


class Table:
    def __init__(self):
        self.rows = []

    def against(self, name, value, reference, what, goal=None, ok=None):
        """A figure beside its reference; `goal` says what must hold and `ok`
        whether it did (None: a figure for reading, no goal of its own)."""
        self.rows.append((name, value, reference, what, goal, ok))

    def print(self):
        print("| figure | vorn53 | floor or baseline | ratio | goal | met |")
        print("|---|---:|---:|---:|---|---|")
        for name, value, reference, what, goal, ok in self.rows:
            shown = "-" if reference is None else f"{reference:.3f} ({what})"
            ratio = f"{value / reference:.2f}" if reference else "-"
            met = "-" if ok is None else ("met" if ok else "**not met**")
            print(f"| {name} | {value:.3f} | {shown} | {ratio} | {goal or '-'} | {met} |")

    def all_met(self):
        return all(ok is not False for *_, ok in self.rows)


def quiet_rows(table, label, shares):
    """Idle or silent-PBX CPU: against the baseline (the goal), against a
    bare Qt program's 10 ms timer (the floor of a 10 ms poll) and against a
    bare loop that only wakes every 10 ms (the kernel's share of that floor)."""
    now = shares["now"] * 100
    if "base" in shares:
        base = shares["base"] * 100
        table.against(f"{label} CPU, % of a core", now, base, "baseline",
                      f"≤ {QUIET_CPU_GOAL:g} × baseline", now <= QUIET_CPU_GOAL * base)
    else:
        table.against(f"{label} CPU, % of a core", now, None, "", f"≤ {QUIET_CPU_GOAL:g} × baseline (--baseline)", None)
    table.against(f"{label} CPU, % of a core", now, shares["floor"] * 100, "bare Qt, 10 ms timer")
    table.against(f"{label} CPU, % of a core", now, shares["wake"] * 100, "bare 10 ms poll(), no Qt")


def memory_rows(table, label, before, after):
    grew_kb, grew_fds = after[0] - before[0], after[1] - before[1]
    table.against(f"anonymous resident memory growth, {label}, KB ({before[0]} → {after[0]})", grew_kb, None, "",
                  f"≤ {RSS_TOLERANCE_KB} KB", grew_kb <= RSS_TOLERANCE_KB)
    table.against(f"open descriptors growth, {label} ({before[1]} → {after[1]})", grew_fds, None, "",
                  "0", grew_fds <= 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=500)
    ap.add_argument("--rate", type=float, default=50)
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--apps", type=int, default=96)
    ap.add_argument("--cycles", type=int, default=10, help="connection cycles of the churn")
    ap.add_argument("--baseline-bin", help="the vorn53 of an earlier revision, measured beside this one")
    args = ap.parse_args()
    table = Table()
    servers = []
    floor_box = Sandbox()
    try:
        floor_timer = subprocess.Popen([str(BIN / "bench_floor"), "timer", str(int(args.idle * 3 + 900))],
                                       env=floor_box.env(), stdout=subprocess.DEVNULL)
        floor_wake = subprocess.Popen([str(BIN / "bench_floor"), "wake", str(int(args.idle * 3 + 900))],
                                      stdout=subprocess.DEVNULL)
        floor_box.procs += [floor_timer, floor_wake]
        server = Server("vorn53")
        servers.append(server)
        quiet = {"now": server.pid, "floor": floor_timer.pid, "wake": floor_wake.pid}
        if args.baseline_bin:
            base = Server(str(Path(args.baseline_bin).resolve()))
            servers.append(base)
            quiet["base"] = base.pid
        time.sleep(3)  # the PBX delivers its tables

        # Idle: the link alive, nobody connected; measured side by side.
        quiet_rows(table, "idle", cpu_shares(quiet, args.idle))

        # Reconnect storm: a fresh server, every application at once.
        apps = Apps(server.port, args.apps)
        took, done = apps.log_on()
        table.against(f"storm: {done} of {args.apps} logged on, ms", took * 1000, STORM_GOAL_MS, "goal",
                      f"all within {STORM_GOAL_MS:g} ms", done == args.apps and took * 1000 <= STORM_GOAL_MS)

        # Events: PBX message 2 reaches every application as message 19, in
        # turns with the floor: the same sends from a bare loop. A short
        # warm-up first, so the figures below are the steady state's.
        fport = free_port()
        bare = subprocess.Popen([str(BIN / "bench_floor"), "broadcast", str(fport)], stdin=subprocess.PIPE)
        floor_box.procs.append(bare)
        time.sleep(0.3)
        fapps = Apps(fport, args.apps)
        fapps.pump(0.5)
        send = lambda m: server.control.command("send 02" + m.hex())  # noqa: E731
        drive(apps, server.pid, send, max(1, args.events // 10), args.rate)
        idle_apps = cpu_shares({"now": server.pid}, 3, apps)["now"]
        mem_events0 = memory(server.pid)
        (spent, lat, busy_s), (fspent, flat, _) = drive_in_turns(
            [(apps, server.pid, send), (fapps, bare.pid, lambda m: (bare.stdin.write(m), bare.stdin.flush()))],
            args.events, args.rate)
        mem_events1 = memory(server.pid)
        per_event = (spent - idle_apps * busy_s * 1e9) / args.events
        fapps.close()
        bare.stdin.close()

        # The same events, in turns, against a server capturing its link.
        capturing = Server("vorn53", "--capture", "{root}/link.pcapng")
        servers.append(capturing)
        time.sleep(3)
        capps = Apps(capturing.port, args.apps)
        capps.log_on()
        csend = lambda m: capturing.control.command("send 02" + m.hex())  # noqa: E731
        drive(capps, capturing.pid, csend, max(1, args.events // 10), args.rate)
        idle_pair = cpu_shares({"now": server.pid, "capturing": capturing.pid}, 3, apps)
        (pspent, _, pbusy), (cspent, _, cbusy) = drive_in_turns(
            [(apps, server.pid, send), (capps, capturing.pid, csend)], args.events, args.rate)
        plain_per_event = (pspent - idle_pair["now"] * pbusy * 1e9) / args.events
        capture_per_event = (cspent - idle_pair["capturing"] * cbusy * 1e9) / args.events
        capps.close()

        # Connection churn: all leave and come back, warm-up cycles first.
        def cycle(apps):
            apps.close()
            time.sleep(1.5)  # past the after-removal check
            apps = Apps(server.port, args.apps)
            apps.log_on()
            return apps
        for _ in range(WARM_UP_CYCLES):
            apps = cycle(apps)
        mem_cycles0 = memory(server.pid)
        for _ in range(args.cycles):
            apps = cycle(apps)
        mem_cycles1 = memory(server.pid)
        apps.close()

        p99 = percentile(lat, 0.99) / 1e6
        table.against(f"latency p50, ms ({len(lat)} of {args.events * args.apps})", percentile(lat, 0.5) / 1e6,
                      percentile(flat, 0.5) / 1e6, "bare loop")
        table.against("latency p99, ms", p99, LATENCY_GOAL_MS, "goal", f"≤ {LATENCY_GOAL_MS:g} ms",
                      p99 <= LATENCY_GOAL_MS and len(lat) == args.events * args.apps)
        floor_per_event = fspent / args.events
        table.against("CPU per event, ms", per_event / 1e6, floor_per_event / 1e6, "bare loop, same sends",
                      f"≤ {CPU_PER_EVENT_GOAL:g} × bare loop", per_event <= CPU_PER_EVENT_GOAL * floor_per_event)
        table.against("CPU per event with --capture, ms", capture_per_event / 1e6, plain_per_event / 1e6,
                      "the same without", f"≤ {CAPTURE_CPU_GOAL:g} × without",
                      capture_per_event <= CAPTURE_CPU_GOAL * plain_per_event)
        memory_rows(table, f"{args.events} events", mem_events0, mem_events1)
        memory_rows(table, f"{args.cycles} connection cycles", mem_cycles0, mem_cycles1)

        # PBX silent: the link-down supervision, side by side again.
        for s in servers:
            s.control.command("silent on")
        time.sleep(5)
        quiet_rows(table, "silent-PBX", cpu_shares(quiet, args.idle))
        for s in servers:
            s.control.command("silent off")

        status_page_rows(table, args)
    finally:
        for s in servers:
            s.close()
        floor_box.close()

    table.print()


if __name__ == "__main__":
    main()
