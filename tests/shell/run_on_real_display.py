"""Runs the dialogs test's real-display part on a real X server (Xvfb) with a
small window manager (openbox), each started here on a display of its own
and stopped afterwards. Without them it says so and is skipped (exit 77).

Usage: run_on_real_display.py TEST_BINARY SCREENSHOT_FOLDER
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    binary, screenshots = sys.argv[1], sys.argv[2]
    xvfb, wm = shutil.which("Xvfb"), shutil.which("openbox")
    missing = [name for name, path in (("Xvfb", xvfb), ("openbox", wm)) if not path]
    if missing:
        print(f"SKIP: {' and '.join(missing)} missing (Debian packages xvfb and openbox; scripts/setup.sh installs them)")
        return SKIP
    os.makedirs(screenshots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vorn-display-")
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    manager = None
    try:
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 16).decode().strip() if ready else ""
        if not number:
            print("Xvfb did not start")
            return 1
        env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), VORN_SCREENSHOTS=screenshots)
        env.pop("WAYLAND_DISPLAY", None)
        # The manager runs its start-up command once it manages the screen;
        # a window shown before that would be taken over half way.
        started = os.path.join(home, "wm-started")
        manager = subprocess.Popen([wm, "--sm-disable", "--startup", f"touch {started}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(started) or manager.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(started):
            print("openbox did not start")
            return 1
        run = subprocess.run([binary, "--gtest_filter=RealDisplayTest.*"], env=env, capture_output=True, text=True,
                             timeout=120)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        if "[  SKIPPED ]" in run.stdout:
            print("the test did not run on the X server")
            return 1
        print(f"screenshots in {screenshots}")
        return run.returncode
    finally:
        for p in (manager, server):
            if p:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        os.close(read_end)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
