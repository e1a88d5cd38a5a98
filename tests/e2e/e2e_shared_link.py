"""The real server and pbxsim with everyone on the PBX link at once: the
server's own table reads while an application initializes an extension, and
one application flooding the link while another application and the
attendant queue need it."""
import socket
import time
import unittest

from vornrun import Pbxsim, Sandbox, Trace, app_frame, free_port, kermit, stop

PASSWORD = b"segredo"
STATUS = 11
SNAPSHOT_END = 18


class App:
    """An application on a plain socket: command frames out, the server's
    frames (type, payload) collected as they come."""

    def __init__(self, port):
        deadline = time.monotonic() + 10
        while True:  # the server may still be starting
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.pending = b""
        self.got = []

    def close(self):
        self.sock.close()

    def send(self, code, payload=b""):
        self.sock.setblocking(True)
        self.sock.sendall(app_frame(code, payload))
        self.sock.setblocking(False)

    def read(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.pending += chunk
        except BlockingIOError:
            pass
        while len(self.pending) >= 4 and self.pending[0] == 0x55:
            n = self.pending[1] | self.pending[2] << 8
            if len(self.pending) < 3 + n:
                break
            self.got.append((self.pending[3], self.pending[4:3 + n]))
            self.pending = self.pending[3 + n:]
        return self.got

    def log_on(self, timeout=20):
        """Asks again while the PBX tables are still loading."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.got.clear()
            self.send(0x71, bytes([len(PASSWORD)]) + PASSWORD)
            asked = time.monotonic()
            while time.monotonic() - asked < 1:
                if any(t == SNAPSHOT_END for t, _ in self.read()):
                    self.got.clear()
                    return
                if (STATUS, b"\x01") in self.got:
                    break
                time.sleep(0.005)
            time.sleep(0.02)
        raise AssertionError("no log-on")

    def statuses(self):
        return [p for t, p in self.read() if t == STATUS]


class SharedLink(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.sim = Pbxsim(self.box, "COM1")
        self.port = free_port()
        self.box.accept_terms(**{
            "Serial": {"Porta": "COM1"},
            "TCP/IP": {"Porta": self.port},
            # The simulated PBX's attendant positions 10 and 11, and 12, which
            # the server's class write makes one.
            "PABX": {"Atendedores": "11,12,13,"},
            "Ramal": {"Modo Inicialização": "2", "Chave": kermit(PASSWORD)},
        })
        self.trace = Trace(self.box)

    def start_server(self):
        self.server = self.box.start("vorn53", trace=self.trace)

    def app(self):
        a = App(self.port)
        self.addCleanup(a.close)
        return a

    def received(self):
        """(kind, data) of the record in its order: frames from the server, and marks."""
        out = []
        for e in self.sim.entries():
            if e["dir"] == "rx" and e["ev"] == "frame":
                out.append(("frame", e["data"]))
            elif e["dir"] == "ctl" and e["ev"] == "mark":
                out.append(("mark", e["text"]))
        return out

    def test_an_early_extension_initialization_leaves_the_attendants_class_write(self):
        # A slow link: between the server's read of table 0x83 and its answer
        # lie the initializations of the attendants, and the application's
        # 0x40 comes within them.
        self.sim.command("ack-delay 150")
        self.start_server()
        app = self.app()
        app.log_on()
        app.send(0x40, bytes([20]))
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031e0114",
                          timeout=10, what="the application's 0x40")
        write = self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"].startswith("030983"),
                                  timeout=10, what="the attendants' class write")
        table = bytes.fromhex(write["data"][6:])
        self.assertEqual(len(table), 96)
        self.assertEqual((table[10], table[11], table[12]), (95, 95, 95))
        got = [d for k, d in self.received() if k == "frame"]
        self.assertLess(got.index("031e0114"), got.index(write["data"]))
        self.assertEqual(got.count("030883"), 1)
        self.assertEqual(stop(self.server), 0)

    def test_a_flooding_application_holds_up_neither_another_nor_the_queue(self):
        self.start_server()
        flooder = self.app()
        other = self.app()
        flooder.log_on()
        other.log_on()
        flood = 6000
        flooder.sock.setblocking(True)
        flooder.sock.sendall(app_frame(0x27, b"\x01") * flood)
        flooder.sock.setblocking(False)
        time.sleep(0.3)
        self.sim.command("mark both")
        other.send(0x27, b"\x02")
        self.sim.command("call-in 3 att 1133001100")
        pick_up = "055f04fefc0d"
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "0102",
                          timeout=30, what="the other application's key")
        self.sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"].startswith(pick_up),
                          timeout=30, what="the queue's pick-up")
        record = self.received()
        after = record[record.index(("mark", "both")):]
        flood_frames = [i for i, (k, d) in enumerate(after) if (k, d) == ("frame", "0101")]
        other_at = after.index(("frame", "0102"))
        pick_up_at = next(i for i, (k, d) in enumerate(after) if k == "frame" and d.startswith(pick_up))
        # The flood's frames ahead of each: a few, where they used to wait
        # for thousands.
        self.assertLessEqual(sum(1 for i in flood_frames if i < other_at), 20)
        self.assertLessEqual(sum(1 for i in flood_frames if i < pick_up_at), 40)
        self.assertGreater(len(flood_frames), 0, "the flood was over before")

        # The flood goes on to its end, whole, nothing refused.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if [d for k, d in self.received() if k == "frame"].count("0101") >= flood:
                break
            time.sleep(0.5)
        self.assertEqual([d for k, d in self.received() if k == "frame"].count("0101"), flood)
        self.assertEqual(flooder.statuses(), [])
        self.assertEqual(other.statuses(), [])
        self.assertEqual(stop(self.server), 0)


if __name__ == "__main__":
    unittest.main()
