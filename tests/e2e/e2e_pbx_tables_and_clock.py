"""The real server against the simulated PBX model: the tables load, the
attendant positions are taken over and their class is written back, and the
PC's clock and the PBX's clock are kept in step (on the fake clock)."""
import calendar
import time
import unittest

from vornrun import Pbxsim, Sandbox, Trace, free_port, stop


def frames_from_server(sim):
    return [data for _, data in sim.received()]


class TablesAndClock(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.sim = Pbxsim(self.box, "COM1")
        self.box.accept_terms(**{
            "Serial": {"Porta": "COM1"},
            "TCP/IP": {"Porta": free_port()},
            "PABX": {"Atendedores": "11,12,"},  # the simulated PBX's attendant positions 10 and 11
            "Ramal": {"Modo Inicialização": "2"},
        })
        self.trace = Trace(self.box)
        self.server = self.box.start("vorn53", trace=self.trace)

    def test_tables_load_and_the_attendants_are_taken_over(self):
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        self.trace.wait_for(lambda e: e == {"ev": "window", "state": "hidden"}, what="window hidden")
        deadline = time.monotonic() + 10
        want = ["031e010a", "031e010b", "030883", "03088a"]
        while time.monotonic() < deadline:
            got = frames_from_server(self.sim)
            if all(w in got for w in want) and any(d.startswith("030983") for d in got):
                break
            time.sleep(0.1)
        got = frames_from_server(self.sim)
        order = [got.index(w) for w in want]
        self.assertEqual(order, sorted(order), got)
        write = next(d for d in got if d.startswith("030983"))
        table = bytes.fromhex(write[6:])
        self.assertEqual(len(table), 96)
        self.assertEqual((table[10], table[11]), (95, 95))
        # Once the tables are in, the mode is not sent again every 5 s.
        modes = got.count("031202")
        time.sleep(6)
        self.assertEqual(frames_from_server(self.sim).count("031202"), modes)
        state = self.sim.command("state")
        self.assertIn('"serverSeen":true', state)
        self.assertNotIn("alarm", [e["ev"] for e in self.trace.events()])
        self.assertEqual(stop(self.server), 0)

    def fake_clock_offset_ms(self):
        return int(self.box.clock.read_text().split()[0])

    def test_the_pbx_clock_sets_the_pc_and_an_unset_one_gets_the_pcs(self):
        self.trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        # The PBX's clock is the master: the PC (the fake clock) follows it.
        self.sim.command("clock set 2005-03-01 10:00")
        target = calendar.timegm(time.strptime("2005-03-01 10:00", "%Y-%m-%d %H:%M"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            pc = time.time() + self.fake_clock_offset_ms() / 1000
            local = pc + time.localtime(pc).tm_gmtoff
            if abs(local - target) < 120:
                break
            time.sleep(0.1)
        self.assertLess(abs(local - target), 120, "the PC clock did not follow the PBX")

        # A PBX clock before September 2002 counts as not set: the server
        # writes the PC's time into the PBX's table 0.
        self.sim.command("mark unset")
        self.sim.command("clock set 2002-08-01 10:00")
        write = self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"].startswith("03090014"),
                                  what="clock write")
        bcd = bytes.fromhex(write["data"][8:])
        year, month, day = bcd[5], bcd[4], bcd[3]
        self.assertEqual((year, month, day), (0x05, 0x03, 0x01))  # the PC's date, BCD
        state = self.sim.command("state")
        self.assertIn('"clock":"2005-03-01', state)
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
