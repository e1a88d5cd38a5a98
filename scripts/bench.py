#!/usr/bin/env python3
"""Harness figures of the server against the simulator, in a sandbox of its
own on 127.0.0.1: the latency from a PBX event to each of 96 logged-on
applications (p50, p99), the server's CPU per PBX event and while idle, and
beside them the kernel's floor measured in the same run: the same 96 sends
of the same frame from a bare loop. Run after a build:
scripts/bench.sh [EVENTS]."""
import os
import selectors
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from vornrun import Pbxsim, Sandbox, Trace, free_port, stop  # noqa: E402
from soak import LOGON, kermit, PASSWORD  # noqa: E402

APPS = 96
HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] if v else float("nan")


def connect_apps(port):
    socks = []
    for _ in range(APPS):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(LOGON)
        socks.append(s)
    for s in socks:  # each until its snapshot has ended (type 18, empty)
        buf = b""
        while b"\x55\x01\x00\x12" not in buf:
            buf += s.recv(65536)
        s.setblocking(False)
    return socks


def wait_all(sel, marker, pending, t0, latencies, timeout=5.0):
    """Reads every application until each has received `marker`."""
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for key, _ in sel.select(0.05):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            key.data[0] += data
            if s in pending and marker in key.data[0]:
                latencies.append(time.monotonic() - t0)
                pending.discard(s)
                key.data[0] = b""


def floor(frame_bytes, events):
    """96 sends of the frame from a bare loop to 96 loopback readers."""
    lsn = socket.socket()
    lsn.bind(("127.0.0.1", 0))
    lsn.listen(APPS)
    outs, ins = [], []
    for _ in range(APPS):
        c = socket.create_connection(lsn.getsockname())
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        outs.append(c)
        ins.append(lsn.accept()[0])
    lat, cpu = [], 0.0
    for _ in range(events):
        c0, t0 = time.process_time(), time.monotonic()
        for c in outs:
            c.send(frame_bytes)
        cpu += time.process_time() - c0
        for r in ins:
            r.recv(65536)
        lat.append(time.monotonic() - t0)
    for s in outs + ins + [lsn]:
        s.close()
    return lat, cpu / events


def main():
    events = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    box = Sandbox()
    try:
        sim = Pbxsim(box, "COM1")
        port = free_port()
        box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": port},
                            "Ramal": {"Chave": kermit(PASSWORD)}})
        trace = Trace(box)
        server = box.start("vorn53", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, timeout=30, what="tables loaded")
        socks = connect_apps(port)
        sel = selectors.DefaultSelector()
        for s in socks:
            sel.register(s, selectors.EVENT_READ, [b""])

        time.sleep(1)
        c0, t0 = cpu_seconds(server.pid), time.monotonic()
        time.sleep(5)
        idle = (cpu_seconds(server.pid) - c0) / (time.monotonic() - t0)

        latencies = []
        c0, t0 = cpu_seconds(server.pid), time.monotonic()
        for i in range(events):
            marker = b"B%05d" % i
            sent = time.monotonic()
            sim.command("send 02" + marker.hex())
            wait_all(sel, marker, set(socks), sent, latencies)
        busy = time.monotonic() - t0
        per_event = (cpu_seconds(server.pid) - c0 - idle * busy) / events
        text = b"B00000"
        fl_lat, fl_cpu = floor(bytes([0x55, len(text) + 1, 0, 19]) + text, events)
        for s in socks:
            s.close()
        stop(server)
    finally:
        box.close()
    ms = 1000
    print(f"{'figure':<34} {'server':>12} {'kernel floor':>14}")
    print(f"{'event to 96 apps, p50 (ms)':<34} {pct(latencies, 50) * ms:>12.2f} {pct(fl_lat, 50) * ms:>14.3f}")
    print(f"{'event to 96 apps, p99 (ms)':<34} {pct(latencies, 99) * ms:>12.2f} {pct(fl_lat, 99) * ms:>14.3f}")
    print(f"{'CPU per PBX event (ms)':<34} {per_event * ms:>12.3f} {fl_cpu * ms:>14.3f}")
    print(f"{'idle CPU (% of one core)':<34} {idle * 100:>12.2f} {'':>14}")
    print(f"({events} events; the server's latency includes pbxsim, the pseudo-terminal and the 10 ms receive poll; "
          f"the floor is 96 sends from a bare Python loop, so it is an upper bound of the kernel's cost)")


if __name__ == "__main__":
    main()
