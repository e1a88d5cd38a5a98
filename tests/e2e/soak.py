#!/usr/bin/env python3
"""Fault soak: the real vorn53 (built with the sanitizers) against pbxsim
playing a busy morning, while 96 applications stay logged on with churn, and
the site's faults come one after the other. Only 127.0.0.0/8 and the run's
own sandbox are touched.

    VORN_BIN_DIR=build-asan/bin tests/e2e/soak.py [SECONDS]

The applications:
- steady: log on at the start, refresh, query, read everything, stay;
- churn: connect, log on, a few commands, disconnect, again;
- rude: some stop reading, some send garbage, some send half a frame and
  stall; each goes after a while and comes back;
- squatters: connect and never log on, some silent, some with half a frame
  of 2000 bytes; the server must close them after 30 s, and they come back.

The faults, the ones a site meets first: pbxsim killed (SIGKILL) and
started again; the serial device removed for 10 s and created again; a link
reset whose report-in is lost (after which the mirror must be right again
within 8 s); a device that takes no writes (pbxsim stopped); 30 connections guessing the
password from 30 addresses for 20 s, while an application with the right
password logs on from another; then the line faults of the simulator:
silence, unplugging past the 24 s alarm, rejects, missing acknowledgements,
bad check sequences, an over-long frame, a stall and noise.

Throughout, pbxsim sends numbered marker messages (type 2, which reach the
applications as message 19). At the end it checks that the server still
runs, that no sanitizer spoke, that resident memory and open descriptors
came back to their level after warm-up, that every steady application
received the same events in the same order with no frame cut and every
marker that pbxsim's own record says the server acknowledged (so a loss
common to all applications fails too), that the guessing got few answers
and the right password a quick log-on, that no squatter kept its slot, and
that the server's mirror of the lines equals the simulator's without asking
it for its state. The figures are printed as a table; the exit code is 1
when a check failed.
"""
import json
import os
import random
import selectors
import signal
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
# 92 at most, below the server's 96: a connection never waits in the
# backlog, so a squatter's time on its slot is the time it was connected.
STEADY, CHURN, RUDE, SQUAT = 48, 28, 8, 8
GUESSERS = 30  # from 127.0.2.1 on, while the churn rests: 95 then
ATTACK_S = 20.0
LOGON_DEADLINE_S = 30.0
# Frames that answer one connection's own command, not events for all.
REPLY_TYPES = {0, 9, 20, 21, 24, 25}
MARK = b"SOAK"
MARKER_PERIOD_S = 0.25

LOGON = app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD)
REFRESH = app_frame(0x72)
HALF_FRAME = bytes([0x55, 0xD0, 0x07, 0x20]) + bytes(range(10))  # 2000 announced, 11 sent


def marker(n):
    return MARK + b"%06d" % n


