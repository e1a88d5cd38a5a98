"""Headless Chromium driven over its DevTools protocol (python3-websockets),
for the tests of the pages the programs serve."""
import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
MISSING = None if CHROMIUM else "chromium is missing (scripts/setup.sh installs it)"


def start(box, url):
    """Chromium on `url` with a fresh profile in the sandbox; its DevTools port."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=box.root)
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}", "--remote-debugging-port=0", url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
    browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=box.env())
    box.procs.append(browser)
    # Chromium names its DevTools port on standard error.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = browser.stderr.readline().decode(errors="replace")
        if not line and browser.poll() is not None:
            break
        m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
        if m:
            return int(m.group(1))
    raise AssertionError("chromium did not start its DevTools")


def page_socket(devtools, url_part):
    """The DevTools socket of the page whose address holds `url_part`."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with urllib.request.urlopen(f"http://127.0.0.1:{devtools}/json/list", timeout=5) as r:
            for target in json.load(r):
                if target["type"] == "page" and url_part in target["url"]:
                    return target["webSocketDebuggerUrl"]
        time.sleep(0.1)
    raise AssertionError("no page target")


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
        # The page target exists before its document is parsed: until then an
        # element looked up is null, which is "not yet", not a failure.
        deadline = time.monotonic() + timeout
        thrown = None
        while time.monotonic() < deadline:
            try:
                if await self.eval(expression):
                    return time.monotonic()
            except AssertionError as e:
                thrown = e
            await asyncio.sleep(0.02)
        shown = await self.eval("document.body ? document.body.innerText.slice(0, 400) : '(no document yet)'")
        raise AssertionError(f"the page shows no {what} within {timeout}s: {shown}"
                             + (f" (last error: {thrown})" if thrown else ""))
