#!/usr/bin/env python3
"""The server against its floors, its goals and (given one) the server of an
earlier revision, in one run, on 127.0.0.1 only, in sandboxes of its own:
vorn53 beside pbxsim with 96 applications logged on; the floors of
build/bin/bench_floor: the relay (a bare loop that reads a pbxsim of its own
over the same pseudo-terminal, checks each frame's FCS, acknowledges it and
sends each event to 96 applications of its own) and a Qt program that wakes
only at its deadlines; a second vorn53 capturing its PBX link (--capture)
to weigh what the capture costs; the baseline server beside a pbxsim of
its own; and a fresh vorn53 whose status page 200 browsers follow while one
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
import statistics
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
STORM_GOAL_MS = 1000.0
LATENCY_GOAL = 1.2         # p99 under load: at most this many times the relay floor's
CPU_PER_EVENT_GOAL = 1.15  # under load: at most this many times the relay floor's CPU per event
CAPTURE_CPU_GOAL = 1.05    # capturing the PBX link: at most this many times the CPU without
STATUS_PAGES_GOAL = 1.5    # latency with 200 live status pages: at most this many times none open
IDLE_CPU_GOAL = 3.0        # idle link: at most this many times the relay floor's CPU
IDLE_WAKE_MARGIN = 3.0     # idle link: wake-ups a second at most the PBX's frames a second plus this
SILENT_CPU_GOAL = 3.0      # silent PBX: at most this many times the deadline-only loop's CPU
SILENT_WAKE_GOAL = 5.0     # silent PBX: wake-ups a second at most
# The deadline-only loop: a Qt program that wakes at the deadlines the server
# has at rest, and does nothing. Idle: the 10 s hold and park supervision.
# Silent PBX: besides it the silent second and, a few milliseconds apart,
# the link-down blink, a second each, and every 2 s the probe's time-outs
# 200, 600 and 1400 ms after it (each wake of these writes to the PBX or
# reopens its port).
IDLE_DEADLINES = ("10000",)
SILENT_DEADLINES = ("10000", "1000", "1000@5", "2000@200", "2000@600", "2000@1400")


def cpu_ns(pid):
    """CPU time of every thread of the process, from the scheduler (ns)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wakeups(pid):
    """Times the process's threads went to sleep and had to be woken: the
    scheduler's count of voluntary switches."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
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


class BesidePbxsim:
    """A program beside a pbxsim of its own, in a sandbox of its own, serving
    applications on its own port."""

    def __init__(self):
        self.box = Sandbox()
        self.sim = Pbxsim(self.box, "COM1")
        self.control = Control(self.sim.control)
        self.port = free_port()
        self.proc = None

    @property
    def pid(self):
        return self.proc.pid

    def close(self):
        self.control.close()
        self.box.close()


class Server(BesidePbxsim):
    """A server program beside a pbxsim of its own."""

    def __init__(self, program, *args):
        super().__init__()
        self.sport = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"},
                                 "TCP/IP": {"Porta": self.port, "Limite Conexões": 96},
                                 "Estado": {"Porta": self.sport},
                                 "Ramal": {"Chave": kermit(PASSWORD)}})
        self.proc = self.box.start(program, "--headless", *[a.format(root=self.box.root) for a in args])


class RelayFloor(BesidePbxsim):
    """The relay floor beside a pbxsim of its own: the least a server can do
    for the PBX's frames and events over the same pseudo-terminal."""

    def __init__(self):
        super().__init__()
        self.proc = subprocess.Popen([str(BIN / "bench_floor"), "relay", str(self.box.devdir / "COM1"),
                                      str(self.port)], stdout=subprocess.PIPE)
        self.box.procs.append(self.proc)
        if self.proc.stdout.readline() != b"listening\n":
            raise AssertionError("bench_floor relay did not start")


