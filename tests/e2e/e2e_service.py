"""The server as a Linux service: the command line, the headless start, the
log (on a terminal and in the journal's format), SIGTERM and SIGHUP giving the
orderly shutdown, and the Debian package."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from e2e_client import PASSWORD
from vornrun import BIN, Pbxsim, Sandbox, Trace, free_port, kermit

MAN = Path(__file__).resolve().parents[2] / "docs" / "man"


def notified_until(sock, assignment):
    """The datagrams from the server up to the first that holds `assignment`
    (a message may carry several, one a line)."""
    said = []
    while True:
        said.append(sock.recv(4096).decode())
        if assignment in said[-1].split("\n"):
            return said


class CommandLine(unittest.TestCase):
    def run_server(self, program, *args):
        box = Sandbox()
        self.addCleanup(box.close)
        return subprocess.run([str(BIN / program), *args], env=box.env(), capture_output=True, timeout=20)

    def test_options_as_a_table(self):
        cases = [
            # program, arguments, exit code, text expected in stdout, in stderr
            ("vorn53", ["--version"], 0, "vorn53 1.9 08/2004\n", ""),
            ("vorn31", ["--version"], 0, "vorn31 1.8 10/2003\n", ""),
            ("vorn53", ["-v"], 0, "vorn53 1.9", ""),
            # Under the program's name, with what an administrator looks for.
            ("vorn53", ["--help"], 0, "Usage: vorn53 [--headless]", ""),
            ("vorn53", ["-h"], 0, "--accept-terms", ""),
            ("vorn53", ["--help"], 0, "  --capture FILE ", ""),
            ("vorn53", ["--help"], 0, "  SIGHUP               read the settings file again", ""),
            ("vorn53", ["--help"], 0, "  VORN_WINDIR          the settings folder", ""),
            ("vorn53", ["--help"], 0, "Exit codes:\n  0 ended in order", ""),
            ("vorn31", ["--help"], 0, "<settings folder>/vorn31.ini", ""),
            ("vorn53", ["--no-such-option"], 2, "", "Unknown option 'no-such-option'"),
            ("vorn53", ["--screenshot"], 2, "", "Missing value after '--screenshot'"),
            ("vorn53", ["stray"], 2, "", "unexpected argument 'stray'"),
            ("pbxsim", ["--help"], 0, "--scenario FILE", ""),
            ("pbxsim", ["--bogus"], 2, "", "Unknown option 'bogus'"),
            ("pbxsim", ["--tries=0"], 2, "", "--tries needs 1-1000, not '0'"),
            ("pbxsim", ["--own", "300"], 2, "", "--own needs 0-255, not '300'"),
            ("pbxsim", ["--link"], 2, "", "Missing value after '--link'"),
            ("vornclient", ["--version"], 0, "vornclient 1.9\n", ""),
            ("vornclient", ["--help"], 0, "Exit codes:", ""),
            # Offered by --help, so it shows the help rather than starting.
            ("vorngate", ["--help-all"], 0, "--server-port", ""),
        ]
        for program, args, code, out, err in cases:
            with self.subTest(program=program, args=args):
                r = self.run_server(program, *args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(out, r.stdout.decode())
                self.assertIn(err, r.stderr.decode())
                if code == 2:
                    self.assertIn("--help", r.stderr.decode())

    def test_each_manual_page_names_the_options_its_program_takes(self):
        # The options of a page's synopsis and of its option headings, against
        # those of the program's usage and option lines.
        def page_options(page):
            section, names = None, set()
            for line in (MAN / page).read_text(encoding="utf-8").splitlines():
                if line.startswith("# "):
                    section = line[2:]
                elif section == "SYNOPSIS" or (section == "OPTIONS" and line.startswith("*-")):
                    names.update(re.findall(r"\*(--?[a-z][a-z-]*)\*", line))
            return names

        def help_options(program, text):
            names = set()
            for line in text.splitlines():
                if re.match(rf"\s*\[?-|\s*(usage: )?\S*\b{program} ", line, re.IGNORECASE):
                    names.update(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", line))
            return names

        for program, page in (("vorn53", "vorn53.8.scd"), ("pbxsim", "pbxsim.1.scd"),
                              ("vornclient", "vornclient.1.scd"), ("vornlocate", "vornlocate.1.scd"),
                              ("vorngate", "vorngate.8.scd"), ("install", "install.8.scd")):
            with self.subTest(program=program):
                r = self.run_server(program, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(page_options(page), help_options(program, r.stdout.decode()))


class Headless(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def env(self, **extra):
        env = self.box.env(**extra)
        # As under a service manager: no display and no platform chosen.
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def start(self, *args, journal=False, **extra):
        log = open(self.box.root / "server.log", "wb")
        self.addCleanup(log.close)
        env = self.env(**extra)
        if journal:
            st = os.fstat(log.fileno())
            env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
        proc = subprocess.Popen([str(BIN / "vorn53"), *args], env=env, stdout=subprocess.DEVNULL, stderr=log,
                                cwd=self.box.root)
        self.box.procs.append(proc)
        return proc

    def log(self):
        return (self.box.root / "server.log").read_bytes().decode("utf-8")

    def wait_for_log(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} in the log within {timeout}s:\n{self.log()}")

    def test_terms_not_accepted_say_what_to_do_and_exit_non_zero(self):
        proc = self.start()
        self.assertEqual(proc.wait(15), 3)
        # As the unit starts it, with the folder set: the command to run by
        # hand carries that folder, or it would accept the terms elsewhere.
        self.assertIn(f"'env VORN_WINDIR={self.box.windir} vorn53 --headless --accept-terms'", self.log())
        self.assertNotIn("Termos", (self.box.windir / "vorn53.ini").read_bytes().decode("cp1252"))

    def test_accept_terms_prints_them_records_them_and_starts(self):
        trace = Trace(self.box)
        out = open(self.box.root / "terms.out", "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([str(BIN / "vorn53"), "--headless", "--accept-terms"],
                                env=self.box.env(VORN_UI_TRACE=trace.path), stdout=out, stderr=subprocess.DEVNULL,
                                cwd=self.box.root)
        self.box.procs.append(proc)
        trace.wait_for(lambda e: e["ev"] == "alarm", what="port alarm")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertIn("TERMOS", (self.box.root / "terms.out").read_bytes().decode("utf-8"))
        self.assertIn("Aceito=OK", (self.box.windir / "vorn53.ini").read_bytes().decode("cp1252"))
        # No window was ever made.
        self.assertNotIn("window", [e["ev"] for e in trace.events()])

    def test_terms_that_cannot_be_recorded_say_why_and_exit_non_zero(self):
        # A settings folder under a plain file: no one, root included, can write there.
        (self.box.root / "plain").write_text("")
        windir = self.box.root / "plain" / "win"
        proc = self.start("--headless", "--accept-terms", VORN_WINDIR=windir)
        self.assertEqual(proc.wait(15), 3)
        self.assertIn(f"vorn53: could not record the acceptance of the terms in {windir}/vorn53.ini: "
                      f"Not a directory ({self.box.root}/plain is no folder)\n", self.log())
        self.assertNotIn("running", self.log())

    def test_a_missing_serial_device_and_a_taken_port_are_logged(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            self.box.accept_terms(**{"Serial": {"Porta": "COM2"}, "TCP/IP": {"Porta": port}})
            proc = self.start("--headless")
            self.wait_for_log("running")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), 0)
        log = self.log()
        # COM2 is a link to nothing in the sandbox.
        self.assertIn(f"vorn53: cannot open serial port COM2 \u2192 {self.box.root}/no-such-port: "
                      "No such file or directory (is the adapter plugged in?", log)
        self.assertIn("vorn53: Falha no Vorn - Porta indisponível: COM2", log)
        self.assertIn(f"vorn53: cannot listen on TCP port {port} on every address: Address already in use "
                      "(another program listens there", log)
        for line in ("vorn53: running", "vorn53: SIGTERM received: shutting down", "vorn53: stopped"):
            self.assertIn(line + "\n", log)

    def test_a_mode_typed_in_utf8_is_the_mode_sent(self):
        sim = Pbxsim(self.box, "COM1")
        sim.command("tables hold")
        # As a Linux editor saves it: UTF-8, no byte-order mark, LF.
        (self.box.windir / "vorn53.ini").write_bytes(
            f"[Termos]\nAceito=OK\n[Serial]\nPorta=COM1\n[TCP/IP]\nPorta={free_port()}\n"
            "[Ramal]\nModo Inicialização=3\n".encode("utf-8"))
        proc = self.start("--headless")
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031203", what="mode 3")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertNotIn("031202", [data for _, data in sim.received()])
        ini = (self.box.windir / "vorn53.ini").read_bytes()
        # Written back once, in Windows-1252.
        self.assertEqual(ini.count(b"Modo Inicializa"), 1, ini)
        self.assertIn("Modo Inicialização=3".encode("cp1252"), ini)

    def test_the_listener_keeps_to_the_address_set(self):
        ipv6 = socket.has_ipv6 and Path("/proc/net/if_inet6").exists() and "00000000000000000000000000000001" in \
            Path("/proc/net/if_inet6").read_text()
        cases = [
            # Endereço, reachable on, not reachable on
            ("127.0.0.2", ["127.0.0.2"], ["127.0.0.1"]),
            ("localhost", ["127.0.0.1"], ["127.0.0.2"]),
            ("::1", ["::1"], ["127.0.0.1"]),
            ("::", ["::1", "127.0.0.1", "127.0.0.2"], []),
        ]
        for address, reachable, unreachable in cases:
            if ":" in address and not ipv6:
                print(f"skipped {address}: this machine has no IPv6 loopback")
                continue
            with self.subTest(address=address):
                self.box = Sandbox()
                self.addCleanup(self.box.close)
                port = free_port()
                self.box.accept_terms(**{"TCP/IP": {"Porta": port, "Endereço": address}})
                proc = self.start("--headless")
                self.wait_for_log(f"listening for applications on TCP port {port} on {address}\n")
                for to, expected in [(a, True) for a in reachable] + [(a, False) for a in unreachable]:
                    family = socket.AF_INET6 if ":" in to else socket.AF_INET
                    with socket.socket(family) as s:
                        self.assertEqual(s.connect_ex((to, port)) == 0, expected, to)
                # An IPv4 peer of "::" shows as IPv4.
                deadline = time.monotonic() + 10
                while True:
                    connected = [line for line in self.log().splitlines() if "application connected from" in line]
                    if len(connected) >= len(reachable) or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                self.assertEqual(len(connected), len(reachable), self.log())
                if address == "::":
                    self.assertTrue(any("from 127.0.0.1:" in line for line in connected), connected)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(10), 0)

    def test_an_address_that_is_none_is_logged(self):
        port = free_port()
        self.box.accept_terms(**{"TCP/IP": {"Porta": port, "Endereço": "nowhere"}})
        proc = self.start("--headless")
        self.wait_for_log(f"cannot listen on TCP port {port} on nowhere: ")
        self.wait_for_log("(the name is not known to this machine: set [TCP/IP] Endereço to one of its addresses")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)

    def shutdown_by(self, sig):
        sim = Pbxsim(self.box, "COM1")
        sim.command("tables hold")
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": free_port()}})
        proc = self.start(journal=True)
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202", what="mode 2")
        proc.send_signal(sig)
        self.assertEqual(proc.wait(10), 0)
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031203", what="mode 3")
        ini = (self.box.windir / "vorn53.ini").read_bytes().decode("cp1252")
        self.assertIn("Modo Inicialização=2", ini)
        return self.log()

    def test_sigterm_and_sigint_give_the_orderly_shutdown(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name):
                self.box = Sandbox()
                self.addCleanup(self.box.close)
                log = self.shutdown_by(sig)
                # Under the journal every line carries its priority, and
                # nothing else before the text.
                lines = log.splitlines()
                self.assertTrue(lines)
                for line in lines:
                    self.assertRegex(line, r"^<[3-6]>[^<]")
                self.assertIn(f"<5>{name} received: shutting down", lines)
                self.assertIn("<5>initialization mode 2 (PC atendendo a fila)", lines)
                self.assertIn("<5>stopped", lines)

    def test_sighup_reloads_the_settings_and_applies_an_added_attendant(self):
        sim = Pbxsim(self.box, "COM1")
        port, new_port = free_port(), free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": port},
                                 "PABX": {"Atendedores": "12,13,"}})
        sock = self.notify_socket()
        proc = self.start("--headless", NOTIFY_SOCKET=self.box.root / "notify")
        self.assertIn("READY=1", notified_until(sock, "READY=1")[-1])
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202", what="mode 2")
        ini = (self.box.windir / "vorn53.ini").read_bytes().decode("cp1252")
        ini = ini.replace("Atendedores=12,13,", "Atendedores=12,13,14,").replace(f"Porta={port}", f"Porta={new_port}")
        (self.box.windir / "vorn53.ini").write_bytes(ini.encode("cp1252"))
        proc.send_signal(signal.SIGHUP)
        self.wait_for_log("settings reloaded: attendants [12,13,] \u2192 [12,13,14,]\n")
        self.wait_for_log(f"listening for applications on TCP port {new_port}\n")
        # The reload is told as one, and the server goes on serving.
        said = notified_until(sock, "READY=1")
        self.assertEqual(said[0].split("\n")[0], "RELOADING=1")
        self.assertIsNone(proc.poll())
        with socket.create_connection(("127.0.0.1", new_port), timeout=5):
            pass
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        log = self.log()
        self.assertNotIn("SIGHUP", log)
        self.assertEqual(log.count("initialization mode 2"), 1, log)  # the PBX kept its mode

    def notify_socket(self):
        """A datagram socket of the test's own where a service manager's would be."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(str(self.box.root / "notify"))
        sock.settimeout(10)
        return sock

    def test_readiness_is_told_once_the_server_serves_and_only_when_asked(self):
        sim = Pbxsim(self.box, "COM1")
        port = free_port()
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": port}})
        sock = self.notify_socket()
        proc = self.start("--headless", NOTIFY_SOCKET=self.box.root / "notify")
        said = notified_until(sock, "READY=1")
        self.assertEqual(said, ["READY=1\nSTATUS=PBX link up, mode 2, 0 applications logged on, 0 calls queued"])
        # Ready means serving: the listener is bound already.
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            pass
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202", what="mode 2")
        proc.send_signal(signal.SIGTERM)
        notified_until(sock, "STOPPING=1")
        self.assertEqual(proc.wait(10), 0)
        sock.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            sock.recv(256)

        # Without the variable the server runs all the same and tells nobody.
        sock.settimeout(0.5)
        proc = self.start("--headless")
        self.wait_for_log("running")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        with self.assertRaises(socket.timeout):
            sock.recv(256)

    def test_a_port_held_elsewhere_delays_readiness_until_it_is_free(self):
        for holder_address in ("127.0.0.1", "0.0.0.0"):
            with self.subTest(held_on=holder_address):
                self.box = Sandbox()
                self.addCleanup(self.box.close)
                holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.addCleanup(holder.close)
                port = free_port()
                holder.bind((holder_address, port))
                holder.listen(1)
                self.box.accept_terms(**{"TCP/IP": {"Porta": port}})
                sock = self.notify_socket()
                proc = self.start("--headless", NOTIFY_SOCKET=self.box.root / "notify")
                said = sock.recv(4096).decode()
                self.assertNotIn("READY=1", said.split("\n"))
                self.assertIn(f"STATUS=not listening on TCP port {port} on every address: Address already in use; ",
                              said)
                sock.settimeout(2.5)
                with self.assertRaises(socket.timeout):
                    while True:
                        self.assertNotIn("READY=1", sock.recv(4096).decode().split("\n"))
                holder.close()
                freed = time.monotonic()
                sock.settimeout(10)
                said = notified_until(sock, "READY=1")
                self.assertLess(time.monotonic() - freed, 10)
                self.assertIn("STATUS=no serial port open, mode 2, 0 applications logged on, 0 calls queued",
                              said[-1].split("\n"))
                with socket.create_connection(("127.0.0.1", port), timeout=5):
                    pass
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(10), 0)
                # The failure is said once, however many tries it took.
                self.assertEqual(self.log().count(f"cannot listen on TCP port {port} "), 1, self.log())
                self.assertNotIn("telling the PBX", self.log())


