"""vorngate against the real server and the PBX simulator, as browsers use
it over WebSocket: log-on and snapshot, events, a call placed and answered,
a table write confirmed, a lock held by one browser and refused to another,
a stalled browser closed without harm to the others, the server's loss told
and mended, pages from other origins refused, and the rule that an address
beyond this machine takes TLS. Every message both ways is checked against
the gateway's JSON Schema."""
import asyncio
import base64
import os
import socket
import ssl
import subprocess
import time
import unittest
import urllib.request

from gatewayrun import MISSING, PASSWORD, Browser, Rig, WEB
from vornrun import BIN, Sandbox, free_port, stop, write_ini


def on_line(b_party, state_family):
    """A line record whose second party is b_party, in a state of that family
    (0x40 offered, ringing; 0x80 in conversation). Calls show in the line
    records: message 17 tells only the party status lists."""
    return lambda m: (m.get("type") == 12 and m["b"]["code"] == b_party
                      and (m["state"] & 0xC0) == state_family)


@unittest.skipIf(MISSING, MISSING)
class GatewayAgainstServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig({"QueueLimit": 65536})
        cls.sim = cls.rig.sim

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def run_async(self, coro):
        return asyncio.run(asyncio.wait_for(coro, 90))

    def test_logon_snapshot_events_and_a_call_placed_and_answered(self):
        async def body():
            b = await Browser.open(self, self.rig)
            # Before the log-on the gateway sends nothing on: it says so.
            await b.send("query own", id="early")
            err = await b.get(lambda m: m.get("event") == "error")
            self.assertEqual(err["id"], "early")
            self.assertIn("log on first", err["text"])
            # A wrong password: told, with the log-on's id, and nothing else follows.
            got, ident = await b.log_on("errada")
            self.assertEqual((got[-1]["stage"], got[-1]["id"]), ("failed", ident))
            self.assertIn({"type": 11, "msg": "status", "code": 5, "text": "wrong password",
                           "for": {"code": 0x71, "command": "logon"}, "id": ident}, got)

            got, ident = await b.log_on()
            messages = [m for m in got if "type" in m]
            self.assertEqual(messages[0]["type"], 10, messages[:3])
            self.assertEqual(messages[0]["ownExtension"], {"code": 17})  # no name before the numbering
            self.assertEqual(messages[1]["type"], 7)
            self.assertEqual(messages[-1]["type"], 18)
            self.assertEqual({(m["for"]["command"], m["id"]) for m in messages}, {("logon", ident)})
            states = [m for m in messages if m["type"] == 17]
            self.assertEqual(states[20]["party"], {"code": 20, "name": "2020"})
            # Type 28 names its parties as the line records do.
            self.assertIn("code", next(m for m in messages if m["type"] == 28)["a"])

            # The own extension 2017 calls 2020; 2020 answers; the browser hangs up.
            self.sim.command("mark dial")
            ident = await b.send("dial", digits="2020")
            sent = await b.get(lambda m: m.get("event") == "sent")
            self.assertEqual((sent["command"], sent["code"], sent["id"]), ("dial 2020", 0x25, ident))
            self.assertEqual((await b.get(lambda m: m.get("event") == "done"))["id"], ident)
            line = await b.get(lambda m: m.get("type") == 12 and m["b"]["code"] == 20 and m["state"] == 0x20,
                               what="2017 calling 2020")
            self.assertEqual((line["a"], line["stateName"]), ({"code": 17, "name": "2017"}, "calling"))
            self.sim.command("answer 20")
            talking = await b.get(on_line(20, 0x80), what="2020 talking")
            self.assertEqual(talking["line"], line["line"])
            await b.send("hangup")
            await b.get(lambda m: m.get("type") == 12 and m["line"] == line["line"] and m["state"] in (0, 3),
                        what="the line cleared")
            await b.close()
        self.run_async(body())

    def test_a_table_write_is_confirmed_with_its_id(self):
        async def body():
            b = await Browser.open(self, self.rig)
            await b.log_on()
            ident = await b.send("write-table", writeId=200, data="0102")
            done = await b.get(lambda m: m.get("type") == 24, what="the write's confirmation")
            self.assertEqual((done["writeId"], done["id"], done["for"]["command"]), (200, ident, "write-table"))
            self.assertTrue(any(e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "0309c80102"
                                for e in self.sim.entries()))
            ident = await b.send("read-table", table=200)
            table = await b.get(lambda m: m.get("type") == 9, what="the table")
            self.assertEqual((table["table"], table["data"], table["id"]), (200, "0102", ident))
            await b.close()
        self.run_async(body())

    def test_a_lock_held_by_one_browser_is_refused_to_another(self):
        async def body():
            first = await Browser.open(self, self.rig)
            second = await Browser.open(self, self.rig)
            for b in (first, second):
                await b.log_on()
            ident = await first.send("lock", party="2030")
            lock = await first.get(lambda m: m.get("type") == 20)
            self.assertEqual((lock["party"], lock["granted"], lock["id"]), ({"code": 30, "name": "2030"}, True, ident))
            # The other browser names the party by its code, or by the object a message gave it.
            ident = await second.send("lock", party=30)
            refused = await second.get(lambda m: m.get("type") == 20)
            self.assertEqual((refused["granted"], refused["id"], refused["for"]["command"]), (False, ident, "lock"))
            ident = await second.send("supervise", party={"code": 30, "name": "2030"})
            refused = await second.get(lambda m: m.get("type") == 20)
            self.assertEqual((refused["granted"], refused["for"]["command"], refused["id"]), (False, "supervise", ident))
            self.assertNotIn("031e011e", [d for _, d in self.sim.received()])
            # A mistake is the sender's alone, with its id.
            ident = await second.send("lock", party=300, check=False)
            err = await second.get(lambda m: m.get("event") == "error")
            self.assertEqual(err["id"], ident)
            self.assertIn("'300' is not a party", err["text"])
            for b in (first, second):
                await b.close()
        self.run_async(body())

    def test_a_stalled_browser_is_closed_and_the_others_go_on(self):
        async def body():
            other = await Browser.open(self, self.rig)
            await other.log_on()
            stalled = StalledBrowser(self.rig.gport)
            # Snapshot after snapshot for a browser that reads nothing.
            stalled.send_commands([{"command": "logon", "password": PASSWORD}] * 400)
            started = time.monotonic()
            line = self.rig.wait_log(lambda l: "too slow" in l, timeout=30, what="the stalled browser closed")
            self.assertIn("more than the 65536 allowed", line)
            self.assertTrue(stalled.closed_within(10), "the stalled browser's connection stays open")
            self.assertLess(time.monotonic() - started, 30)
            # The server and the other browser never noticed.
            self.sim.command("call-in 7 40 0800555")
            await other.get(lambda m: m.get("type") == 12 and m["b"]["code"] == 40, what="the other browser's event")
            ident = await other.send("query own")
            self.assertEqual((await other.get(lambda m: m.get("type") == 0))["id"], ident)
            self.sim.command("drop 7")
            await other.close()
        self.run_async(body())

    def test_a_page_is_served_and_a_page_of_another_origin_is_refused(self):
        page = urllib.request.urlopen(f"http://127.0.0.1:{self.rig.gport}/", timeout=10)
        self.assertEqual(page.headers["Content-Type"], "text/html; charset=utf-8")
        self.assertEqual(page.read(), (WEB / "switchboard.html").read_bytes())
        for path in ("/../README.md", "/.hidden", "/nothing.html"):
            with self.subTest(path), self.assertRaises(urllib.error.HTTPError) as e:
                urllib.request.urlopen(f"http://127.0.0.1:{self.rig.gport}{path}", timeout=10)
            self.assertEqual(e.exception.code, 404)

        async def body():
            import websockets
            with self.assertRaises(websockets.exceptions.InvalidStatusCode) as e:
                await websockets.connect(self.rig.url(), origin="http://evil.example", open_timeout=10)
            self.assertEqual(e.exception.status_code, 403)
            for origin in (f"http://127.0.0.1:{self.rig.gport}", f"http://localhost:{self.rig.gport}"):
                b = await Browser.open(self, self.rig, origin=origin)
                await b.send("nop")
                await b.get(lambda m: m.get("event") == "error", what="an answer")
                await b.close()
        self.run_async(body())
        self.rig.wait_log(lambda l: "evil.example was refused" in l, what="the refusal logged")


