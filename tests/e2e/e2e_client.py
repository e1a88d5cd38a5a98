"""The client tool against the real server and the PBX simulator: log-on
before and after the PBX tables, the snapshot, queries, a dial reaching the
PBX as key frames and the call's events coming back, a party lock between two
applications, a wrong password, one extension supervised by two applications, a table
block written to the PBX and confirmed, then read back."""
import json
import queue
import subprocess
import threading
import time
import unittest

from vornrun import BIN, Pbxsim, Sandbox, Trace, free_port, kermit, stop

PASSWORD = "segredo"


def untimed(line):
    """A JSON line of the client without its time stamp, which every line has."""
    obj = json.loads(line)
    assert "time" in obj, obj
    del obj["time"]
    return obj


def numbering_table():
    """Extensions 1, 10 and 17 are 2101, 2110 and 2117; the rest have no number."""
    t = bytearray([0xFF] * 192)
    t[2:4] = bytes([0x21, 0x01])
    t[20:22] = bytes([0x21, 0x1A])  # 0 is coded as 10
    t[34:36] = bytes([0x21, 0x17])
    return bytes(t)


def configuration():
    """Extension numbers begin with 2 (feature 1); dialling starts with 5 (feature 9)."""
    c = bytearray(39)
    c[26 + 1] = 2
    c[26 + 9] = 5
    return bytes(c)


class Client:
    """vornclient reading commands from a pipe, its JSON lines collected."""

    def __init__(self, box, port, *args):
        self.proc = subprocess.Popen(
            [str(BIN / "vornclient"), "--json", "--port", str(port), "--password-file", str(box.root / "pw"), *args],
            env=box.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            cwd=box.root)
        box.procs.append(self.proc)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(untimed(line))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, pred, timeout=10.0, what="line"):
        for obj in self.seen:
            if pred(obj):
                self.seen.remove(obj)
                return obj
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                obj = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if pred(obj):
                return obj
            self.seen.append(obj)
        raise AssertionError(f"no {what} within {timeout}s; seen: {self.seen[-10:]}")

    def until(self, pred, timeout=10.0, what="line"):
        """Every line up to and including the first that matches."""
        got = []
        self.wait_for(lambda o: got.append(o) or pred(o), timeout, what)
        return got

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(10)


