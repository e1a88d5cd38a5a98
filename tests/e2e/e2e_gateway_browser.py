"""The example switchboard page in a real browser: headless Chromium loads
it from vorngate, logs on, shows an extension ringing within a second of
the PBX ringing it, and a click on an extension's lamp reaches the PBX as
the dial keys of the server's own extension. The browser is driven over its
DevTools protocol, spoken with python3-websockets."""
import asyncio
import json
import time
import unittest

from chromium import MISSING as NO_CHROMIUM, Page, page_socket, start
from gatewayrun import MISSING, PASSWORD, Rig

WHY_SKIPPED = MISSING or NO_CHROMIUM


@unittest.skipIf(WHY_SKIPPED, WHY_SKIPPED)
class SwitchboardInABrowser(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.close)
        self.devtools = start(self.rig.box, f"http://127.0.0.1:{self.rig.gport}/")

    def page_socket(self):
        return page_socket(self.devtools, str(self.rig.gport))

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