class App:
    """One application on a non-blocking socket."""

    def __init__(self, run, kind, index):
        self.run, self.kind, self.index = run, kind, index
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
        self.asked = None  # when the query now unanswered was sent
        self.worst_answer = 0.0
        self.connected_at = 0.0

    def source(self):
        # The rude ones come from an address of their own: what they send may
        # read as wrong passwords, and the server then refuses log-ons from
        # their address for a minute, as it should. Guessers and the one with
        # the right password beside them have one each.
        if self.kind == "rude":
            return "127.0.0.2"
        if self.kind == "squat":
            return f"127.0.1.{1 + self.index}"
        if self.kind == "guess":
            return f"127.0.2.{1 + self.index}"
        if self.kind == "clean":
            return "127.0.3.1"
        return "127.0.0.1"

    def connect(self, now):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(5)
        self.sock.bind((self.source(), 0))
        try:
            self.sock.connect(("127.0.0.1", self.run.port))  # loopback: at once, or refused when full
        except OSError:
            self.sock.close()
            self.sock = None
            self.next_action = now + 0.5
            return
        self.sock.setblocking(False)
        self.run.sel.register(self.sock, selectors.EVENT_READ, self)
        self.buf, self.logged, self.reading, self.asked = b"", False, True, None
        self.connects += 1
        self.connected_at = now
        self.next_action = now + random.uniform(0.2, 1.0)
        self.leave_at = now + random.uniform(1.0, 6.0)
        if self.kind == "squat":
            if self.index % 2:
                self.send(HALF_FRAME)
            self.next_action = float("inf")  # until the server closes it
            return
        if self.kind == "guess":
            self.guess()
            self.next_action = float("inf")
            return
        if self.kind == "clean":
            self.sent_at = now
        self.send(LOGON)
        if self.kind == "rude":
            self.rudeness = random.choice(["deaf", "garbage", "half"])
            self.reading = self.rudeness != "deaf"

    def guess(self):
        self.run.guesses += 1
        wrong = b"palpite%d" % self.run.guesses
        self.send(app_frame(0x71, bytes([len(wrong)]) + wrong))

    def close(self):
        if self.sock:
            self.run.sel.unregister(self.sock)
            self.sock.close()
            self.sock = None

    def send(self, data):
        try:
            self.sock.send(data)
        except (BlockingIOError, ConnectionError, OSError):
            pass

    def on_readable(self, now):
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
            if self.kind == "squat":
                self.run.squat_held.append(now - self.connected_at)
                self.next_action = now + 0.5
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
            self.on_frame(t, payload, now)

    def on_frame(self, t, payload, now):
        if self.kind == "guess":
            if t == 11 and payload == b"\x05":
                self.run.guess_answers += 1
                self.guess()
            elif t == 18:
                self.run.guessed_in += 1
            return
        if t == 18:
            self.logged = True
            if self.kind == "clean":
                self.run.clean_logons.append(now - self.sent_at)
        elif t == 0 and self.asked is not None:
            self.worst_answer = max(self.worst_answer, now - self.asked)
            self.asked = None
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
            if self.asked is None:
                self.asked = now
            self.send(REFRESH + app_frame(0x01, bytes([random.randrange(97)])) +
                      app_frame(0x03, bytes([random.randrange(64)])))
            return
        if self.kind == "clean":
            self.next_action = float("inf")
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


