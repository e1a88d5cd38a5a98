"""vorn31, the older build, against pbxsim playing the older PBX family
(46 lines): the start with its tables, a log-on whose snapshot covers lines
0 to 45 and nothing beyond, and the hand-on of command 0x54, whose action for
the party's idle report fires when the party is hung up at its end."""
import socket
import time
import unittest

from e2e_client import Client
from vornrun import Pbxsim, Sandbox, Trace, app_frame, free_port, stop

# With no password stored the server takes the last three digits of the
# simulated PBX's code 1234.
PASSWORD = "234"
LINE_RECORD = 12
END_OF_SNAPSHOT = 18


class App:
    """A bare application on loopback: log-on and the frames that follow."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def close(self):
        self.sock.close()

    def frame(self, deadline):
        """The next frame as (type, payload)."""
        while True:
            start = self.buf.find(b"\x55")
            if start >= 0 and len(self.buf) >= start + 3:
                n = self.buf[start + 1] | self.buf[start + 2] << 8
                if len(self.buf) >= start + 3 + n:
                    body = self.buf[start + 3:start + 3 + n]
                    self.buf = self.buf[start + 3 + n:]
                    return body[0], body[1:]
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no frame in time")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the connection")
            self.buf += chunk

    def snapshot(self, timeout=10.0):
        """Log on; the frames up to the end of the snapshot."""
        self.sock.sendall(app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD.encode()))
        deadline = time.monotonic() + timeout
        frames = []
        while True:
            t, payload = self.frame(deadline)
            frames.append((t, payload))
            if t == END_OF_SNAPSHOT:
                return frames


class Vorn31Start(unittest.TestCase):
    """vorn31 started against the older family in MODE, until its tables are in."""
    MODE = "0"

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        (self.box.root / "pw").write_text(PASSWORD + "\n")
        self.sim = Pbxsim(self.box, "COM1", "--family", "older")
        self.port = free_port()
        self.box.accept_terms(ini="vorn31.ini", **{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": self.port},
                                                    "Ramal": {"Modo Inicialização": self.MODE}})
        self.trace = Trace(self.box)
        self.server = self.box.start("vorn31", trace=self.trace)
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, timeout=20, what="Ok lamp")
        self.trace.wait_for(lambda e: e == {"ev": "window", "state": "hidden"}, what="window hidden")

    def settle(self):
        """Until pbxsim has nothing left to send: the server has every event."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            s = self.sim.status()
            if s["queued"] == 0 and not s["inFlight"]:
                return
            time.sleep(0.05)
        raise AssertionError(f"pbxsim still sending: {self.sim.status()}")



class Vorn31(Vorn31Start):
    def test_start_and_a_snapshot_of_the_46_lines(self):
        got = [d for _, d in self.sim.received()]
        self.assertIn("031200", got)
        self.assertIn('"family":"older"', self.sim.command("state"))
        # A call on every line the older PBX has.
        for line in range(1, 46):
            self.sim.command(f"call-in {line} {19 + line} 0800{line}")
            if line % 8 == 0:
                self.settle()
        self.settle()
        # A line record beyond the 46 lines, as no older PBX sends it: ignored.
        record = bytes([0xC0 | 50, 0xCE, 20, 0x80 | 50, 0xBB, 0, 14, 0, 0, 1, 0]) + bytes(10)
        self.sim.command("send 01" + record.hex())
        self.settle()
        app = App(self.port)
        self.addCleanup(app.close)
        frames = app.snapshot()
        self.assertEqual(frames[0][0], 10)
        records = [p for t, p in frames if t == LINE_RECORD]
        self.assertEqual([r[0] for r in records], list(range(1, 46)))
        for r in records:
            line = r[0]
            self.assertEqual((r[1], r[2], r[3], r[4]), (0xCE, 19 + line, 0x80 | line, 0x41), f"line {line}")
            self.assertEqual(r[7:7 + len(f"0800{line}")], f"0800{line}".encode())
        self.assertNotIn("alarm", [e["ev"] for e in self.trace.events()])
        self.assertEqual(stop(self.server), 0)

    def test_hand_on_acts_at_the_idle_report_of_its_hang_up(self):
        self.sim.command("call-in 5 20 0800123")
        self.sim.command("answer 20")
        client = Client(self.box, self.port)
        client.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", timeout=15, what="log-on")
        client.send("supervise 20")
        self.sim.wait_for(lambda e: e["dir"] == "pbx" and e["ev"] == "ext-init" and e.get("ext") == 20, what="20 taken over")
        # To the announcement, hung up, and line 5 taken back once idle.
        client.send("hand-on 20 5")
        took = self.sim.wait_for(lambda e: e["dir"] == "pbx" and e["ev"] == "call" and e.get("what") == "take",
                                 timeout=10, what="line 5 taken back")
        self.assertEqual((took["line"], took["ext"]), (5, 20))
        steps = []
        for e in self.sim.entries():
            if e["dir"] == "pbx" and e.get("ext") == 20 and e["ev"] in ("keys", "feature", "call"):
                steps.append(e.get("keys") or e.get("what") or f"feature {e['x']:#x}")
        self.assertEqual(steps[-7:], ["answer", "fc09", "service", "feature 0xfd", "on-hook", "fefc0d85", "take"], steps)
        state = self.sim.command("state")
        self.assertIn('{"ext":20,"number":"2020","state":129,"line":5', state)
        client.proc.stdin.close()
        client.proc.terminate()
        client.proc.wait(10)
        self.assertEqual(stop(self.server), 0)


class Vorn31Attending(Vorn31Start):
    MODE = "2"

    def modes_sent(self):
        return sum(1 for _, d in self.sim.received() if d == "0312" + "02")

    def test_every_fifth_party_notice_sends_the_mode_again_and_the_pbx_only_acknowledges_it(self):
        self.settle()
        before, repeats = self.modes_sent(), self.sim.status()["modeRepeats"]
        for _ in range(4):
            self.sim.command("send 6a14")  # a party notice for extension 20
        self.settle()
        time.sleep(0.2)
        self.assertEqual(self.modes_sent(), before, "four notices re-send nothing")
        self.sim.command("send 6a14")
        self.sim.wait_for(lambda e: e["dir"] == "pbx" and e["ev"] == "mode-repeat", what="mode repeated")
        self.assertEqual(self.modes_sent(), before + 1)
        # The PBX takes the same mode again with its acknowledgement alone:
        # no second copy of its state floods the link.
        self.assertEqual(self.sim.status()["modeRepeats"], repeats + 1)
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
