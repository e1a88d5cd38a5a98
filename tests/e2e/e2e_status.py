"""The status service of the real server against pbxsim: the metrics parse
with a real Prometheus parser and their counters move as the PBX drives a
call through the queue, a rejected frame that is sent again, a link loss
and a lock-out; the status document and `vornclient status` say the same;
clients that stall on the page never hold up the applications."""
import json
import socket
import struct
import subprocess
import time
import unittest

from statusrun import Rig, frames
from vornrun import BIN

try:
    from prometheus_client.parser import text_string_to_metric_families
    MISSING = None
except ImportError:
    MISSING = "python3-prometheus-client is missing (scripts/setup.sh installs it)"


def samples(text):
    """{(name, labels...): value} from the real parser, counters under their _total names."""
    out = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            out[(s.name, *sorted(s.labels.items()))] = s.value
    return out


@unittest.skipIf(MISSING, MISSING)
class Metrics(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.close)

    def metrics(self):
        return samples(self.rig.get("/metrics"))

    def until(self, pred, timeout, what):
        self.rig.wait(lambda: pred(self.metrics()), timeout, what)
        return self.metrics()

    def test_counters_move_as_the_pbx_and_the_applications_act(self):
        m = self.metrics()
        self.assertEqual(m[("vorn_pbx_link_up",)], 1)
        self.assertEqual(m[("vorn_init_mode",)], 2)
        self.assertEqual(m[("vorn_build_info", ("program", "vorn53"), ("version", "1.9 08/2004"))], 1)
        self.assertGreater(m[("vorn_pbx_frames_received_total",)], 0)
        for key in [("vorn_pbx_retransmissions_total",), ("vorn_queue_calls_queued_total",),
                    ("vorn_app_lockouts_total",), ("vorn_pbx_link_losses_total",)]:
            self.assertEqual(m[key], 0, key)

        # A call to the attendants, whose first key frame the PBX rejects:
        # sent again after its time-out, then picked up and handed on.
        self.rig.sim.command("reject 1")
        self.rig.sim.command("call-in 3 att 0800123")
        m = self.until(lambda m: m[("vorn_queue_calls_finished_total", ("outcome", "delivered"))] >= 1, 20,
                       "call handed on")
        self.assertEqual(m[("vorn_queue_calls_queued_total",)], 1)
        self.assertEqual(m[("vorn_queue_calls_picked_up_total",)], 1)
        self.assertEqual(m[("vorn_pbx_rejections_total", ("direction", "received"))], 1)
        self.assertGreaterEqual(m[("vorn_pbx_retransmissions_total",)], 1)
        self.assertEqual(m[("vorn_pbx_frames_given_up_total",)], 0)

        # Five wrong passwords from this address within a minute lock it out;
        # the next log-on is refused without a look at its password.
        wrong = [self.rig.app(b"wrong") for _ in range(5)]
        for s in wrong:
            frames(s, lambda kind, p: kind == 11 and p == b"\x05")
            s.close()
        late = self.rig.app()
        frames(late, lambda kind, p: kind == 11 and p == b"\x05")
        late.close()
        m = self.metrics()
        self.assertEqual(m[("vorn_app_logons_total", ("outcome", "wrong_password"))], 5)
        self.assertEqual(m[("vorn_app_logons_total", ("outcome", "locked_out"))], 1)
        self.assertEqual(m[("vorn_app_lockouts_total",)], 1)
        self.assertEqual(m[("vorn_app_locked_out_addresses",)], 1)

        # The PBX falls silent: silent seconds, a reset, the link lost.
        self.rig.sim.command("silent on")
        m = self.until(lambda m: m[("vorn_pbx_link_up",)] == 0, 15, "link down")
        self.assertEqual(m[("vorn_pbx_link_losses_total",)], 1)
        self.assertGreaterEqual(m[("vorn_pbx_silent_seconds_total",)], 4)
        self.assertGreaterEqual(m[("vorn_pbx_link_resets_total",)], 1)
        self.assertGreaterEqual(m[("vorn_pbx_port_reopens_total",)], 4)
        self.assertEqual(self.rig.status()["link"]["state"], "lost")
        self.rig.sim.command("silent off")
        self.until(lambda m: m[("vorn_pbx_link_up",)] == 1, 15, "link back")

        # The document, the summary and the service manager's line agree.
        doc = self.rig.status()
        self.assertEqual(doc["summary"], "PBX link up, mode 2, 0 applications logged on, 0 calls queued")
        self.assertNotIn(b"Chave", json.dumps(doc).encode())
        out = subprocess.run([str(BIN / "vornclient"), "--status-port", str(self.rig.sport), "status"],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("PBX link     : up on COM1\n", out.stdout)
        self.assertIn("Mode         : 2 (PC atendendo a fila)\n", out.stdout)
        out = subprocess.run([str(BIN / "vornclient"), "--status-port", str(self.rig.sport), "--json", "status"],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(json.loads(out.stdout)["mode"]["value"], 2)


class StalledClients(unittest.TestCase):
    """A page that never reads its live document, a request never finished
    and many live pages: an application's events still come at once."""

    def test_applications_are_served_while_http_clients_stall(self):
        rig = Rig()
        self.addCleanup(rig.close)
        app = rig.app()
        frames(app, lambda kind, p: kind == 18)  # the snapshot's end
        stalled = []
        for request in (b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n", b"GET /status.json HTTP/1.1\r\nHo"):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", rig.sport))
            s.sendall(request)
            stalled.append(s)
        readers = []
        for _ in range(50):
            r = socket.create_connection(("127.0.0.1", rig.sport))
            r.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
            r.setblocking(False)
            readers.append(r)

        worst = 0.0
        steps = ["call-in 1 20 0800123", "answer 20", "hangup 20"]
        for i in range(42):
            # Every round changes what the page shows (a call rings, is
            # answered, ends), so each live page is pushed documents meanwhile.
            rig.sim.command(steps[i % 3])
            t0 = time.monotonic()
            rig.sim.command("send 02" + struct.pack("<q", i).hex())
            frames(app, lambda kind, p: kind == 19 and p == struct.pack("<q", i))
            worst = max(worst, time.monotonic() - t0)
            for r in readers:
                try:
                    while r.recv(65536):
                        pass
                except BlockingIOError:
                    pass
        self.assertLess(worst, 0.5, "an application waited behind the stalled HTTP clients")

        # A request never finished is closed once it has made no progress
        # for the connection time-out (10 s).
        half = stalled[1]
        half.settimeout(30)
        start = time.monotonic()
        self.assertEqual(half.recv(65536), b"")
        self.assertLess(time.monotonic() - start, 25)
        self.assertIn("PBX link up", rig.status()["summary"])
        for s in stalled + readers:
            s.close()
        app.close()


if __name__ == "__main__":
    unittest.main()
