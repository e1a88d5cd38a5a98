"""The capture of the PBX link end to end: what the server records with
--capture during a run replays against the same build with no difference,
and a server that says one thing differently on the wire is caught at that
frame; a full disk ends the capture, never the server; and tshark reads the
files as our own reader does."""
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import golden
from vornrun import BIN, Pbxsim, Sandbox, Trace, free_port, stop

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import pcapng  # noqa: E402

SCENARIO = "table-write"


class CaptureAndReplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="vorn-capture-"))
        cls.capture = cls.folder / "run.pcapng"
        golden.record(SCENARIO, "vorn53", cls.capture)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def server_frames(self, cap):
        return [p for p in cap.packets if p.direction == pcapng.TO_PBX and p.kind == pcapng.FRAME]

    def test_the_capture_replays_against_the_same_build_without_a_difference(self):
        code, out = golden.replay(SCENARIO, "vorn53", self.capture)
        self.assertEqual(code, 0, out)
        self.assertIn("the server said the same", out)

    def test_a_server_that_says_one_thing_differently_is_caught_at_that_frame(self):
        frames = [p.data for p in self.server_frames(pcapng.read(self.capture))]
        # The third frame initializes the second attendant, extension 11
        # (party 0x0b); a server told that it is extension 12 says 0x0c there.
        self.assertEqual(frames[2][4:7].hex(), "031e01")
        code, out = golden.replay(SCENARIO, "vorn53", self.capture, {"PABX": {"Atendedores": "11,13,"}})
        self.assertEqual(code, 1, out)
        self.assertIn("the server's frame 3 of", out)
        self.assertIn("capture: " + frames[2].hex(" "), out)
        self.assertIn("server:  " + pcapng.server_frame(frames[2][3], bytes.fromhex("031e010c")).hex(" "), out)

    def test_an_expectation_changed_in_a_copy_is_reported_with_both_sides(self):
        edited, real, wanted = self.edited_copy("edited.pcapng", 4)
        code, out = golden.replay(SCENARIO, "vorn53", edited)
        self.assertEqual(code, 1, out)
        self.assertIn("the server's frame 5 of", out)
        self.assertIn("capture: " + wanted.hex(" "), out)
        self.assertIn("server:  " + real.hex(" "), out)
        self.assertIn("before it in the capture:", out)

    def edited_copy(self, name, index):
        """A copy of the capture whose index-th server frame expects one bit
        more in its last data byte: the real frame and the edited one."""
        cap = pcapng.read(self.capture)
        wanted = self.server_frames(cap)[index]
        real = wanted.data
        wanted.data = pcapng.server_frame(real[3], real[4:-3] + bytes([real[-3] ^ 0x01]))
        path = self.folder / name
        pcapng.write(path, cap)
        return path, real, wanted.data

    def test_an_update_writes_what_the_server_says_as_the_expectation(self):
        edited, real, _ = self.edited_copy("outdated.pcapng", 4)
        code, out = golden.replay(SCENARIO, "vorn53", edited, mode="--update")
        self.assertEqual(code, 0, out)
        self.assertIn("written anew (the server said something else)", out)
        self.assertEqual(self.server_frames(pcapng.read(edited))[4].data, real)
        code, out = golden.replay(SCENARIO, "vorn53", edited)
        self.assertEqual(code, 0, out)
        self.assertIn("the server said the same", out)

    @unittest.skipUnless(shutil.which("tshark"), "tshark is not installed (scripts/setup.sh installs it)")
    def test_tshark_reads_every_packet_as_our_reader_does(self):
        ours = pcapng.read(self.capture).packets
        fields = subprocess.run(
            ["tshark", "-r", str(self.capture), "-T", "fields", "-E", "separator=|", "-e", "frame.time_epoch",
             "-e", "frame.len", "-e", "frame.p2p_dir", "-e", "frame.comment"],
            capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(len(fields), len(ours))
        for line, p in zip(fields, ours):
            epoch, length, direction, comment = line.split("|")
            self.assertEqual(round(float(epoch) * 1e6), p.time_us, line)
            self.assertEqual(int(length), 8 + len(p.data), line)
            want = {pcapng.TO_PBX: "0", pcapng.FROM_PBX: "1", pcapng.LINK: ""}[p.direction]
            self.assertEqual(direction, want, line)
            self.assertEqual(comment, p.comment, line)


class CaptureFaults(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.sim = Pbxsim(self.box, "COM1")

    def test_a_full_disk_stops_the_capture_with_one_line_and_the_server_goes_on(self):
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port()}})
        trace = Trace(self.box)
        server = self.box.start("vorn53", "--capture", "/dev/full", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        # The link goes on: the server keeps acknowledging the PBX's frames.
        acks = lambda: sum(1 for e in self.sim.entries() if e["dir"] == "rx" and e["ev"] == "ack")
        before = acks()
        time.sleep(1.5)
        self.assertGreater(acks(), before)
        self.assertIsNone(server.poll(), "the server ended")
        self.assertEqual(stop(server), 0)
        log = server.stderr.read().decode()
        stopped = [line for line in log.splitlines() if "capture of the PBX link" in line and "stopped" in line]
        self.assertEqual(len(stopped), 1, log)
        self.assertIn("No space left on device", stopped[0])

    def test_the_settings_name_the_capture_and_its_limits(self):
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port()},
                                 "Depuração": {"Captura": "link.pcapng", "Captura Tamanho": "1",
                                               "Captura Arquivos": "2"}})
        server = self.box.start("vorn53")
        path = self.box.windir / "link.pcapng"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (path.exists() and len(pcapng.read(path).packets) >= 4):
            time.sleep(0.1)
        self.assertEqual(stop(server), 0)
        packets = pcapng.read(path).packets
        self.assertEqual(packets[-1].kind, pcapng.EVENT)
        self.assertEqual(packets[-1].comment, "port closed for good")
        self.assertIn("1 MiB a file, 2 files", server.stderr.read().decode())

    def test_the_debug_trace_becomes_a_capture_of_the_same_frames(self):
        debug = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port(), "Debug": debug}})
        trace = Trace(self.box)
        server = self.box.start("vorn53", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "lamp", "lamp": "Ok", "lit": True}, what="Ok lamp")
        path = self.box.root / "trace.pcapng"
        locate = subprocess.Popen([str(BIN / "vornlocate"), "--trace", "127.0.0.1", str(debug), "--pcapng", str(path)],
                                  env=self.box.env(), stderr=subprocess.PIPE)
        self.box.procs.append(locate)
        time.sleep(0.5)
        sent = len(self.sim.received())
        # A gap in the PBX's event sequence: the server asks for its state.
        self.sim.command("seq-skip")
        self.sim.command("call-in 5 20 0800123")
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and len(self.sim.received()) > sent,
                          what="a frame from the server")
        time.sleep(0.5)
        upto = len(self.sim.received())
        locate.terminate()
        locate.wait(5)
        self.assertEqual(stop(server), 0)
        packets = pcapng.read(path).packets
        bodies = [p.data for p in packets if p.direction == pcapng.TO_PBX and p.kind == pcapng.FRAME]
        self.assertTrue(all(p.flags & 1 for p in packets if p.kind == pcapng.FRAME))
        for t, data in self.sim.received()[sent:upto]:
            self.assertTrue(any(b[1:] == bytes.fromhex(data) for b in bodies), (data, bodies))
        from_pbx = [p.data for p in packets if p.direction == pcapng.FROM_PBX and p.kind == pcapng.FRAME]
        self.assertIn(0x01, [f[0] for f in from_pbx])  # the events
        self.assertIn(b"\xff", [p.data for p in packets if p.direction == pcapng.TO_PBX and p.kind == pcapng.ACK])
        # Its frames lack the PBX's header bytes: no replay from it.
        replay = subprocess.run([str(BIN / "pbxsim"), "--replay", str(path)], env=self.box.env(),
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(replay.returncode, 2, replay.stderr)
        self.assertIn("debug trace", replay.stderr)


if __name__ == "__main__":
    unittest.main()
