"""Runs the real programs for end-to-end tests.

Every run gets a folder of its own for the settings (VORN_WINDIR), the
runtime sockets, the device links and the fake clock, so a test never touches
the real home folder, a real serial port or the machine's clock.
"""
import fcntl
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BIN = Path(os.environ.get("VORN_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))


def write_ini(path, sections):
    """sections: {section: {key: value}} written as Windows-1252 with CRLF."""
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{k}={v}" for k, v in keys.items())
        lines.append("")
    Path(path).write_bytes("\r\n".join(lines).encode("cp1252"))


def kermit(data):
    """The access-password digest as the installer stores it."""
    crc = 0
    for b in data:
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if (crc ^ b) & 1 else crc >> 1
            b >>= 1
    return crc


def app_frame(code, payload=b""):
    """An application's command frame: 0x55, the length, the code, the payload."""
    n = 1 + len(payload)
    return bytes([0x55, n & 0xFF, n >> 8, code]) + payload


def read_ini(path):
    """{section: {key: value}}, names as written."""
    out, section = {}, None
    p = Path(path)
    if not p.exists():
        return out
    for line in p.read_bytes().decode("cp1252").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = out.setdefault(line[1:-1], {})
        elif "=" in line and section is not None:
            k, v = line.split("=", 1)
            section[k.strip()] = v.strip()
    return out


class Sandbox:
    """A settings folder, runtime folder, device folder and fake clock."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="vorn-e2e-"))
        self.windir = self.root / "win"
        self.windir.mkdir()
        self.devdir = self.windir / "dev"
        self.devdir.mkdir()
        # Every port name the server may try resolves inside the sandbox: a
        # dangling link opens nothing, so no run ever reaches a real
        # /dev/ttyS*. The simulator replaces the link of the port it serves.
        for n in range(1, 10):
            os.symlink(str(self.root / "no-such-port"), self.devdir / f"COM{n}")
        self.runtime = self.root / "run"
        self.clock = self.root / "clock"
        self.clock.write_text("0\n")
        self.procs = []

    def env(self, **extra):
        env = dict(os.environ)
        env.update(
            VORN_WINDIR=str(self.windir),
            VORN_RUNTIME_DIR=str(self.runtime),
            VORN_FAKE_CLOCK=str(self.clock),
            QT_QPA_PLATFORM="offscreen",
            XDG_RUNTIME_DIR=str(self.root),
            HOME=str(self.root),
        )
        env.update({k: str(v) for k, v in extra.items()})
        # A ThreadSanitizer build's reports go to files in the sandbox, which
        # close() prints on standard error and fails on: a program's own
        # standard error is a pipe that a test may never read.
        if "TSAN_OPTIONS" in env:
            env["TSAN_OPTIONS"] += f" log_path={self.root}/sanitizer"
        return env

    def sanitizer_reports(self):
        return [p.read_text(errors="replace") for p in sorted(self.root.glob("sanitizer.*"))]

    def accept_terms(self, ini="vorn53.ini", **sections):
        # No status page unless a test asks for one: the default port is one
        # for the whole machine, and tests run side by side.
        data = {"Termos": {"Aceito": "OK"}, "Estado": {"Porta": 0}}
        data.update(sections)
        write_ini(self.windir / ini, data)

    def start(self, program, *args, trace=None, **env):
        if trace is not None:
            env["VORN_UI_TRACE"] = trace.path
        proc = subprocess.Popen([str(BIN / program), *args], env=self.env(**env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.root)
        self.procs.append(proc)
        return proc

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        reports = self.sanitizer_reports()
        shutil.rmtree(self.root, ignore_errors=True)
        if reports:
            sys.stderr.write("".join(reports))
            raise AssertionError(f"{len(reports)} program(s) of this run had sanitizer reports (above)")


class Trace:
    """The UI trace a program writes: one JSON object per line."""

    def __init__(self, sandbox, name="trace.jsonl"):
        self.path = str(sandbox.root / name)

    def events(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for(self, pred, timeout=10.0, what="event"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for ev in self.events():
                if pred(ev):
                    return ev
            time.sleep(0.05)
        raise AssertionError(f"no {what} within {timeout}s; trace: {self.events()[-20:]}")

    def lamps(self):
        """The last state of each lamp seen."""
        state = {}
        for ev in self.events():
            if ev["ev"] == "lamp":
                state[ev["lamp"]] = ev["lit"]
        return state


LOWEST_TEST_PORT = 20000
_port_claims = []  # lock files held until the process ends


def _first_ephemeral_port():
    try:
        return int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bindable(port):
    """Free on every address, as the server binds it (SO_REUSEADDR too)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("", port))
        except OSError:
            return False
    return True


def free_port():
    """A TCP port for a server a test starts, free now and kept from every
    other test that asks while this process runs, as the C++ tests' FreePort
    does: a port the kernel picks at random may be taken by the local end of
    any outgoing connection before the server binds it, so these come from
    below the kernel's range for those, each claimed with a lock file."""
    high = _first_ephemeral_port() - 1
    span = high - LOWEST_TEST_PORT + 1
    folder = Path(os.environ.get("TMPDIR") or "/tmp") / "vorn-test-ports"
    try:
        folder.mkdir(mode=0o777)
        os.chmod(folder, 0o1777)
    except OSError:
        pass  # there already, or no folder for the claims: the kernel's pick below
    start = random.randrange(span) if span > 0 else 0
    for i in range(max(span, 0)):
        port = LOWEST_TEST_PORT + (start + i) % span
        try:
            fd = os.open(folder / str(port), os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            break
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _bindable(port):
            _port_claims.append(fd)
            return port
        os.close(fd)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Pbxsim:
    """The PBX simulator on a pseudo-terminal linked as COMn in the sandbox."""

    def __init__(self, sandbox, port="COM1", *args):
        self.control = str(sandbox.root / f"pbxsim-{port}.sock")
        self.record = sandbox.root / f"pbxsim-{port}.jsonl"
        link = sandbox.devdir / port
        if link.is_symlink():
            link.unlink()  # the sandbox's dangling placeholder
        self.proc = subprocess.Popen(
            [str(BIN / "pbxsim"), "--link", str(link), "--control", self.control, "--record", str(self.record), *args],
            env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        sandbox.procs.append(self.proc)
        deadline = time.monotonic() + 10
        while not link.exists():  # the link is made last: then it is ready
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("pbxsim did not start")
            time.sleep(0.02)

    def command(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.control)
            s.sendall((line + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        reply = reply.decode().strip()
        if not reply.startswith("ok"):
            raise AssertionError(f"pbxsim: {line!r} -> {reply!r}")
        return reply

    def status(self):
        return json.loads(self.command("status")[3:])

    def entries(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def received(self):
        """Data (hex) of every good frame the server sent, with its time."""
        return [(e["t"], e["data"]) for e in self.entries() if e["dir"] == "rx" and e["ev"] == "frame"]

    def wait_for(self, pred, timeout=10.0, what="record entry"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.entries():
                if pred(e):
                    return e
            time.sleep(0.05)
        raise AssertionError(f"no {what} within {timeout}s; record tail: {self.entries()[-15:]}")


def stop(proc, timeout=10.0):
    proc.send_signal(signal.SIGTERM)
    return proc.wait(timeout)
