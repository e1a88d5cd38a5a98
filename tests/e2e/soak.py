#!/usr/bin/env python3
"""Fault soak: the real vorn53 (built with the sanitizers) against pbxsim
playing a busy morning, while 96 applications stay logged on with churn and
the simulated PBX plays every link fault it has. Only 127.0.0.1 and the run's
own sandbox are touched.

    VORN_BIN_DIR=build-asan/bin tests/e2e/soak.py [SECONDS]

The applications:
- steady: log on at the start, refresh, query, read everything, stay;
- churn: connect, log on, a few commands, disconnect, again;
- rude: some stop reading, some send garbage, some send half a frame and
  stall; each goes after a while and comes back.
At the end it checks that the server still runs, that no sanitizer spoke,
that resident memory and open descriptors came back to their level after
warm-up, that every steady application received the same events in the same
order with no frame cut, and that the server's mirror of the lines equals the
simulator's. The figures are printed as a table; the exit code is 1 when a
check failed.
"""
import os
import random
import selectors
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
if "VORN_BIN_DIR" in os.environ:  # the programs run in the sandbox: no relative path
    os.environ["VORN_BIN_DIR"] = str(Path(os.environ["VORN_BIN_DIR"]).resolve())
from vornrun import Pbxsim, Sandbox, Trace, app_frame, free_port, kermit, stop  # noqa: E402

PASSWORD = b"segredo"
SCENARIO = Path(__file__).resolve().parents[2] / "sim" / "scenarios" / "morning.txt"
STEADY, CHURN, RUDE = 48, 40, 8  # 96 in all, the server's limit
# Frames that answer one connection's own command, not events for all.
REPLY_TYPES = {0, 9, 20, 21, 24, 25}
MARK = b"SOAK"


LOGON = app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD)
REFRESH = app_frame(0x72)


class App:
    """One application on a non-blocking socket."""

    def __init__(self, kind, index, port, sel):
        self.kind, self.index, self.port, self.sel = kind, index, port, sel
        self.sock = None
        self.buf = b""
        self.frames = []  # (type, payload) after log-on, replies left out
        self.cut = 0      # frames that did not parse
        self.logged = False
        self.next_action = 0.0
        self.leave_at = 0.0
        self.reading = True
        self.connects = 0
        self.lost = False  # the server closed a steady application

    def connect(self, now):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(5)
        # The rude ones come from an address of their own: what they send may
        # read as wrong passwords, and the server then refuses log-ons from
        # their address for a minute, as it should.
        if self.kind == "rude":
            self.sock.bind(("127.0.0.2", 0))
        try:
            self.sock.connect(("127.0.0.1", self.port))  # loopback: at once, or refused when full
        except OSError:
            self.sock.close()
            self.sock = None
            self.next_action = now + 0.5
            return
        self.sock.setblocking(False)
        self.sel.register(self.sock, selectors.EVENT_READ, self)
        self.buf, self.logged, self.reading = b"", False, True
        self.connects += 1
        self.send(LOGON)
        self.next_action = now + random.uniform(0.2, 1.0)
        self.leave_at = now + random.uniform(1.0, 6.0)
        if self.kind == "rude":
            self.rudeness = random.choice(["deaf", "garbage", "half"])
            self.reading = self.rudeness != "deaf"

    def close(self):
        if self.sock:
            self.sel.unregister(self.sock)
            self.sock.close()
            self.sock = None

    def send(self, data):
        try:
            self.sock.send(data)
        except (BlockingIOError, ConnectionError, OSError):
            pass

    def on_readable(self):
        if not self.reading:
            return
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except ConnectionError:
            data = b""
        if not data:
            if self.kind == "steady":
                self.lost = True
            self.close()
            return
        self.buf += data
        while len(self.buf) >= 4:
            if self.buf[0] != 0x55:
                self.cut += 1
                self.buf = self.buf[1:]
                continue
            n = self.buf[1] | self.buf[2] << 8
            if n < 1 or n > 2001:
                self.cut += 1
                self.buf = self.buf[1:]
                continue
            if len(self.buf) < 3 + n:
                break
            t, payload = self.buf[3], self.buf[4:3 + n]
            self.buf = self.buf[3 + n:]
            if t == 18:
                self.logged = True
            elif self.logged and t not in REPLY_TYPES:
                self.frames.append((t, payload))

    def step(self, now):
        if now < self.next_action:
            return
        if self.sock is None:
            self.connect(now)
            return
        self.next_action = now + random.uniform(0.3, 1.5)
        if self.kind == "steady":
            self.send(REFRESH + app_frame(0x01, bytes([random.randrange(97)])) + app_frame(0x03, bytes([random.randrange(64)])))
            return
        if now > self.leave_at:
            self.close()
            self.next_action = now + random.uniform(0.1, 1.0)
            return
        if self.kind == "churn":
            self.send(random.choice([app_frame(0x0B, bytes([random.randrange(128)])), app_frame(0x0A, b"2020"),
                                     app_frame(0x09), app_frame(0x43, bytes([random.randrange(96)])), REFRESH]))
        elif self.rudeness == "garbage":
            self.send(os.urandom(random.randrange(1, 200)))
        elif self.rudeness == "half":
            self.send(app_frame(0x25, b"20201234")[:random.randrange(1, 8)])
            self.next_action = self.leave_at


