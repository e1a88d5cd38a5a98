"""The server beside pbxsim with its status page on a port of its own, in
mode 2 with three attendants: what the status page's tests share."""
import json
import socket
import time
import urllib.request

from vornrun import Pbxsim, Sandbox, app_frame, free_port, kermit

PASSWORD = b"status"


class Rig:
    def __init__(self, *pbxsim_args):
        self.box = Sandbox()
        try:
            self.sim = Pbxsim(self.box, "COM1", *pbxsim_args)
            self.port = free_port()
            self.sport = free_port()
            self.box.accept_terms(**{
                "Serial": {"Porta": "COM1"},
                "TCP/IP": {"Porta": self.port},
                "Estado": {"Porta": self.sport},
                "PABX": {"Atendedores": "11,12,13,"},
                "Ramal": {"Modo Inicialização": "2", "Chave": kermit(PASSWORD)},
            })
            self.server = self.box.start("vorn53", "--headless")
            self.url = f"http://127.0.0.1:{self.sport}"
            self.wait(lambda: self.status()["link"]["tablesLoaded"], 20, "the PBX tables loaded")
        except BaseException:
            self.box.close()
            raise

    def get(self, path, timeout=5):
        deadline = time.monotonic() + 10
        while True:
            try:
                with urllib.request.urlopen(self.url + path, timeout=timeout) as r:
                    return r.read().decode()
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def status(self):
        return json.loads(self.get("/status.json"))

    def wait(self, pred, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if pred():
                return
            time.sleep(0.05)
        raise AssertionError(f"no {what} within {timeout}s")

    def app(self, password=PASSWORD):
        """An application connection that has sent its log-on."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(app_frame(0x71, bytes([len(password)]) + password))
        return s

    def close(self):
        self.box.close()


def frames(sock, until, timeout=5.0):
    """Reads application frames (type, payload) until until(type, payload)."""
    buf = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        buf += chunk
        while len(buf) >= 3 and buf[0] == 0x55 and len(buf) >= 3 + (buf[1] | buf[2] << 8):
            n = buf[1] | buf[2] << 8
            kind, payload = buf[3], buf[4:3 + n]
            buf = buf[3 + n:]
            if until(kind, payload):
                return kind, payload
    raise AssertionError("the awaited frame did not come")