def unit_fields(text):
    """{key: [values]} of a systemd unit, comments left out."""
    fields = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            fields.setdefault(key, []).append(value)
    return fields


class Package(unittest.TestCase):
    """The .deb as cpack builds it, unpacked into a temporary root: nothing of
    the machine changes, and no maintainer script runs but under stubs."""

    @classmethod
    def setUpClass(cls):
        build = BIN.parent
        if not (build / "CPackConfig.cmake").exists() or not all(map(shutil.which, ("cpack", "dpkg-deb"))):
            raise unittest.SkipTest("cpack or dpkg-deb missing")
        cls.tmp = Path(tempfile.mkdtemp(prefix="vorn-deb-"))
        subprocess.run(["cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", str(cls.tmp / "out")],
                       check=True, capture_output=True, timeout=240)
        debs = list((cls.tmp / "out").glob("vorn_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = cls.tmp / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True, timeout=60)
        subprocess.run(["dpkg-deb", "-e", str(cls.deb), str(cls.tmp / "control")], check=True, timeout=60)
        cls.unit = unit_fields((cls.root / "usr/lib/systemd/system/vorn53.service").read_text())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def field(self, key):
        return self.unit[key][0]

    def test_the_package_holds_the_service_and_its_programs_run(self):
        control = subprocess.run(["dpkg-deb", "-f", str(self.deb), "Depends"], check=True, capture_output=True,
                                 timeout=60).stdout.decode()
        self.assertIn("adduser", control)
        self.assertIn("libqt6gui6", control)  # its platform plugins are the window's
        for absent in ("gtest", "qt6-qpa-plugins"):
            self.assertNotIn(absent, control)
        self.assertEqual(self.unit["ExecStart"], ["/usr/bin/vorn53 --headless"])
        self.assertEqual(self.unit["Type"], ["notify"])
        documents = [d.removeprefix("file:/") for d in self.field("Documentation").split() if d.startswith("file:")]
        for f in ["usr/bin/vorn31", "usr/bin/vornclient", "usr/bin/vornlocate", "usr/bin/pbxsim",
                  "usr/share/applications/vorn53.desktop", "usr/share/doc/vorn/README.md",
                  "usr/share/doc/vorn/protocol.md", "usr/lib/systemd/system/vorn31.service"] + documents:
            self.assertTrue((self.root / f).exists(), f)
        r = subprocess.run([str(self.root / "usr/bin/vorn53"), "--version"], capture_output=True, timeout=20)
        self.assertEqual(r.stdout, b"vorn53 1.9 08/2004\n")

    def test_lintian_finds_no_error_and_no_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian missing (scripts/setup.sh installs it)")
        r = subprocess.run(["lintian", "--no-cfg", "--display-info", str(self.deb)], capture_output=True, text=True,
                           timeout=240)
        tags = [line for line in r.stdout.splitlines() if line[:3] in ("E: ", "W: ")]
        self.assertEqual(tags, [], r.stdout)
        self.assertIn(r.returncode, (0, 1), r.stderr)  # 1 would be an error tag, caught above
        print("\nlintian:", len([line for line in r.stdout.splitlines() if line.startswith("I: ")]), "information tags")

    def test_the_units_are_hardened_and_the_manual_pages_are_there(self):
        for unit in ("vorn53.service", "vorn31.service"):
            fields = unit_fields((self.root / "usr/lib/systemd/system" / unit).read_text())
            self.assertEqual(fields["UMask"], ["0027"])
            self.assertEqual(fields["ExecReload"], ["/bin/kill -HUP $MAINPID"])
            self.assertEqual(fields["AmbientCapabilities"], ["CAP_NET_BIND_SERVICE CAP_SYS_TIME"])
            self.assertEqual(fields["ExecStart"], [f"/usr/bin/{unit.split('.')[0]} --headless"])
            for page in fields["Documentation"][0].split():
                if page.startswith("man:"):
                    name, section = page[4:].rstrip(")").split("(")
                    self.assertTrue((self.root / f"usr/share/man/man{section}/{name}.{section}.gz").exists(), page)
        for page in ("man1/vornclient.1.gz", "man1/vornlocate.1.gz", "man1/pbxsim.1.gz", "man8/install.8.gz",
                     "man8/vorn31.8.gz", "man5/vorn31.ini.5.gz"):
            self.assertTrue((self.root / "usr/share/man" / page).exists(), page)
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze missing")
        for unit in ("vorn53.service", "vorn31.service"):
            r = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                                str(self.root / "usr/lib/systemd/system" / unit)], capture_output=True, text=True,
                               timeout=60)
            m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", r.stdout)
            self.assertIsNotNone(m, r.stdout + r.stderr)
            self.assertLessEqual(float(m.group(1)), 3.0, r.stdout)
            print(f"\nsystemd-analyze security {unit}: exposure {m.group(1)}")

    def maintainer_script(self, script, *args, user_exists, root=None):
        """Runs a maintainer script with DPKG_ROOT inside the temporary root and
        the commands that would change the machine's users, owners and services
        replaced by stubs that note their arguments (deb-systemd-helper, which
        keeps to DPKG_ROOT, is the real one)."""
        stubs = self.tmp / "stubs"
        stubs.mkdir(exist_ok=True)
        calls = self.tmp / "calls"
        for name in ("adduser", "deluser", "delgroup", "chown", "systemctl", "deb-systemd-invoke"):
            (stubs / name).write_text(f'#!/bin/sh\necho "{name} $*" >> "{calls}"\n')
            (stubs / name).chmod(0o755)
        (stubs / "getent").write_text(f"#!/bin/sh\nexit {0 if user_exists else 2}\n")
        (stubs / "getent").chmod(0o755)
        calls.write_text("")
        # What dpkg sets for its maintainer scripts.
        env = {"PATH": f"{stubs}:/usr/bin:/bin", "DPKG_ROOT": str(root or self.root),
               "DPKG_MAINTSCRIPT_PACKAGE": "vorn", "DPKG_MAINTSCRIPT_NAME": script}
        r = subprocess.run(["sh", "-e", str(self.tmp / "control" / script), *args], env=env, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return calls.read_text().splitlines()

    def test_the_maintainer_scripts_make_and_take_away_the_user_and_its_folder(self):
        state = self.root / "var/lib/vorn"
        chown = f"chown vorn:vorn {state} {state}/dev"
        steps = [
            # script, arguments, the user exists, calls expected, calls not expected, the folder is there
            ("postinst", ["configure", ""], False,
             ["adduser --system --group --home /var/lib/vorn --no-create-home --quiet vorn",
              "adduser --quiet vorn dialout", chown], [], True),
            ("postinst", ["configure", "1.9"], True, ["adduser --quiet vorn dialout", chown],
             ["adduser --system --group --home /var/lib/vorn --no-create-home --quiet vorn"], True),
            ("prerm", ["remove"], True, [], [], True),
            ("postrm", ["remove"], True, [], ["deluser --quiet --system vorn"], True),
            ("postrm", ["purge"], True, ["deluser --quiet --system vorn"], [], False),
        ]
        for script, args, user_exists, expected, unexpected, folder in steps:
            with self.subTest(script=script, args=args):
                calls = self.maintainer_script(script, *args, user_exists=user_exists)
                for call in expected:
                    self.assertIn(call, calls)
                for call in unexpected:
                    self.assertNotIn(call, calls)
                self.assertEqual(state.is_dir(), folder)
                if folder:
                    for d in (state, state / "dev"):
                        self.assertEqual(d.stat().st_mode & 0o7777, 0o750, d)

        # The unit runs as that user, in the group the user joins, on that folder.
        self.assertEqual(self.unit["User"], ["vorn"])
        self.assertEqual(self.unit["SupplementaryGroups"], ["dialout"])
        env = dict(e.split("=", 1) for e in self.unit["Environment"])
        self.assertEqual(env["VORN_WINDIR"], "/var/lib/" + self.field("StateDirectory"))
        self.assertEqual(env["VORN_RUNTIME_DIR"], "/run/" + self.field("RuntimeDirectory"))

    def test_a_purge_without_systemd_running_leaves_no_enable_link(self):
        """dpkg -i, systemctl enable, apt-get purge where systemd is not PID 1
        (an image build, a chroot, a container)."""
        if not shutil.which("deb-systemd-helper"):
            self.skipTest("deb-systemd-helper (init-system-helpers) missing")
        machine = self.tmp / "machine"
        shutil.copytree(self.root, machine, symlinks=True)
        self.addCleanup(shutil.rmtree, machine, True)
        wants = machine / "etc/systemd/system/multi-user.target.wants"
        self.maintainer_script("postinst", "configure", "", user_exists=False, root=machine)
        self.assertFalse(wants.exists(), "the package enables nothing itself")
        for unit in ("vorn53.service", "vorn31.service"):
            subprocess.run(["/usr/bin/systemctl", f"--root={machine}", "enable", unit], check=True,
                           capture_output=True, timeout=30)
            self.assertTrue((wants / unit).is_symlink(), unit)
        self.maintainer_script("prerm", "remove", user_exists=True, root=machine)
        for unit in ("vorn53.service", "vorn31.service"):  # dpkg takes the package's files away
            (machine / "usr/lib/systemd/system" / unit).unlink()
        self.maintainer_script("postrm", "remove", user_exists=True, root=machine)
        self.maintainer_script("postrm", "purge", user_exists=True, root=machine)
        left = [str(p.relative_to(machine)) for p in (machine / "etc/systemd").rglob("*")
                if p.is_symlink() and "vorn" in p.name]
        self.assertEqual(left, [])
        state = [str(p.relative_to(machine)) for p in (machine / "var/lib/systemd").rglob("*") if "vorn" in p.name] \
            if (machine / "var/lib/systemd").exists() else []
        self.assertEqual(state, [])

    def test_the_units_command_runs_as_the_unit_runs_it(self):
        """ExecStart from the unpacked root with the unit's environment (its
        folders moved into a sandbox), from /, without a display, its standard
        error a journal stream and a notify socket of the test's own."""
        box = Sandbox()
        self.addCleanup(box.close)
        sim = Pbxsim(box, "COM1")
        port = free_port()
        box.accept_terms(**{"Serial": {"Porta": "COM1"}, "TCP/IP": {"Porta": port, "Debug": free_port()},
                            "Ramal": {"Chave": kermit(PASSWORD.encode())}})
        moved = {"/var/lib/vorn": str(box.windir), "/run/vorn": str(box.runtime)}
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(box.root),
               # Never the machine's clock, whatever the PBX's says.
               "VORN_FAKE_CLOCK": str(box.clock)}
        for assignment in self.unit["Environment"]:
            name, value = assignment.split("=", 1)
            env[name] = moved.get(value, value)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(notify.close)
        notify.bind(str(box.root / "notify"))
        notify.settimeout(10)
        env["NOTIFY_SOCKET"] = str(box.root / "notify")
        log = open(box.root / "journal", "wb")
        self.addCleanup(log.close)
        st = os.fstat(log.fileno())
        env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
        program, *args = self.field("ExecStart").split()
        server = self.root / program.lstrip("/")
        proc = subprocess.Popen([str(server), *args], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                cwd="/")
        box.procs.append(proc)
        notified_until(notify, "READY=1")
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), str(server))
        sim.wait_for(lambda e: e["dir"] == "rx" and e["ev"] == "frame" and e["data"] == "031202", what="mode 2")
        (box.root / "pw").write_text(PASSWORD + "\n")
        client = subprocess.run([str(self.root / "usr/bin/vornclient"), "--port", str(port), "--password-file",
                                 str(box.root / "pw"), "--wait", "0", "query own"], env=box.env(),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(client.returncode, 0, client.stderr)
        proc.send_signal(signal.SIGTERM)
        notified_until(notify, "STOPPING=1")
        self.assertEqual(proc.wait(10), 0)
        lines = (box.root / "journal").read_bytes().decode("utf-8").splitlines()
        # What journalctl -u vorn53 shows, each line with its priority.
        for line in lines:
            self.assertRegex(line, r"^<[3-6]>[^<]")
        for wanted in ("<5>serial port COM1 \u2192 ", f"<5>listening for applications on TCP port {port}",
                       "<5>initialization mode 2 (PC atendendo a fila)", "<5>running",
                       "<6>application connected from 127.0.0.1:", "<5>SIGTERM received: shutting down",
                       "<5>stopped"):
            self.assertTrue(any(line.startswith(wanted) for line in lines), f"{wanted!r} not in {lines}")


if __name__ == "__main__":
    unittest.main()
