"""The status page in a real browser: headless Chromium loads it from the
server, which pushes it every change. It shows the link up, a call ringing
at its extension within a second of the PBX ringing it, and the Erro lamp
blinking once the PBX falls silent. With VORN_STATUS_PICTURE=FILE it saves
its picture there (the README's, docs/images/status-page.png)."""
import asyncio
import base64
import os
import time
import unittest

from chromium import MISSING as NO_CHROMIUM, Page, page_socket, start
from statusrun import Rig

try:
    import websockets
    MISSING = NO_CHROMIUM
except ImportError:
    MISSING = "python3-websockets is missing (scripts/setup.sh installs it)"


@unittest.skipIf(MISSING, MISSING)
class StatusPageInABrowser(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.close)
        self.devtools = start(self.rig.box, self.rig.url + "/")

    def test_the_page_follows_the_pbx(self):
        async def body():
            ws_url = page_socket(self.devtools, str(self.rig.sport))
            async with websockets.connect(ws_url, max_size=None, open_timeout=10) as ws:
                page = Page(ws)
                await page.call("Runtime.enable")
                await page.wait("document.getElementById('feed').textContent.startsWith('live')", 20, "live feed")
                await page.wait("document.getElementById('link-state').textContent === 'up on COM1'", 10, "link up")
                self.assertEqual(await page.eval("document.getElementById('lamp-ok').dataset.lit"), "true")

                tile = "document.querySelector('.tile[data-ext=\"20\"]')"
                self.assertEqual(await page.eval(tile + ".dataset.state"), "0")
                rung = time.monotonic()
                self.rig.sim.command("call-in 5 20 0800123")
                shown = await page.wait(tile + ".dataset.family === '4'", 5, "2020 ringing")
                self.assertLess(shown - rung, 1.0)
                self.assertIn("2020", await page.eval(tile + ".textContent"))
                await page.wait("document.querySelector('#lines tr[data-line=\"5\"]') !== null", 5, "line 5")

                picture = os.environ.get("VORN_STATUS_PICTURE")
                if picture:
                    await page.call("Emulation.setDeviceMetricsOverride", width=960, height=1000,
                                    deviceScaleFactor=1, mobile=False)
                    await asyncio.sleep(0.3)
                    shot = await page.call("Page.captureScreenshot", format="png")
                    with open(picture, "wb") as f:
                        f.write(base64.b64decode(shot["data"]))

                # Silent: after four silent seconds the link is lost and Erro
                # blinks, one second lit, one dark.
                self.rig.sim.command("silent on")
                erro = "document.getElementById('lamp-erro').dataset.lit"
                await page.wait(erro + " === 'true'", 15, "Erro lit")
                await page.wait(erro + " === 'false'", 3, "Erro dark again")
                await page.wait(erro + " === 'true'", 3, "Erro lit again")
                self.assertEqual(await page.eval("document.getElementById('link-state').textContent"), "lost on COM1")
        asyncio.run(asyncio.wait_for(body(), 120))


if __name__ == "__main__":
    unittest.main()