class StalledBrowser:
    """A WebSocket client that sends and never reads, on a small receive
    buffer."""

    def __init__(self, port):
        self.s = socket.socket()
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.s.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head

    def send_commands(self, commands):
        import json
        for c in commands:
            data = json.dumps(c).encode()
            mask = os.urandom(4)
            assert len(data) < 126
            self.s.sendall(bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def closed_within(self, seconds):
        """Reads what waits, until the gateway's end of the connection."""
        self.s.settimeout(seconds)
        try:
            while self.s.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            self.s.close()


@unittest.skipIf(MISSING, MISSING)
class GatewayWhenTheServerGoes(unittest.TestCase):
    def test_a_lost_server_is_told_and_the_browser_is_logged_on_again(self):
        rig = Rig()
        self.addCleanup(rig.close)

        async def body():
            b = await Browser.open(self, rig)
            await b.log_on()
            # At shutdown the server only closes the connection.
            self.assertEqual(stop(rig.server), 0)
            lost = await b.get(lambda m: m.get("event") == "server" and m["stage"] == "lost", what="the loss")
            self.assertEqual(lost["retryMs"], 500)
            # Refused while the server is away, then tried less and less often.
            retry = await b.get(lambda m: m.get("event") == "server" and m["stage"] == "lost", what="a retry")
            self.assertEqual(retry["retryMs"], 1000)
            ident = await b.send("query own")
            err = await b.get(lambda m: m.get("event") == "error")
            self.assertEqual(err["id"], ident)
            rig.server = rig.start_server()
            await b.get(lambda m: m.get("event") == "server" and m["stage"] == "connected", timeout=20,
                        what="the server back")
            done = await b.get(lambda m: m.get("event") == "logon" and m["stage"] == "done", what="logged on again")
            self.assertNotIn("id", done)
            ident = await b.send("query own")
            self.assertEqual((await b.get(lambda m: m.get("type") == 0))["value"], 17)
            await b.close()
        asyncio.run(asyncio.wait_for(body(), 90))


@unittest.skipIf(MISSING, MISSING)
class GatewayBeyondThisMachine(unittest.TestCase):
    """An address other than the loopback reaches other machines: TLS and
    an Origin list, or the gateway does not start."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def run_gateway(self, settings):
        write_ini(self.box.windir / "vorngate.ini", {"Gateway": settings})
        return subprocess.run([str(BIN / "vorngate")], env=self.box.env(), capture_output=True, text=True, timeout=20)

    def test_without_tls_or_origins_it_refuses_to_start(self):
        port = free_port()
        for settings, text in [
            ({"Listen": "0.0.0.0"}, "needs TLS"),
            ({"Listen": "0.0.0.0", "Certificate": "c.pem", "Key": "k.pem"}, "needs the pages allowed"),
            ({"Certificate": "c.pem"}, "Certificate and Key go together"),
        ]:
            with self.subTest(text):
                r = self.run_gateway({"Port": port, **settings})
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(text, r.stderr)

    def test_with_tls_a_listed_origin_is_served_and_another_refused(self):
        if subprocess.run(["sh", "-c", "command -v openssl"], capture_output=True).returncode != 0:
            self.skipTest("openssl is missing (scripts/setup.sh installs it)")
        cert, key = self.box.root / "cert.pem", self.box.root / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True)
        port = free_port()
        write_ini(self.box.windir / "vorngate.ini", {"Gateway": {
            "Port": port, "ServerPort": free_port(), "Certificate": cert, "Key": key,
            "Origins": "https://switchboard.example, https://crm.example:8443"}})
        gateway = self.box.start("vorngate")
        context = ssl.create_default_context(cafile=str(cert))

        async def body():
            import websockets
            deadline = time.monotonic() + 10
            while True:
                try:
                    ws = await websockets.connect(f"wss://127.0.0.1:{port}/", ssl=context, open_timeout=5,
                                                  origin="https://crm.example:8443")
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    await asyncio.sleep(0.1)
            await ws.send('{"command":"nop"}')
            self.assertIn("log on first", await asyncio.wait_for(ws.recv(), 10))
            await ws.close()
            with self.assertRaises(websockets.exceptions.InvalidStatusCode):
                await websockets.connect(f"wss://127.0.0.1:{port}/", ssl=context, open_timeout=5,
                                         origin="https://evil.example")
        asyncio.run(asyncio.wait_for(body(), 60))
        self.assertIsNone(gateway.poll())


if __name__ == "__main__":
    unittest.main()
