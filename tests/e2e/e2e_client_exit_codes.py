"""vornclient's exit codes, as scripts see them, against the real server and
the PBX simulator."""
import socket
import subprocess
import time
import unittest

from e2e_client import PASSWORD, configuration, numbering_table
from vornrun import BIN, Pbxsim, Sandbox, Trace, free_port, kermit


class ClientExitCodes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()
        (cls.box.root / "pw").write_text(PASSWORD + "\n")
        (cls.box.root / "wrong").write_text("errado\n")
        cls.sim = Pbxsim(cls.box, "COM1")
        cls.sim.command("tables hold")
        cls.port = free_port()
        cls.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": cls.port},
                                "Ramal": {"Chave": kermit(PASSWORD.encode())}})
        cls.server = cls.box.start("vorn53", trace=Trace(cls.box))
        cls.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202",
                         what="mode frame")
        cls.sim.command("send 07" + configuration().hex())
        cls.sim.command("send 03" + numbering_table().hex())
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", cls.port)) == 0:
                    break
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.box.close()

    def client(self, *args, env=None):
        e = self.box.env(**(env or {}))
        e.pop("VORN_PASSWORD", None)
        return subprocess.run([str(BIN / "vornclient"), *args], env=e, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=30)

    def test_exit_codes_as_a_table(self):
        port = str(self.port)
        pw = str(self.box.root / "pw")
        wrong = str(self.box.root / "wrong")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed_port = str(s.getsockname()[1])  # nobody listens once it is closed
        cases = [
            # name, arguments, exit code, text in stderr
            ("done", ["--port", port, "--password-file", pw, "--wait", "0", "query own"], 0, ""),
            ("bad option", ["--bogus"], 2, "Unknown option 'bogus'"),
            ("port not a number", ["--port", "20x0"], 2, "--port takes a whole number from 1 to 65535, not '20x0'"),
            ("port out of range", ["--port", "70000"], 2, "not '70000'"),
            ("host without value", ["--host", "--port", port], 2, "--host needs a value"),
            ("wait negative", ["--wait", "-5"], 2, "--wait takes a whole number"),
            ("no server", ["--port", closed_port, "--no-logon"], 1, "Connection refused"),
            ("unknown host", ["--host", "no-such-host.invalid", "--no-logon"], 1, "cannot find the host"),
            ("wrong password", ["--port", port, "--password-file", wrong, "query own"], 3, ""),
            # Told before anything else: no connection is even tried.
            ("unknown command", ["--port", closed_port, "--password-file", pw, "frobnicate"], 4,
             "frobnicate: unknown command 'frobnicate'"),
            ("a value out of range", ["--port", closed_port, "--password-file", pw, "query state 300"], 4,
             "'300' is not a party (a code from 0 to 255, or @NUMBER); usage: query state P"),
            ("commands in one word", ["--port", port, "--password-file", pw, "--wait", "0", "query own;query own; nop"],
             0, ""),
            ("a write too long for one PBX frame", ["--port", port, "--password-file", pw, "--wait", "0",
                                                    "write-table 1 " + "00" * 1504], 4, ""),
            ("log-on skipped", ["--port", port, "--wait", "0", "query own"], 5, "not logging on"),
            ("no log-on asked", ["--port", port, "--no-logon", "--wait", "0", "nop"], 0, ""),
        ]
        for name, args, code, err in cases:
            with self.subTest(name):
                r = self.client(*args)
                self.assertEqual(r.returncode, code, r.stderr + r.stdout)
                self.assertIn(err, r.stderr)

    def test_text_errors_go_to_standard_error(self):
        r = subprocess.run([str(BIN / "vornclient"), "--port", str(self.port), "--password-file",
                            str(self.box.root / "pw"), "--wait", "0"], input="query state 300\nquery own\n",
                           env=self.box.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 4)
        self.assertIn("error: '300' is not a party", r.stderr)
        self.assertNotIn("error", r.stdout)
        self.assertIn("query own: 2117 (17)", r.stdout)

    def test_json_lines_carry_the_time(self):
        import json
        r = self.client("--json", "--port", str(self.port), "--password-file", str(self.box.root / "pw"),
                        "--wait", "0", "query own")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertGreater(len(lines), 3)
        for line in lines:
            self.assertRegex(line["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            # The time first, then the keys in the order the client wrote them.
            self.assertEqual(list(line)[0], "time")
        reply = next(line for line in lines if line.get("type") == 0)
        self.assertEqual(list(reply), ["time", "type", "msg", "query", "code", "value", "name", "for"])
        self.assertEqual(lines[0]["event"], "connected")

    def test_version(self):
        r = self.client("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^vornclient \d+\.\d+")


if __name__ == "__main__":
    unittest.main()