def deadline_floor(box, seconds, deadlines):
    proc = subprocess.Popen([str(BIN / "bench_floor"), "deadlines", str(seconds), *deadlines],
                            env=box.env(), stdout=subprocess.DEVNULL)
    box.procs.append(proc)
    return proc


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
    machine, the side that goes first changing each round; returns each
    side's sorted latencies and its blocks, each as (CPU in ns, seconds,
    events)."""
    sides_seen = [([], []) for _ in sides]
    for n, start in enumerate(range(0, events, block)):
        count = min(block, events - start)
        order = list(zip(sides_seen, sides))
        for (lat, blocks), (apps, pid, emit) in (order if n % 2 == 0 else reversed(order)):
            spent, got, seconds = drive(apps, pid, emit, count, rate)
            lat += got
            blocks.append((spent, seconds, count))
    return [(sorted(lat), blocks) for lat, blocks in sides_seen]


def cpu_per_event(blocks, idle_share):
    """CPU (ns) per event, less what the program spends idle: the median
    over the blocks, so that a block the shared machine slowed does not
    decide the figure."""
    return statistics.median((spent - idle_share * seconds * 1e9) / count for spent, seconds, count in blocks)


def cpu_shares(pids, seconds, apps=None):
    """Share of one core each process used over the same `seconds`."""
    c0, t0 = {k: cpu_ns(p) for k, p in pids.items()}, time.monotonic()
    if apps:
        apps.pump(seconds)
    else:
        time.sleep(seconds)
    span = (time.monotonic() - t0) * 1e9
    return {k: (cpu_ns(p) - c0[k]) / span for k, p in pids.items()}


def quiet_figures(pids, seconds, sim):
    """Over the same `seconds`: each process's share of a core and wake-ups
    a second, and the frames a second `sim` (the server's PBX) sent."""
    c0, w0 = {k: cpu_ns(p) for k, p in pids.items()}, {k: wakeups(p) for k, p in pids.items()}
    f0, t0 = sim.status()["txFrames"], time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - t0
    frames = (sim.status()["txFrames"] - f0) / span
    cpu = {k: (cpu_ns(p) - c0[k]) / (span * 1e9) for k, p in pids.items()}
    wake = {k: (wakeups(p) - w0[k]) / span for k, p in pids.items()}
    return cpu, wake, frames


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


def idle_rows(table, cpu, wake, frames):
    """The idle link against the relay floor answering the same keepalives,
    the deadline-only loop and (given one) the baseline."""
    now = cpu["now"] * 100
    table.against("idle CPU, % of a core", now, cpu["relay"] * 100, "relay floor",
                  f"≤ {IDLE_CPU_GOAL:g} × relay floor", now <= IDLE_CPU_GOAL * cpu["relay"] * 100)
    table.against("idle CPU, % of a core", now, cpu["deadlines"] * 100, "deadline-only loop")
    if "base" in cpu:
        table.against("idle CPU, % of a core", now, cpu["base"] * 100, "baseline")
    table.against("idle wake-ups a second", wake["now"], frames, "the PBX's frames a second",
                  f"≤ frames + {IDLE_WAKE_MARGIN:g}", wake["now"] <= frames + IDLE_WAKE_MARGIN)
    table.against("idle wake-ups a second", wake["now"], wake["relay"], "relay floor")
    table.against("idle wake-ups a second", wake["now"], wake["deadlines"], "deadline-only loop")
    if "base" in wake:
        table.against("idle wake-ups a second", wake["now"], wake["base"], "baseline")


def silent_rows(table, cpu, wake):
    """The silent PBX against the deadline-only loop and (given one) the
    baseline."""
    now = cpu["now"] * 100
    table.against("silent-PBX CPU, % of a core", now, cpu["deadlines"] * 100, "deadline-only loop",
                  f"≤ {SILENT_CPU_GOAL:g} × deadline-only loop", now <= SILENT_CPU_GOAL * cpu["deadlines"] * 100)
    if "base" in cpu:
        table.against("silent-PBX CPU, % of a core", now, cpu["base"] * 100, "baseline")
    table.against("silent-PBX wake-ups a second", wake["now"], wake["deadlines"], "deadline-only loop",
                  f"≤ {SILENT_WAKE_GOAL:g}", wake["now"] <= SILENT_WAKE_GOAL)
    if "base" in wake:
        table.against("silent-PBX wake-ups a second", wake["now"], wake["base"], "baseline")


def load_rows(table, events, apps, lat, rlat, per_event, relay_per_event):
    """Under load, latency and CPU per event against the relay floor."""
    p99, rp99 = percentile(lat, 0.99) / 1e6, percentile(rlat, 0.99) / 1e6
    table.against(f"latency p50, ms ({len(lat)} of {events * apps})", percentile(lat, 0.5) / 1e6,
                  percentile(rlat, 0.5) / 1e6, "relay floor")
    table.against("latency p99, ms", p99, rp99, "relay floor", f"≤ {LATENCY_GOAL:g} × relay floor",
                  p99 <= LATENCY_GOAL * rp99 and len(lat) == events * apps)
    table.against("CPU per event, ms", per_event / 1e6, relay_per_event / 1e6, "relay floor",
                  f"≤ {CPU_PER_EVENT_GOAL:g} × relay floor", per_event <= CPU_PER_EVENT_GOAL * relay_per_event)


def memory_rows(table, label, before, after):
    grew_kb, grew_fds = after[0] - before[0], after[1] - before[1]
    table.against(f"anonymous resident memory growth, {label}, KB ({before[0]} → {after[0]})", grew_kb, None, "",
                  f"≤ {RSS_TOLERANCE_KB} KB", grew_kb <= RSS_TOLERANCE_KB)
    table.against(f"open descriptors growth, {label} ({before[1]} → {after[1]})", grew_fds, None, "",
                  "0", grew_fds <= 0)


def measure_events(apps, server, relay, rapps, args):
    """The events in turns, the server and the relay floor: each one's
    latencies and CPU per event, less what it spends idle with its
    applications connected."""
    send = lambda m: server.control.command("send 02" + m.hex())  # noqa: E731
    rsend = lambda m: relay.control.command("send 02" + m.hex())  # noqa: E731
    warm = max(1, args.events // 10)
    drive(apps, server.pid, send, warm, args.rate)
    drive(rapps, relay.pid, rsend, warm, args.rate)
    idle = cpu_shares({"now": server.pid, "relay": relay.pid}, 3, apps)
    (lat, blocks), (rlat, rblocks) = drive_in_turns(
        [(apps, server.pid, send), (rapps, relay.pid, rsend)], args.events, args.rate)
    per_event = cpu_per_event(blocks, idle["now"])
    relay_per_event = cpu_per_event(rblocks, idle["relay"])
    return lat, rlat, per_event, relay_per_event


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=500)
    ap.add_argument("--rate", type=float, default=150)
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--apps", type=int, default=96)
    ap.add_argument("--cycles", type=int, default=10, help="connection cycles of the churn")
    ap.add_argument("--baseline-bin", help="the vorn53 of an earlier revision, measured beside this one")
    args = ap.parse_args()
    table = Table()
    servers = []
    floor_box = Sandbox()
    relay = None
    try:
        lifetime = int(args.idle * 3 + 900)
        idle_floor = deadline_floor(floor_box, lifetime, IDLE_DEADLINES)
        silent_floor = deadline_floor(floor_box, lifetime, SILENT_DEADLINES)
        server = Server("vorn53")
        servers.append(server)
        relay = RelayFloor()
        quiet = {"now": server.pid, "relay": relay.pid, "deadlines": idle_floor.pid}
        if args.baseline_bin:
            base = Server(str(Path(args.baseline_bin).resolve()))
            servers.append(base)
            quiet["base"] = base.pid
        time.sleep(3)  # the PBX delivers its tables

        # Idle: the link alive, nobody connected; measured side by side.
        idle_rows(table, *quiet_figures(quiet, args.idle, server.sim))

        # Reconnect storm: a fresh server, every application at once.
        apps = Apps(server.port, args.apps)
        took, done = apps.log_on()
        table.against(f"storm: {done} of {args.apps} logged on, ms", took * 1000, STORM_GOAL_MS, "goal",
                      f"all within {STORM_GOAL_MS:g} ms", done == args.apps and took * 1000 <= STORM_GOAL_MS)

        # Events: PBX message 2 reaches every application as message 19, in
        # turns with the relay floor, which takes the same events from a
        # pbxsim of its own and sends them to as many applications.
        rapps = Apps(relay.port, args.apps)
        rapps.pump(0.5)
        mem_events0 = memory(server.pid)
        lat, rlat, per_event, relay_per_event = measure_events(apps, server, relay, rapps, args)
        mem_events1 = memory(server.pid)
        rapps.close()
        relay.close()
        relay = None

        # The same events, in turns, against a server capturing its link.
        capturing = Server("vorn53", "--capture", "{root}/link.pcapng")
        servers.append(capturing)
        time.sleep(3)
        capps = Apps(capturing.port, args.apps)
        capps.log_on()
        send = lambda m: server.control.command("send 02" + m.hex())  # noqa: E731
        csend = lambda m: capturing.control.command("send 02" + m.hex())  # noqa: E731
        drive(capps, capturing.pid, csend, max(1, args.events // 10), args.rate)
        idle_pair = cpu_shares({"now": server.pid, "capturing": capturing.pid}, 3, apps)
        (_, pblocks), (_, cblocks) = drive_in_turns(
            [(apps, server.pid, send), (capps, capturing.pid, csend)], args.events, args.rate)
        plain_per_event = cpu_per_event(pblocks, idle_pair["now"])
        capture_per_event = cpu_per_event(cblocks, idle_pair["capturing"])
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

        load_rows(table, args.events, args.apps, lat, rlat, per_event, relay_per_event)
        table.against("CPU per event with --capture, ms", capture_per_event / 1e6, plain_per_event / 1e6,
                      "the same without", f"≤ {CAPTURE_CPU_GOAL:g} × without",
                      capture_per_event <= CAPTURE_CPU_GOAL * plain_per_event)
        memory_rows(table, f"{args.events} events", mem_events0, mem_events1)
        memory_rows(table, f"{args.cycles} connection cycles", mem_cycles0, mem_cycles1)

        # PBX silent: the link-down supervision, side by side again.
        for s in servers:
            s.control.command("silent on")
        time.sleep(5)
        silent = {k: v for k, v in quiet.items() if k != "relay"}
        silent["deadlines"] = silent_floor.pid
        cpu, wake, _ = quiet_figures(silent, args.idle, server.sim)
        silent_rows(table, cpu, wake)
        for s in servers:
            s.control.command("silent off")

        status_page_rows(table, args)
    finally:
        if relay:
            relay.close()
        for s in servers:
            s.close()
        floor_box.close()

    table.print()


if __name__ == "__main__":
    main()