class Run:
    """The soak's state: the sandbox, the simulator (a new one after each
    kill), the applications and the figures."""

    def __init__(self, box):
        self.box = box
        self.sel = selectors.DefaultSelector()
        self.port = free_port()
        self.apps = []
        self.sim = None
        self.records = []  # the record files of the simulators killed so far
        self.markers_sent = 0
        self.markers_refused = 0
        self.next_marker = 0.0
        self.guesses = self.guess_answers = self.guessed_in = 0
        self.attack_s = 0.0
        self.clean_logons = []  # one for each attack, s
        self.attacks = 0
        self.squat_held = []
        self.sim_restarts = 0
        self.sim_paused = False  # stopped: it answers no command
        self.mirror_after_lost_report = []  # differences still there

    def start_sim(self):
        self.sim = Pbxsim(self.box, "COM1")

    def command(self, line):
        """A command for the simulator; False when it refused (a full queue)."""
        try:
            self.sim.command(line)
            return True
        except (AssertionError, OSError):
            return False

    def pump(self, t):
        end = time.monotonic() + t
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(min(left, 0.05)):
                key.data.on_readable(time.monotonic())
            now = time.monotonic()
            for a in list(self.apps):
                a.step(now)
            if self.sim and not self.sim_paused and now >= self.next_marker:
                self.next_marker = now + MARKER_PERIOD_S
                if self.command("send 02" + marker(self.markers_sent).hex()):
                    self.markers_sent += 1
                else:
                    self.markers_refused += 1

    def kinds(self, kind):
        return [a for a in self.apps if a.kind == kind]

    # --- Faults ---------------------------------------------------------

    def kill_pbxsim(self):
        self.sim.proc.kill()
        self.sim.proc.wait()
        kept = self.sim.record.with_name(f"pbxsim-COM1.{len(self.records)}.jsonl")
        os.rename(self.sim.record, kept)
        self.records.append(kept)
        self.sim = None  # no markers meanwhile
        self.pump(2)
        self.start_sim()  # replaces the dangling link
        self.sim_restarts += 1
        self.command(f"play {SCENARIO}")
        self.pump(6)

    def remove_device(self):
        link = self.box.devdir / "COM1"
        away = link.with_name("COM1.removed")
        self.command("silent on")
        os.rename(link, away)
        self.pump(10)
        os.rename(away, link)
        self.command("silent off")

    def lose_report_in(self):
        # The link reset's probe gets no report-in (the PBX too busy to send
        # it), then the line is fine again: the server must ask again by
        # itself, or its mirror stays without the calls it cleared.
        self.command("probe-report off")
        self.command("silent on")
        self.pump(5)
        self.command("silent off")
        self.pump(1)
        self.command("probe-report on")
        self.pump(8)
        for _ in range(3):  # calls come and go meanwhile: a real difference stays
            _, mismatches = compare_mirror(self.port, self.sim)
            if not mismatches:
                return
            self.pump(1)
        self.mirror_after_lost_report.append(mismatches[:3])

    def block_writes(self):
        self.sim_paused = True
        os.kill(self.sim.proc.pid, signal.SIGSTOP)
        try:
            self.pump(4)
        finally:
            os.kill(self.sim.proc.pid, signal.SIGCONT)
            self.sim_paused = False

    def logon_attack(self):
        # The churn rests, so that the guessers and the right password find
        # slots; then the guessers guess one after the other.
        churn = self.kinds("churn")
        for a in churn:
            a.close()
            a.next_action = float("inf")
        guessers = [App(self, "guess", i) for i in range(GUESSERS)]
        clean = App(self, "clean", 0)
        clean.next_action = time.monotonic() + ATTACK_S / 2
        self.apps += guessers + [clean]
        start = time.monotonic()
        self.pump(ATTACK_S)
        self.attack_s += time.monotonic() - start
        self.attacks += 1
        for a in guessers + [clean]:
            a.close()
            self.apps.remove(a)
        now = time.monotonic()
        for a in churn:
            a.next_action = now + random.uniform(0.1, 1.0)

    def commands(self, on, off, hold):
        def play():
            for c in on:
                self.command(c)
            self.pump(hold)
            for c in off:
                self.command(c)
        return play

    def faults(self):
        """(name, what it does, about how long it takes in s)"""
        return [
            ("pbxsim killed", self.kill_pbxsim, 8.5),
            ("device removed", self.remove_device, 10.5),
            ("report-in lost", self.lose_report_in, 17.0),
            ("writes blocked", self.block_writes, 4.5),
            ("log-on attack", self.logon_attack, ATTACK_S + 0.5),
            ("silence", self.commands(["silent on"], ["silent off", "report"], 6.0), 6.5),
            ("reject", self.commands(["reject 3"], [], 2.0), 2.5),
            ("no acks", self.commands(["noack on"], ["noack off"], 3.0), 3.5),
            ("bad fcs", self.commands(["corrupt-fcs 2"], [], 2.0), 2.5),
            ("overlong", self.commands(["overlong 1506"], [], 2.0), 2.5),
            ("stall", self.commands(["stall 1500"], [], 3.0), 3.5),
            ("noise", self.commands(["raw 7e11ff00aa55fe7e"], [], 2.0), 2.5),
            ("unplug", self.commands(["silent on"], ["silent off", "report"], 26.0), 26.5),
        ]

    # --- What pbxsim's own records say -----------------------------------

    def markers_of_records(self):
        """Markers transmitted, and those the server acknowledged, by every
        simulator of the run."""
        sent, acked = set(), set()
        for path in self.records + [self.sim.record]:
            in_flight = None
            try:
                lines = path.read_text(encoding="utf-8").splitlines()
            except FileNotFoundError:
                continue
            for line in lines:
                try:
                    e = json.loads(line)
                except ValueError:
                    continue  # the last line of a killed simulator
                if e["dir"] == "tx" and e["ev"] == "frame":
                    in_flight = marker_id(bytes.fromhex(e["data"]))
                    if in_flight is not None:
                        sent.add(in_flight)
                elif e["dir"] == "rx" and e["ev"] == "ack" and e.get("type") == 2 and in_flight is not None:
                    acked.add(in_flight)
                    in_flight = None
                elif e["dir"] == "tx" and e["ev"] == "give-up":
                    in_flight = None
        return sent, acked


