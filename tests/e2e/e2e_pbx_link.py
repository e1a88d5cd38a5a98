"""The real server against the PBX simulator on a pseudo-terminal: the mode
at start-up, a healthy link, rejected frames, and the PBX falling silent."""
import signal
import time
import unittest

from vornrun import Pbxsim, Sandbox, Trace, free_port, stop


def lamp_events(trace, name):
    return [e["lit"] for e in trace.events() if e["ev"] == "lamp" and e["lamp"] == name]


class PbxLink(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.sim = Pbxsim(self.box, "COM1")
        # A PBX still starting: it reports in but keeps its tables back, so
        # the server keeps sending its mode and the link carries only that.
        self.sim.command("tables hold")
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port()}})
        self.trace = Trace(self.box)
        self.server = self.box.start("vorn53", trace=self.trace)

    def mode_frames(self):
        return [t for t, data in self.sim.received() if data == "031202"]

    def test_startup_sends_the_mode_and_the_link_stays_healthy(self):
        self.trace.wait_for(lambda e: e == {"ev": "field", "id": 1003, "text": "COM1"}, what="port field")
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202",
                          what="mode frame")
        # Until the PBX delivers its tables the mode goes out again every 5 s.
        deadline = time.monotonic() + 12
        while len(self.mode_frames()) < 3 and time.monotonic() < deadline:
            time.sleep(0.1)
        times = self.mode_frames()
        self.assertGreaterEqual(len(times), 3, times)
        for a, b in zip(times, times[1:]):
            self.assertAlmostEqual(b - a, 5000, delta=400)
        self.assertIn(True, lamp_events(self.trace, "Rx"))
        self.assertIn(True, lamp_events(self.trace, "Tx"))
        self.assertNotIn(True, lamp_events(self.trace, "Erro"))
        self.assertNotIn(True, lamp_events(self.trace, "Ok"))
        self.assertNotIn("alarm", [e["ev"] for e in self.trace.events()])
        st = self.sim.status()
        self.assertEqual(st["rxBadFcs"], 0)
        self.assertGreater(st["acksReceived"], 0)
        self.assertEqual(stop(self.server), 0)

    def test_rejected_frames_are_sent_again_and_the_link_survives(self):
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame", what="first frame")
        self.sim.command("reject 2")
        before = len(self.mode_frames())
        deadline = time.monotonic() + 15
        while len(self.mode_frames()) <= before and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreater(len(self.mode_frames()), before, "no mode frame accepted after the rejections")
        rejected = [e for e in self.sim.entries() if e["dir"] == "rx" and e["ev"] == "rejected"]
        self.assertEqual(len(rejected), 2)
        # The same frame came back with the same sequence number.
        self.assertEqual(len({e["seq"] for e in rejected}), 1)
        self.assertNotIn(True, lamp_events(self.trace, "Erro"))

    def test_erro_blinks_while_the_pbx_is_silent_and_stops_when_it_is_back(self):
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame", what="first frame")
        self.sim.command("silent on")
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Erro", "lit": True}, timeout=8, what="Erro lit")
        time.sleep(2.5)
        blink = lamp_events(self.trace, "Erro")
        self.assertGreaterEqual(blink.count(True), 2, blink)
        self.assertGreaterEqual(blink.count(False), 2, blink)
        self.sim.command("silent off")
        time.sleep(2.5)
        after = len(lamp_events(self.trace, "Erro"))
        self.assertFalse(lamp_events(self.trace, "Erro")[-1])
        time.sleep(2.5)
        self.assertEqual(len(lamp_events(self.trace, "Erro")), after, "Erro still blinking")
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["t"] > 0, what="frames again")
        self.assertEqual(stop(self.server), 0)

    def test_a_close_while_a_frame_waits_for_the_pbx_still_tells_it_mode_three(self):
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202",
                          what="mode frame")
        # The PBX stops in the middle of its next frame for a second; the
        # acknowledgements it owes wait behind it.
        self.sim.command("stall 1000")
        deadline = time.monotonic() + 5
        while self.sim.status()["stall"] != "active":
            self.assertLess(time.monotonic(), deadline, "the stall never began")
            time.sleep(0.01)
        start = time.monotonic()
        self.server.send_signal(signal.SIGTERM)
        code = self.server.wait(10)
        took = time.monotonic() - start
        self.assertEqual(code, 0)
        # The mode frame went out and was acknowledged once the PBX went on:
        # the server left well before its 3 s limit, not at it.
        modes = [d for _, d in self.sim.received()]
        self.assertIn("031203", modes)
        self.assertLess(took, 2.6, took)


if __name__ == "__main__":
    unittest.main()
