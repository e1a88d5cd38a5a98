"""The real server answering the attendant queue against pbxsim, also when
an application leaves and when the link goes away, and mode 4 kept up by
the applications' refreshes."""
import json
import time
import unittest

from e2e_client import Client
from vornrun import Pbxsim, Sandbox, Trace, free_port, read_ini, stop

SCENARIOS = __import__("pathlib").Path(__file__).resolve().parents[2] / "sim" / "scenarios"


def calls(sim, what):
    return [e for e in sim.entries() if e["dir"] == "pbx" and e["ev"] == "call" and e.get("what") == what]


class QueueMorning(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.sim = Pbxsim(self.box, "COM1", "--scenario", str(SCENARIOS / "morning-queue.txt"))
        self.box.accept_terms(**{
            "Serial": {"Porta": "COM1"},
            "TCP/IP": {"Porta": free_port()},
            "PABX": {"Atendedores": "11,12,13,"},
            "Ramal": {"Modo Inicialização": "2"},
        })
        self.trace = Trace(self.box)
        self.server = self.box.start("vorn53", trace=self.trace)

    def test_every_presented_call_is_answered_by_party_95_and_handed_on(self):
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            served = {e["line"] for e in calls(self.sim, "service") if e.get("ext") == 95}
            if served >= set(range(1, 11)):
                break
            time.sleep(0.2)
        offered = {e["line"] for e in calls(self.sim, "offer")}
        answered = [e["line"] for e in calls(self.sim, "answer") if e.get("ext") == 95]
        served = {e["line"] for e in calls(self.sim, "service") if e.get("ext") == 95}
        self.assertEqual(offered, set(range(1, 11)))
        self.assertEqual(served, set(range(1, 11)), calls(self.sim, "answer"))
        # One at a time, in the order the calls came.
        self.assertEqual(answered, list(range(1, 11)))
        # Party 95 went under the server for the queue and back out once it was empty.
        got = [d for _, d in self.sim.received()]
        self.assertIn("031e015f", got)
        deadline = time.monotonic() + 5
        while "031e005f" not in got and time.monotonic() < deadline:
            time.sleep(0.1)
            got = [d for _, d in self.sim.received()]
        self.assertIn("031e005f", got)
        self.assertNotIn("alarm", [e["ev"] for e in self.trace.events()])
        self.assertEqual(stop(self.server), 0)


def extension(sim, ext):
    state = json.loads(sim.command("state")[3:])
    return next((e for e in state["extensions"] if e["ext"] == ext), {"ext": ext, "state": 0, "flags": 0})


def sandbox_with_pbxsim(test, tcp, **sections):
    """A sandbox for `test` with pbxsim on COM1, the server's settings and the
    applications' password (the simulated PBX's code 1234)."""
    test.box = Sandbox()
    test.addCleanup(test.box.close)
    (test.box.root / "pw").write_text("234\n")
    test.sim = Pbxsim(test.box, "COM1")
    test.port = free_port()
    test.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": test.port, **tcp}, **sections})
    test.trace = Trace(test.box)


class QueueAcrossEvents(unittest.TestCase):
    """The server answers the queue (mode 2, the simulated PBX's attendants
    10 and 11) while applications come and go and the link goes away."""

    def setUp(self):
        sandbox_with_pbxsim(self, {}, PABX={"Atendedores": "11,12,"}, Ramal={"Modo Inicialização": "2"})
        self.server = self.box.start("vorn53", trace=self.trace)
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")

    def test_an_application_leaving_leaves_the_attendants_under_the_server(self):
        stays = Client(self.box, self.port)
        leaves = Client(self.box, self.port)
        for c in (stays, leaves):
            c.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", timeout=15, what="log-on")
        self.assertTrue(extension(self.sim, 10)["flags"] & 0x20, "the attendant is under the server")
        leaves.send("supervise 10")
        leaves.wait_for(lambda o: o.get("event") == "sent" and o.get("command") == "supervise 10", what="sent")
        self.assertEqual(leaves.close(), 0)
        time.sleep(1.6)  # past the after-removal check
        got = [d for _, d in self.sim.received()]
        self.assertNotIn("031e000a", got)
        self.assertNotIn("031203", got, "the other application keeps the queue answered")
        self.assertTrue(extension(self.sim, 10)["flags"] & 0x20, "still under the server")
        self.assertEqual(stays.close(), 0)
        self.assertEqual(stop(self.server), 0)

    def test_a_call_in_hand_when_the_link_goes_is_handed_on_once_it_is_back(self):
        # The hand-on waits behind the pick-up's late acknowledgement (under
        # the server's first retransmission time), which leaves the time to
        # unplug the PBX while party 95 has the call. Should the hand-on win
        # that race on a loaded machine, the next call tries again.
        self.sim.command("ack-delay 190")
        for line in (1, 2, 3):
            self.sim.command(f"call-in {line} att 11332244{line:02}")
            deadline = time.monotonic() + 10
            while not any(e.get("ext") == 95 and e["line"] == line for e in calls(self.sim, "answer")):
                self.assertLess(time.monotonic(), deadline, "party 95 did not answer")
                time.sleep(0.005)
            self.sim.command("silent on")
            if not any(e.get("ext") == 95 and e["line"] == line for e in calls(self.sim, "service")):
                break
            self.sim.command("silent off")
            time.sleep(9)  # the announcement ends the call
        else:
            self.fail("the hand-on always came before the silence")
        time.sleep(6)
        self.sim.command("silent off")
        self.sim.command("ack-delay 0")
        self.sim.wait_for(lambda e: e["dir"] == "pbx" and e["ev"] == "call" and e.get("what") == "service"
                          and e.get("ext") == 95 and e["line"] == line, timeout=20, what="handed on after the loss")
        deadline = time.monotonic() + 5
        while extension(self.sim, 95)["state"] != 0:
            self.assertLess(time.monotonic(), deadline, "party 95 is back on the hook")
            time.sleep(0.1)
        self.assertNotIn("alarm", [e["ev"] for e in self.trace.events()])
        self.assertEqual(stop(self.server), 0)


class Mode4Refresh(unittest.TestCase):
    def setUp(self):
        sandbox_with_pbxsim(self, {"Limite Refresh": "4", "Indicar falha refresh": "1"},
                            Ramal={"Modo Inicialização": "4"})
        self.server = self.box.start("vorn53", trace=self.trace, VORN_AUTO_OK="1")

    def test_refreshing_keeps_mode_4_and_a_silent_application_is_dropped(self):
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        steady = Client(self.box, self.port)
        quitter = Client(self.box, self.port)
        for c in (steady, quitter):
            c.wait_for(lambda o: o.get("event") == "logon", timeout=15, what="logon")
            c.send("refresh")
        # The one that stops refreshing is dropped once the limit has passed;
        # the other, refreshing every second, stays, and so does mode 4.
        for _ in range(8):
            steady.send("refresh")
            time.sleep(1)
        quitter.wait_for(lambda o: o.get("event") == "closed", timeout=5, what="the silent one dropped")
        got = [d for _, d in self.sim.received()]
        self.assertNotIn("031203", got)
        self.assertEqual(read_ini(self.box.windir / "vorn53.ini")["Ramal"]["Modo Inicialização"], "4")

        # No refresh at all: the PBX goes to mode 3, the stored mode with it,
        # and the alarm says why.
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031203",
                          timeout=10, what="mode 3")
        steady.wait_for(lambda o: o.get("event") == "closed", timeout=5, what="the steady one dropped too")
        alarm = self.trace.wait_for(lambda e: e["ev"] == "alarm", what="alarm")
        self.assertIn("deixaram de se comunicar", json.dumps(alarm, ensure_ascii=False))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if read_ini(self.box.windir / "vorn53.ini")["Ramal"]["Modo Inicialização"] == "3":
                break
            time.sleep(0.1)
        self.assertEqual(read_ini(self.box.windir / "vorn53.ini")["Ramal"]["Modo Inicialização"], "3")
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