def proc_figures(pid):
    rss = 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


FAULTS = [
    ("silence", ["silent on"], ["silent off", "report"], 6.0),
    ("unplug", ["silent on"], ["silent off", "report"], 26.0),
    ("reject", ["reject 3"], [], 2.0),
    ("no acks", ["noack on"], ["noack off"], 3.0),
    ("bad fcs", ["corrupt-fcs 2"], [], 2.0),
    ("overlong", ["overlong 1506"], [], 2.0),
    ("stall", ["stall 1500"], [], 3.0),
    ("noise", ["raw 7e11ff00aa55fe7e"], [], 2.0),
]


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 120
    random.seed(int(os.environ.get("SOAK_SEED", "53")))
    box = Sandbox()
    failures = []
    rows = []
    try:
        sim = Pbxsim(box, "COM1")
        port = free_port()
        box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": port},
                            "Ramal": {"Chave": kermit(PASSWORD)}})
        trace = Trace(box)
        asan_log = box.root / "sanitizer"
        server = box.start("vorn53", trace=trace,
                           ASAN_OPTIONS=f"detect_leaks=0:log_path={asan_log}:quarantine_size_mb=8",
                           UBSAN_OPTIONS=f"print_stacktrace=1:halt_on_error=1:log_path={asan_log}")
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, timeout=30, what="tables loaded")

        sel = selectors.DefaultSelector()
        apps = [App("steady", i, port, sel) for i in range(STEADY)]
        now = time.monotonic()
        for a in apps:
            a.connect(now)

        def pump(t):
            end = time.monotonic() + t
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    return
                for key, _ in sel.select(min(left, 0.05)):
                    key.data.on_readable()
                now = time.monotonic()
                for a in apps:
                    a.step(now)

        pump(3)
        if not all(a.logged for a in apps):
            failures.append("not every steady application logged on")
        base_rss, base_fds = proc_figures(server.pid)  # warm-up: the steady ones on
        sim.command("send 02" + MARK.hex())  # everybody's streams are compared from here
        pump(0.5)
        sim.command(f"play {SCENARIO}")
        apps += [App("churn", i, port, sel) for i in range(CHURN)]
        apps += [App("rude", i, port, sel) for i in range(RUDE)]

        start = time.monotonic()
        faults_played = []
        samples = []  # resident memory after each fault, kB
        i = 0
        while time.monotonic() - start < seconds - 10:
            name, on, off, hold = FAULTS[i % len(FAULTS)]
            i += 1
            if time.monotonic() - start + hold + 4 > seconds - 10:
                break
            pump(4)
            for c in on:
                sim.command(c)
            pump(hold)
            for c in off:
                sim.command(c)
            faults_played.append(name)
            samples.append(proc_figures(server.pid)[0])
            if os.environ.get("SOAK_VERBOSE"):
                print(f"{time.monotonic() - start:6.0f} s  {name:<10} rss {samples[-1]} kB", flush=True)
        sim.command("clear")
        sim.command("scenario stop")
        # The churn and the rude go; the steady ones stay.
        for a in apps[STEADY:]:
            a.close()
            a.next_action = float("inf")
        pump(max(3.0, seconds - (time.monotonic() - start)))
        sim.command("resync")
        pump(3)
        sim.command("send 02" + MARK.hex())
        pump(2)

        # The server still runs and no sanitizer spoke.
        alive = server.poll() is None
        if not alive:
            failures.append(f"the server ended with {server.returncode}")
        reports = [p for p in box.root.iterdir() if p.name.startswith("sanitizer")]
        if reports:
            failures.append("sanitizer report: " + reports[0].read_text()[:2000])

        # Descriptors back to their level with the steady applications alone;
        # resident memory no higher than once the churn and every fault had
        # warmed the allocator up (the first third of the run, at least one
        # round of the faults), with a margin for the sanitizer's quarantine.
        rss, fds = proc_figures(server.pid) if alive else (0, 0)
        if fds > base_fds:
            failures.append(f"open descriptors {fds} > {base_fds} after warm-up")
        warm = samples[:max(len(FAULTS), len(samples) // 3)]
        warm_rss = max(warm) if warm else base_rss
        if rss > warm_rss + 8192 + warm_rss // 10:
            failures.append(f"resident memory {rss} kB > {warm_rss} kB after warm-up")

        # Every steady application saw the same events in the same order.
        steady = apps[:STEADY]
        streams = []
        for a in steady:
            marks = [k for k, f in enumerate(a.frames) if f == (19, MARK)]
            streams.append(a.frames[marks[0]:marks[-1] + 1] if len(marks) >= 2 else None)
        lost = sum(a.lost for a in steady)
        cut = sum(a.cut for a in steady)
        if lost:
            failures.append(f"{lost} steady applications were dropped")
        if cut:
            failures.append(f"{cut} bytes of cut frames at steady applications")
        if any(s is None for s in streams):
            failures.append("a steady application missed a marker")
        elif any(s != streams[0] for s in streams):
            failures.append("steady applications received different event streams")
        events = len(streams[0]) if streams and streams[0] else 0

        # The mirror of the lines equals the simulator's state.
        compared, mismatches = compare_mirror(port, sim) if alive else (0, ["no server"])
        if mismatches:
            failures.append(f"mirror differs from the simulator: {mismatches[:5]}")

        rows = [("run", f"{seconds:.0f} s"), ("faults played", ", ".join(faults_played)),
                ("connects (churn + rude)", sum(a.connects for a in apps[STEADY:])),
                ("events per steady application", events),
                ("steady dropped / cut bytes", f"{lost} / {cut}"),
                ("resident memory kB (start, warm-up, max, end)",
                 f"{base_rss}, {warm_rss}, {max(samples, default=0)}, {rss}"),
                ("open descriptors (warm-up, end)", f"{base_fds}, {fds}"),
                ("mirror lines compared / differing", f"{compared} / {len(mismatches)}"),
                ("server running", "yes" if alive else "no"),
                ("sanitizer reports", len(reports))]
        if alive:
            stop(server)
    finally:
        box.close()
    width = max(len(k) for k, _ in rows) if rows else 0
    for k, v in rows:
        print(f"{k:<{width}}  {v}")
    for f in failures:
        print("FAIL:", f)
    print("soak:", "failed" if failures else "passed")
    return 1 if failures else 0


def compare_mirror(port, sim):
    """Lines with a call at the simulator against the server's line records."""
    import json
    state = json.loads(sim.command("state all")[3:])
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(LOGON)
        rx = Reader(s)
        rx.until(lambda t, p: t == 18)
        out = []
        for line in state["lines"]:
            n = line["line"]
            for code, field in ((0x03, "state"), (0x04, "a"), (0x05, "b"), (0x06, "c")):
                s.sendall(app_frame(code, bytes([n])))
                t, p = rx.until(lambda t, p: t == 0 and p[:1] == bytes([code]))
                want = line[field]
                if isinstance(want, str):
                    want = int(want, 16)
                if p[1] != want:
                    out.append(f"line {n} {field}: server {p[1]:#x}, simulator {want:#x}")
        return len(state["lines"]), out


class Reader:
    def __init__(self, sock):
        self.sock, self.buf = sock, b""

    def until(self, pred):
        while True:
            while len(self.buf) >= 3 and len(self.buf) >= 3 + (self.buf[1] | self.buf[2] << 8):
                n = self.buf[1] | self.buf[2] << 8
                t, p = self.buf[3], self.buf[4:3 + n]
                self.buf = self.buf[3 + n:]
                if pred(t, p):
                    return t, p
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("the server closed the connection")
            self.buf += data


if __name__ == "__main__":
    sys.exit(main())