class ClientAgainstServer(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        (self.box.root / "pw").write_text(PASSWORD + "\n")
        self.sim = Pbxsim(self.box, "COM1")
        # The test gives the server tables of its own (load_tables); the
        # simulated PBX keeps its model's back.
        self.sim.command("tables hold")
        self.port = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"},
                                 "TCP/IP": {"Porta": self.port},
                                 "Ramal": {"Chave": kermit(PASSWORD.encode())}})
        self.server = self.box.start("vorn53", trace=Trace(self.box))
        # The link is up once the mode has reached the PBX.
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202",
                          what="mode frame")
        self.wait_listening()

    def wait_listening(self):
        import socket
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise AssertionError("the server does not listen")

    def run_client(self, *args, password=None, timeout=20):
        if password is not None:
            (self.box.root / "pw2").write_text(password + "\n")
        pw = self.box.root / ("pw2" if password is not None else "pw")
        done = subprocess.run([str(BIN / "vornclient"), "--json", "--port", str(self.port), "--password-file", str(pw),
                               *args], env=self.box.env(), capture_output=True, text=True, timeout=timeout)
        return done.returncode, [untimed(line) for line in done.stdout.splitlines()]

    def load_tables(self):
        self.sim.command("send 07" + configuration().hex())
        self.sim.command("send 03" + numbering_table().hex())

    def test_a_table_write_is_confirmed_once_the_pbx_has_it_and_reads_back(self):
        self.load_tables()
        client = Client(self.box, self.port)
        client.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", what="snapshot")
        # The PBX takes its time over the acknowledgement: the confirmation
        # waits for it.
        self.sim.command("ack-delay 150")
        client.send("write-table 200 0102")
        done = client.wait_for(lambda o: o.get("type") == 24, what="write confirmation")
        self.assertEqual((done["writeId"], done["for"]), (200, {"code": 0x61, "command": "write-table"}))
        self.assertTrue(any(e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "0309c80102"
                            for e in self.sim.entries()))
        self.sim.command("ack-delay 0")
        client.send("read-table 200")
        table = client.wait_for(lambda o: o.get("type") == 9, what="table reply")
        self.assertEqual((table["table"], table["data"], table["for"]),
                         (200, "0102", {"code": 0x60, "command": "read-table"}))
        # A PBX that never acknowledges: after the five attempts (6.2 s) the
        # waiting application hears that its write was not delivered.
        self.sim.command("noack on")
        client.send("write-table 200 0304")
        answer = client.wait_for(lambda o: o.get("type") in (11, 24), what="refusal", timeout=15)
        self.assertEqual((answer["type"], answer.get("code"), answer["for"]),
                         (11, 7, {"code": 0x61, "command": "write-table"}))
        self.sim.command("noack off")
        # A command the server did not deliver fails the run.
        self.assertEqual(client.close(), 4)

    def test_logon_snapshot_queries_and_a_dial(self):
        # Before the PBX has sent its numbering the server turns the log-on away.
        code, out = self.run_client("--logon-timeout", "1", "query own")
        self.assertEqual(code, 3)
        self.assertIn({"type": 11, "msg": "status", "code": 1, "text": "PBX tables not loaded",
                       "for": {"code": 0x71, "command": "logon"}}, out)

        self.load_tables()
        client = Client(self.box, self.port)
        snapshot = client.until(lambda o: o.get("event") == "logon" and o.get("stage") == "done", what="snapshot")
        messages = [o for o in snapshot if "type" in o]
        self.assertEqual(messages[0]["type"], 10)
        # The configuration comes before the numbering: the own extension has
        # no name yet, rather than one it will not have a moment later.
        self.assertEqual(messages[0]["ownExtension"], {"code": 17})
        self.assertEqual(messages[0]["featureDigits"]["9"], 5)
        self.assertEqual(messages[1]["type"], 7)
        self.assertEqual(messages[1]["numbers"][1], "2101")
        self.assertEqual(messages[1]["numbers"][10], "2110")
        self.assertEqual([m["type"] for m in messages[2:-3]], [17] * 97)
        self.assertEqual(messages[3]["party"], {"code": 1, "name": "2101"})
        self.assertEqual([m["type"] for m in messages[-3:]], [27, 28, 18])

        client.send("query own")
        reply = client.wait_for(lambda o: o.get("type") == 0, what="query reply")
        self.assertEqual(reply["value"], 17)  # pbxsim's own extension
        self.assertEqual(reply["for"], {"code": 0x00, "command": "query own"})
        # The snapshot answers the log-on; an event answers nothing.
        self.assertEqual({m["for"]["command"] for m in messages}, {"logon"})
        client.send("query party-of 2110")
        self.assertEqual(client.wait_for(lambda o: o.get("type") == 0, what="query reply")["value"], 10)
        client.send("query number-of @2110")
        self.assertEqual(client.wait_for(lambda o: o.get("type") == 0, what="query reply")["display"], "2110")

        self.sim.command("mark dial")
        client.send("dial 0800123")
        client.wait_for(lambda o: o.get("event") == "sent" and o.get("command") == "dial 0800123", what="dial sent")
        expected = ["0205", "0200", "0208", "0200", "0200", "0201", "0202", "0203"]

        def dial_frames():
            entries = self.sim.entries()
            start = next(i for i, e in enumerate(entries) if e.get("ev") == "mark" and e.get("text") == "dial")
            return [e["data"] for e in entries[start:] if e["dir"] == "rx" and e["ev"] == "frame"]

        deadline = time.monotonic() + 10
        while dial_frames()[:len(expected)] != expected and time.monotonic() < deadline:
            time.sleep(0.05)
        # The prefix (feature digit 9), then the digits, on the second key channel.
        self.assertEqual(dial_frames()[:len(expected)], expected)

        # The PBX reports the call: line 5 connects the own extension 2117
        # with 2110 (a short line record of kind 0 in an event message).
        self.sim.command("send 01" + bytes([0x45, 17, 10, 0xBB, 0xBB, 0]).hex())
        line = client.wait_for(lambda o: o.get("type") == 12 and o.get("line") == 5, what="line event")
        self.assertNotIn("for", line)
        self.assertEqual(line["line"], 5)
        self.assertEqual(line["a"], {"code": 17, "name": "2117"})
        self.assertEqual(line["b"], {"code": 10, "name": "2110"})
        self.assertEqual(line["state"], 0x20)
        # (The simulated PBX reports the dialling of its own accord as well.)
        client.wait_for(lambda o: o.get("type") == 6 and o["state"] == 0x20, what="own state 0x20")
        client.send("query line-state 5")
        self.assertEqual(client.wait_for(lambda o: o.get("type") == 0, what="query reply")["value"], 0x20)
        self.assertEqual(client.close(), 0)
        self.assertIsNone(self.server.poll())
        self.assertEqual(stop(self.server), 0)

    def test_a_lock_holds_against_a_second_application_and_a_wrong_password_is_refused(self):
        self.load_tables()
        first = Client(self.box, self.port)
        first.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", what="log-on")
        first.send("lock @2110")
        lock = first.wait_for(lambda o: o.get("type") == 20, what="lock reply")
        self.assertEqual(lock["party"], {"code": 10, "name": "2110"})
        self.assertTrue(lock["granted"])

        # Refused, each answer naming its command; a refused command fails the run.
        code, out = self.run_client("--wait", "0", "lock 10", ";", "supervise 10")
        self.assertEqual(code, 4)
        replies = [o for o in out if o.get("type") == 20]
        self.assertEqual([(r["granted"], r["for"]) for r in replies],
                         [(False, {"code": 0x43, "command": "lock"}), (False, {"code": 0x40, "command": "supervise"})])
        self.assertNotIn("031e010a", [d for _, d in self.sim.received()])

        code, out = self.run_client("query own", password="errada")
        self.assertEqual(code, 3)
        self.assertIn({"type": 11, "msg": "status", "code": 5, "text": "wrong password",
                       "for": {"code": 0x71, "command": "logon"}}, out)
        self.assertFalse([o for o in out if o.get("type") == 0])
        self.assertEqual(first.close(), 0)

    def test_an_extension_stays_supervised_until_the_last_application_that_supervises_it_leaves(self):
        self.load_tables()
        first = Client(self.box, self.port)
        second = Client(self.box, self.port)
        for c in (first, second):
            c.wait_for(lambda o: o.get("event") == "logon" and o.get("stage") == "done", what="log-on")
            c.send("supervise 12")
            c.wait_for(lambda o: o.get("event") == "sent" and o.get("command") == "supervise 12", what="sent")
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031e010c",
                          what="supervision on")
        off = "031e000c"
        self.assertEqual(first.close(), 0)
        # The after-removal check runs a second later; the PBX must not have
        # been told to stop supervising 12 by then, nor after it.
        time.sleep(1.6)
        self.assertNotIn(off, [d for _, d in self.sim.received()])
        second.send("query own")
        self.assertEqual(second.wait_for(lambda o: o.get("type") == 0, what="query reply")["value"], 17)
        self.assertEqual(second.close(), 0)
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == off,
                          what="supervision off")
        self.assertEqual([d for _, d in self.sim.received()].count(off), 1)
        self.assertIsNone(self.server.poll())
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
