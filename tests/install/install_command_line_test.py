"""The installer's command line, run as a user would in a terminal: --help
works anywhere, and without a display the wizard says so in one line and
ends with exit code 1 instead of aborting."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

INSTALL = Path(os.environ["VORN_BIN_DIR"]) / "install"


def run(args, **env):
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    base.update(env)
    with tempfile.TemporaryDirectory() as medium:  # the medium's folder, empty
        return subprocess.run([str(INSTALL)] + args, cwd=medium, env=base, capture_output=True, text=True,
                              timeout=30)


class CommandLine(unittest.TestCase):
    def test_help_works_anywhere_under_the_programs_name(self):
        for env in ({}, {"DISPLAY": ":987"}):
            r = run(["--help"], **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith("Usage: install [--help | --version]\n"), r.stdout)
            for part in ("--help", "--version", "Environment:", "VORN_WINDIR", "DISPLAY", "Files:", "licenca.txt",
                         "vorn.ini", "Exit status:"):
                self.assertIn(part, r.stdout)
            self.assertNotIn(str(INSTALL.parent), r.stdout)
            self.assertEqual(r.stderr, "")

    def test_without_a_display_one_line_and_exit_code_1(self):
        cases = [
            ({}, "install: no display (DISPLAY and WAYLAND_DISPLAY are unset): run it on a desktop\n"),
            ({"DISPLAY": ":987"}, None),  # no X server there
        ]
        for env, line in cases:
            with self.subTest(env=env):
                r = run([], **env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                if line:
                    self.assertEqual(r.stderr, line)
                else:
                    self.assertTrue(r.stderr.startswith("install: cannot open the display :987"), r.stderr)

    def test_a_bad_option_is_exit_code_2(self):
        r = run(["--no-such"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "install: unknown option '--no-such'\nTry 'install --help' for the options.\n")


if __name__ == "__main__":
    unittest.main()
