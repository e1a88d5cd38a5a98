"""The gateway beside the server and the PBX simulator, for the gateway's
end-to-end tests: a browser-like WebSocket client whose every message, both
ways, is checked against the gateway's JSON Schema."""
import asyncio
import json
import queue
import threading
import time
from pathlib import Path

from vornrun import Pbxsim, Sandbox, Trace, free_port, kermit, write_ini

try:
    import jsonschema
    import websockets
    MISSING = None
except ImportError as e:  # the Debian packages python3-websockets and python3-jsonschema
    MISSING = f"{e.name} is missing (python3-websockets, python3-jsonschema; scripts/setup.sh installs them)"

ROOT = Path(__file__).resolve().parents[2]
SCHEMA = ROOT / "tools" / "gateway" / "vorngate.schema.json"
WEB = ROOT / "tools" / "web"
PASSWORD = "segredo"


def validators():
    schema = json.loads(SCHEMA.read_text())
    messages = jsonschema.Draft202012Validator(schema)
    commands = jsonschema.Draft202012Validator({"$defs": schema["$defs"], "$ref": "#/$defs/command"})
    return messages, commands


class Rig:
    """pbxsim (its default PBX: extensions 0-95 numbered 2000-2095, own
    extension 17), vorn53 and vorngate, each in the sandbox."""

    def __init__(self, gateway_settings=None):
        self.box = Sandbox()
        self.sim = Pbxsim(self.box, "COM1")
        self.port = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": self.port},
                                 "Ramal": {"Chave": kermit(PASSWORD.encode())}})
        self.server = self.start_server()
        self.gport = free_port()
        settings = {"Port": self.gport, "ServerPort": self.port, "Web": str(WEB)}
        settings.update(gateway_settings or {})
        write_ini(self.box.windir / "vorngate.ini", {"Gateway": settings})
        self.gateway = self.box.start("vorngate")
        self.log = queue.Queue()
        self.log_lines = []
        threading.Thread(target=self._read_log, daemon=True).start()
        self.wait_log(lambda line: "listening on" in line, what="the gateway listening")

    def start_server(self):
        """vorn53, once it has set its mode at the PBX (a restarted one sets it again)."""
        self.sim.command("mark server")
        server = self.box.start("vorn53", trace=Trace(self.box))

        def mode_set():
            entries = self.sim.entries()
            start = max(i for i, e in enumerate(entries) if e.get("ev") == "mark" and e.get("text") == "server")
            return any(e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202" for e in entries[start:])

        deadline = time.monotonic() + 10
        while not mode_set():
            if time.monotonic() > deadline:
                raise AssertionError(f"vorn53 set no mode; record tail: {self.sim.entries()[-10:]}")
            time.sleep(0.05)
        return server

    def _read_log(self):
        for raw in self.gateway.stderr:
            self.log.put(raw.decode(errors="replace").rstrip("\n"))

    def wait_log(self, pred, timeout=10.0, what="log line"):
        for line in self.log_lines:
            if pred(line):
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.log.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.log_lines.append(line)
            if pred(line):
                return line
        raise AssertionError(f"no {what} within {timeout}s; log: {self.log_lines[-10:]}")

    def url(self, path="/"):
        return f"ws://127.0.0.1:{self.gport}{path}"

    def close(self):
        self.box.close()


class Browser:
    """A WebSocket client of the gateway, as a page is one. Every message it
    sends and gets is checked against the schema."""

    def __init__(self, test, ws, messages, commands):
        self.test, self.ws, self.messages, self.commands = test, ws, messages, commands
        self.seen = []
        self.next_id = 1

    @classmethod
    async def open(cls, test, rig, **kwargs):
        messages, commands = validators()
        ws = await websockets.connect(rig.url(), open_timeout=10, **kwargs)
        return cls(test, ws, messages, commands)

    async def send(self, command, check=True, **fields):
        """Sends the command with an id of its own; `check` False for a
        mistake made on purpose, which the schema would not let through."""
        obj = {"command": command, **fields}
        if "id" not in obj:
            obj["id"] = self.next_id
            self.next_id += 1
        if check:
            errors = [e.message for e in self.commands.iter_errors(obj)]
            self.test.assertEqual(errors, [], obj)
        await self.ws.send(json.dumps(obj))
        return obj["id"]

    async def get(self, pred, timeout=10.0, what="message"):
        for m in self.seen:
            if pred(m):
                self.seen.remove(m)
                return m
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {what} within {timeout}s; seen: {self.seen[-8:]}")
            try:
                text = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                continue
            m = json.loads(text)
            errors = [e.message for e in self.messages.iter_errors(m)]
            self.test.assertEqual(errors, [], m)
            if pred(m):
                return m
            self.seen.append(m)

    async def until(self, pred, timeout=10.0, what="message"):
        """Every message not yet taken, up to and including the first that matches."""
        got = []
        await self.get(lambda m: got.append(m) or pred(m), timeout, what)
        self.seen = [m for m in self.seen if not any(m is g for g in got)]
        return got

    async def log_on(self, password=PASSWORD):
        ident = await self.send("logon", password=password)
        return await self.until(lambda m: m.get("event") == "logon" and m.get("stage") in ("done", "failed"),
                                what="the log-on's end"), ident

    async def close(self):
        await self.ws.close()
