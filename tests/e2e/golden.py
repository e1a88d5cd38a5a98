"""The golden captures of the PBX link (tests/golden): each is what one
server build said to the simulated PBX playing one scenario, recorded with
the server's --capture. Replayed with pbxsim --replay --expect against the
build they were taken from, they hold its wire behaviour: a change in what
goes on the wire fails them; tests/golden/record.py records them anew, and
pbxsim --replay FILE --update rewrites one from a replay.

Each golden: the scenario, the server's settings, how long the scenario is
given, and how it is replayed (at the recorded times, or by order)."""
import subprocess
import time
from pathlib import Path

from vornrun import BIN, Pbxsim, Sandbox, free_port, stop

HERE = Path(__file__).resolve().parent
GOLDEN = HERE.parent / "golden"

QUEUE_ATTENDANTS = {"PABX": {"Atendedores": "11,12,13,"}, "Ramal": {"Modo Inicialização": "2"}}

# name: (scenario, settings, seconds, by order)
SCENARIOS = {
    "switchboard": ("switchboard.txt", {}, 21, False),
    "link-loss": ("link-loss.txt", {}, 20, False),
    "table-write": ("table-write.txt", {"PABX": {"Atendedores": "11,12,"}}, 11, False),
    "queue": ("queue.txt", QUEUE_ATTENDANTS, 30, False),
}
BUILDS = {"vorn53": "newer", "vorn31": "older"}


def capture_path(name, build):
    return GOLDEN / f"{name}-{build}.pcapng"


def settings(box, name, build, changed=None):
    sections = {"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port(), "Debug": free_port()}}
    sections.update(SCENARIOS[name][1])
    sections.update(changed or {})
    box.accept_terms(ini=f"{build}.ini", **sections)


def record(name, build, out):
    """Runs the scenario against the build, the server capturing into out."""
    scenario, _, seconds, _ = SCENARIOS[name]
    box = Sandbox()
    try:
        Pbxsim(box, "COM1", "--family", BUILDS[build], "--scenario", str(GOLDEN / scenario))
        settings(box, name, build)
        server = box.start(build, "--capture", str(out))
        time.sleep(seconds)
        if stop(server) != 0:
            raise AssertionError(server.stderr.read().decode())
    finally:
        box.close()


def replay(name, build, capture=None, changed=None, timeout=120, mode="--expect"):
    """The capture's PBX side against a fresh server of the build (its
    settings changed by `changed`), compared (or, mode --update, written
    anew): pbxsim's exit code and what it printed."""
    capture = capture or capture_path(name, build)
    by_order = SCENARIOS[name][3]
    box = Sandbox()
    try:
        link = box.devdir / "COM1"
        link.unlink()
        args = [str(BIN / "pbxsim"), "--link", str(link), "--replay", str(capture), mode]
        if by_order:
            args.append("--by-order")
        sim = subprocess.Popen(args, env=box.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        box.procs.append(sim)
        deadline = time.monotonic() + 10
        while not link.exists():
            if sim.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("pbxsim did not start: " + sim.stderr.read().decode())
            time.sleep(0.02)
        settings(box, name, build, changed)
        server = box.start(build)
        out, err = sim.communicate(timeout=timeout)
        stop(server)
        return sim.returncode, out.decode() + err.decode()
    finally:
        box.close()
