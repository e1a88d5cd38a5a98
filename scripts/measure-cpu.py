#!/usr/bin/env python3
"""Measures the server's CPU use with the PBX link idle and with the PBX
silent, against the simulator, in a sandbox of its own (nothing outside it
is touched). Run after a build: scripts/measure-cpu.py [seconds]."""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from vornrun import Pbxsim, Sandbox, Trace, free_port  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def measure(pid, seconds):
    """Percent of one core: perf's task clock where perf is at hand (exact),
    else the kernel's tick-sampled account in /proc (coarser)."""
    if shutil.which("perf"):
        out = subprocess.run(["perf", "stat", "-x", ",", "-e", "task-clock", "-p", str(pid), "--", "sleep", str(seconds)],
                             capture_output=True, text=True).stderr
        for line in out.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("task-clock"):
                return float(fields[0]) / (seconds * 1000) * 100
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30
    box = Sandbox()
    try:
        sim = Pbxsim(box, "COM1")
        box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port()}})
        trace = Trace(box)
        server = box.start("vorn53", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="tables loaded")
        time.sleep(2)
        print(f"link idle:  {measure(server.pid, seconds):.2f}% of one core")
        sim.command("silent on")
        time.sleep(5)  # into the link-down state
        print(f"PBX silent: {measure(server.pid, seconds):.2f}% of one core")
    finally:
        box.close()


if __name__ == "__main__":
    main()
