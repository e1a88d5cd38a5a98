"""The real server when the serial line itself fails: the PBX goes away and
comes back on a new pseudo-terminal, and no port is there at start."""
import os
import signal
import socket
import time
import unittest

from e2e_client import Client
from vornrun import Pbxsim, Sandbox, Trace, app_frame, free_port, read_ini, stop

# With no password stored the server takes the last three digits of the
# simulated PBX's code.
PASSWORD = "234"


def lamp_events(trace, name):
    return [e["lit"] for e in trace.events() if e["ev"] == "lamp" and e["lamp"] == name]


def mode_frame(e):
    return e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202"


class LinkRecovery(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        (self.box.root / "pw").write_text(PASSWORD + "\n")
        self.port = free_port()
        self.trace = Trace(self.box)

    def start_server(self, serial_port="COM1"):
        self.box.accept_terms(**{"Serial": {"Porta": serial_port}, "TCP/IP": {"Porta": self.port}})
        self.server = self.box.start("vorn53", trace=self.trace)

    def test_pbx_away_for_ten_seconds_comes_back_by_itself(self):
        sim = Pbxsim(self.box, "COM1")
        self.start_server()
        sim.wait_for(mode_frame, what="mode frame")
        client = Client(self.box, self.port, "--follow")
        client.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", what="log-on")

        # Unplugged: the pseudo-terminal and its name go away.
        self.assertEqual(stop(sim.proc), 0)
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Erro", "lit": True}, timeout=8, what="Erro lit")
        time.sleep(10 - 4)
        blink = lamp_events(self.trace, "Erro")
        self.assertGreaterEqual(blink.count(True), 2, blink)
        self.assertGreaterEqual(blink.count(False), 2, blink)

        # Plugged back: the PBX boots and reports in; the server initializes
        # it again without being told.
        sim = Pbxsim(self.box, "COM1")
        sim.wait_for(mode_frame, timeout=8, what="mode frame after the restart")
        time.sleep(2.5)
        after = len(lamp_events(self.trace, "Erro"))
        self.assertFalse(lamp_events(self.trace, "Erro")[-1])
        time.sleep(2.5)
        self.assertEqual(len(lamp_events(self.trace, "Erro")), after, "Erro still blinking")

        # The applications' events come back, and the mirror with them.
        sim.command("call-in 5 2020 0800123")
        client.wait_for(lambda o: o.get("type") == 12 and o.get("line") == 5, timeout=10, what="line event")
        client.send("query line-state 5")
        self.assertNotEqual(client.wait_for(lambda o: o.get("type") == 0, what="query reply")["value"], 0)
        client.proc.terminate()
        client.proc.wait(10)
        self.assertEqual(stop(self.server), 0)

    def test_a_pbx_that_stops_reading_never_stops_the_server(self):
        # The far side of the line stops reading (the PBX hangs; here pbxsim is
        # stopped): big table writes fill the line within seconds, and an
        # application's query is still answered at once all along.
        sim = Pbxsim(self.box, "COM1")
        self.start_server()
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, timeout=30, what="tables")
        app = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.addCleanup(app.close)
        app.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        app.sendall(app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD.encode()))
        time.sleep(1)
        app.setblocking(False)
        try:
            while app.recv(65536):
                pass
        except BlockingIOError:
            pass
        os.kill(sim.proc.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(sim.proc.pid, signal.SIGCONT))
        reply = bytes([0x55, 0x03, 0x00, 0x00, 0x00])  # query 0x00's answer
        worst = 0.0
        end = time.monotonic() + 25
        while time.monotonic() < end:
            app.sendall(app_frame(0x61, bytes([200]) + (1400).to_bytes(2, "little") + bytes(1400)))
            asked = time.monotonic()
            app.sendall(app_frame(0x00))
            got = b""
            while reply not in got and time.monotonic() - asked < 10:
                try:
                    got += app.recv(65536)
                except BlockingIOError:
                    time.sleep(0.001)
            self.assertIn(reply, got, "no answer to the query")
            worst = max(worst, time.monotonic() - asked)
            time.sleep(0.2)
        self.assertLess(worst, 0.5, f"a query waited {worst:.3f} s")
        self.assertIsNone(self.server.poll())
        os.kill(sim.proc.pid, signal.SIGCONT)
        self.assertEqual(stop(self.server), 0)

    def test_no_port_at_start_is_searched_for_until_it_appears(self):
        self.start_server(serial_port="")
        self.trace.wait_for(lambda e: e.get("ev") == "alarm", timeout=10, what="port alarm")
        time.sleep(1.5)
        # No ninth name was ever shown.
        fields = [e["text"] for e in self.trace.events() if e["ev"] == "field" and e["id"] == 1003]
        self.assertNotIn("COM9", fields)
        sim = Pbxsim(self.box, "COM3")
        sim.wait_for(mode_frame, timeout=10, what="mode frame on the port found later")
        self.trace.wait_for(lambda e: e == {"ev": "field", "id": 1003, "text": "COM3"}, what="port field")
        self.assertEqual(read_ini(self.box.windir / "vorn53.ini")["Serial"]["Porta"], "COM3")
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