def marker_id(payload):
    """The number of a marker message (type 2) or of its message 19."""
    if payload[:1] == b"\x02":
        payload = payload[1:]
    if payload[:len(MARK)] == MARK and payload[len(MARK):].isdigit():
        return int(payload[len(MARK):])
    return None


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 120
    random.seed(int(os.environ.get("SOAK_SEED", "53")))
    box = Sandbox()
    run = Run(box)
    failures = []
    rows = []
    try:
        run.start_sim()
        box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": run.port},
                            "Ramal": {"Chave": kermit(PASSWORD)}})
        trace = Trace(box)
        asan_log = box.root / "sanitizer"
        server = box.start("vorn53", trace=trace,
                           ASAN_OPTIONS=f"detect_leaks=0:log_path={asan_log}:quarantine_size_mb=8",
                           UBSAN_OPTIONS=f"print_stacktrace=1:halt_on_error=1:log_path={asan_log}")
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, timeout=30, what="tables loaded")

        run.apps = [App(run, "steady", i) for i in range(STEADY)]
        now = time.monotonic()
        for a in run.apps:
            a.connect(now)
        saved_sim, run.sim = run.sim, None  # no markers until every steady one is on
        run.pump(3)
        run.sim = saved_sim
        if not all(a.logged for a in run.apps):
            failures.append("not every steady application logged on")
        base_rss, base_fds = proc_figures(server.pid)  # warm-up: the steady ones on
        run.command("send 02" + MARK.hex())  # everybody's streams are compared from here
        run.pump(0.5)
        run.command(f"play {SCENARIO}")
        run.apps += [App(run, "churn", i) for i in range(CHURN)]
        run.apps += [App(run, "rude", i) for i in range(RUDE)]
        run.apps += [App(run, "squat", i) for i in range(SQUAT)]

        start = time.monotonic()
        faults_played = []
        samples = []  # resident memory after each fault, kB
        faults = run.faults()
        pump_before = 3
        i = 0
        while True:
            # The faults in their order, round after round, until the last
            # 10 s, which are for the end; one that would overrun them is left
            # for a longer run and the next that fits comes.
            left = seconds - 10 - (time.monotonic() - start) - pump_before
            for k in range(len(faults)):
                name, play, takes = faults[(i + k) % len(faults)]
                if takes <= left:
                    break
            else:
                break
            i += k + 1
            run.pump(pump_before)
            play()
            faults_played.append(name)
            samples.append(proc_figures(server.pid)[0])
            if os.environ.get("SOAK_VERBOSE"):
                print(f"{time.monotonic() - start:6.0f} s  {name:<15} rss {samples[-1]} kB", flush=True)
        run.command("clear")
        run.command("scenario stop")
        # Everyone else goes; the steady ones stay.
        for a in run.apps[STEADY:]:
            a.close()
            a.next_action = float("inf")
        run.pump(max(3.0, seconds - (time.monotonic() - start)))
        # One more call: what the server may have missed shows as a gap in
        # the event numbers, and it asks for the state itself.
        for line, ext in ((61, 25), (60, 26), (59, 27), (58, 28)):
            if run.command(f"call-in {line} {ext} 0800555"):
                run.pump(1)
                run.command(f"drop {line}")
                break
        run.pump(3)
        run.command("send 02" + MARK.hex())
        saved_sim, run.sim = run.sim, None
        run.pump(2)
        run.sim = saved_sim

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
        warm = samples[:max(len(faults), len(samples) // 3)]
        warm_rss = max(warm) if warm else base_rss
        if rss > warm_rss + 8192 + warm_rss // 10:
            failures.append(f"resident memory {rss} kB > {warm_rss} kB after warm-up")

        # Every steady application saw the same events in the same order.
        steady = run.apps[:STEADY]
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

        # ... and every marker the server acknowledged to pbxsim, in order,
        # and none that pbxsim never sent.
        sent, acked = run.markers_of_records()
        missing = unsent = disorder = 0
        repeats = 0
        for a in steady:
            got = [marker_id(p) for t, p in a.frames if t == 19]
            got = [g for g in got if g is not None]
            first = list(dict.fromkeys(got))
            repeats = max(repeats, len(got) - len(first))
            missing += len(acked - set(first))
            unsent += len(set(first) - sent)
            disorder += sum(1 for x, y in zip(first, first[1:]) if y < x)
        if not acked:
            failures.append("pbxsim's records show no marker acknowledged")
        if missing:
            failures.append(f"{missing} acknowledged markers missing at steady applications")
        if unsent:
            failures.append(f"{unsent} markers at steady applications that pbxsim never sent")
        if disorder:
            failures.append(f"markers out of order {disorder} times at steady applications")

        # The guessing got few answers, the right password a quick log-on.
        if run.attack_s:
            allowed = 150 * run.attack_s / ATTACK_S
            if run.guess_answers >= allowed:
                failures.append(f"{run.guess_answers} answers to guesses in {run.attack_s:.0f} s")
            if run.guessed_in:
                failures.append(f"a guesser logged on {run.guessed_in} times")
            slowest = max(run.clean_logons, default=None)
            if len(run.clean_logons) < run.attacks or slowest > 2.0:
                failures.append(f"the right password beside the guessing: {len(run.clean_logons)} of "
                                f"{run.attacks} logged on, the slowest after {slowest} s")
        # No squatter kept its slot past the deadline.
        end = time.monotonic()
        still = [end - a.connected_at for a in run.kinds("squat") if a.sock is not None]
        held = run.squat_held + still
        if max(held, default=0) > LOGON_DEADLINE_S + 3:
            failures.append(f"a connection that never logged on kept its slot {max(held):.1f} s")
        if run.mirror_after_lost_report:
            failures.append(f"mirror still wrong 8 s after a lost report-in: {run.mirror_after_lost_report[0]}")
        worst_answer = max(a.worst_answer for a in steady)
        if worst_answer > 5:
            failures.append(f"a steady application's query waited {worst_answer:.1f} s")

        # The mirror of the lines equals the simulator's state.
        compared, mismatches = compare_mirror(run.port, run.sim) if alive else (0, ["no server"])
        if mismatches:
            failures.append(f"mirror differs from the simulator: {mismatches[:5]}")

        rows = [("run", f"{seconds:.0f} s"), ("faults played", f"{len(faults_played)}: " +
                  ", ".join(f"{n} x{faults_played.count(n)}" for n in dict.fromkeys(faults_played))),
                ("pbxsim killed and started again", run.sim_restarts),
                ("connects (churn + rude + squatters)", sum(a.connects for a in run.apps[STEADY:])),
                ("events per steady application", events),
                ("markers sent / acknowledged / refused (queue full)",
                 f"{len(sent)} / {len(acked)} / {run.markers_refused}"),
                ("acknowledged markers missing at steady applications", missing),
                ("steady dropped / cut bytes", f"{lost} / {cut}"),
                ("slowest query answer at a steady application, s", f"{worst_answer:.2f}"),
                ("guesses / answers in the attack's s",
                 f"{run.guesses} / {run.guess_answers} in {run.attack_s:.0f}"),
                ("right password beside the guessing: logged on / slowest, s",
                 f"{len(run.clean_logons)} of {run.attacks} / {max(run.clean_logons, default=0):.2f}"),
                ("squatters closed / longest held, s",
                 f"{len(run.squat_held)} / {max(held, default=0):.1f}"),
                ("resident memory kB (start, warm-up, max, end)",
                 f"{base_rss}, {warm_rss}, {max(samples, default=0)}, {rss}"),
                ("open descriptors (warm-up, end)", f"{base_fds}, {fds}"),
                ("lost report-ins after which the mirror stayed wrong", len(run.mirror_after_lost_report)),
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
