"""The example switchboard page in a real browser: headless Chromium loads
it from vorngate, logs on, shows an extension ringing within a second of
the PBX ringing it, and a click on an extension's lamp reaches the PBX as
the dial keys of the server's own extension. The browser is driven over its
DevTools protocol, spoken with python3-websockets."""
import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from gatewayrun import MISSING, PASSWORD, Rig

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
WHY_SKIPPED = MISSING or (None if CHROMIUM else "chromium is missing (scripts/setup.sh installs it)")


class Page:
    """One page of the browser, over the DevTools protocol."""

    def __init__(self, ws):
        self.ws = ws
        self.next = 1

    async def call(self, method, **params):
        ident = self.next
        self.next += 1
        await self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            reply = json.loads(await self.ws.recv())
            if reply.get("id") == ident:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]

    async def eval(self, expression):
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    async def wait(self, expression, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if await self.eval(expression):
                return time.monotonic()
            await asyncio.sleep(0.02)
        raise AssertionError(f"the page shows no {what} within {timeout}s: "
                             + str(await self.eval("document.body.innerText.slice(0, 400)")))


@unittest.skipIf(WHY_SKIPPED, WHY_SKIPPED)
class SwitchboardInABrowser(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.close)
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=self.rig.box.root)
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
                f"http://127.0.0.1:{self.rig.gport}/"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=self.rig.box.env())
        self.rig.box.procs.append(self.browser)
        # Chromium names its DevTools port on standard error.
        deadline = time.monotonic() + 30
        self.devtools = None
        while self.devtools is None and time.monotonic() < deadline:
            line = self.browser.stderr.readline().decode(errors="replace")
            if not line and self.browser.poll() is not None:
                break
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.devtools = int(m.group(1))
        self.assertIsNotNone(self.devtools, "chromium did not start its DevTools")

    def page_socket(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.devtools}/json/list", timeout=5) as r:
                for target in json.load(r):
                    if target["type"] == "page" and str(self.rig.gport) in target["url"]:
                        return target["webSocketDebuggerUrl"]
            time.sleep(0.1)
        raise AssertionError("no page target")

    def test_the_page_shows_a_ringing_extension_and_dials_by_a_click(self):
        import websockets

        async def body():
            async with websockets.connect(self.page_socket(), max_size=None, open_timeout=10) as ws:
                page = Page(ws)
                await page.call("Runtime.enable")
                await page.wait("document.readyState === 'complete' && document.getElementById('status')"
                                ".dataset.state === 'open'", 20, "gateway connection")
                await page.eval(f"document.getElementById('password').value = {json.dumps(PASSWORD)};"
                                "document.getElementById('logon').requestSubmit(); true")
                await page.wait("document.getElementById('status').dataset.state === 'ready' && "
                                "document.querySelectorAll('.lamp').length === 96", 20, "lamps after the log-on")
                self.assertEqual(await page.eval("document.getElementById('own-number').textContent"), "2017")

                lamp20 = "document.querySelector('.lamp[data-party=\"20\"]').dataset.state"
                self.assertEqual(await page.eval(lamp20), "idle")
                rung = time.monotonic()
                self.sim_command("call-in 5 20 0800123")
                shown = await page.wait(lamp20 + " === 'ringing'", 5, "2020 ringing")
                self.assertLess(shown - rung, 1.0)
                self.assertEqual(await page.eval("document.querySelector('#queue tr[data-line=\"5\"]') !== null"), True)

                self.sim_command("mark click")
                await page.eval("document.querySelector('.lamp[data-party=\"21\"]').click(); true")
                # The own extension's dial keys on the second key channel:
                # the start-dialling digit (1 in the simulated PBX), then 2 0 2 1.
                expected = ["0201", "0202", "0200", "0202", "0201"]
                deadline = time.monotonic() + 10
                while self.dial_frames()[:len(expected)] != expected and time.monotonic() < deadline:
                    await asyncio.sleep(0.05)
                self.assertEqual(self.dial_frames()[:len(expected)], expected)
        asyncio.run(asyncio.wait_for(body(), 120))

    def sim_command(self, line):
        self.rig.sim.command(line)

    def dial_frames(self):
        entries = self.rig.sim.entries()
        start = max(i for i, e in enumerate(entries) if e.get("ev") == "mark" and e.get("text") == "click")
        return [e["data"] for e in entries[start:] if e["dir"] == "rx" and e["ev"] == "frame"]


if __name__ == "__main__":
    unittest.main()
