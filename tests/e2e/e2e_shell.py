"""The server program starts, shows its window, keeps one instance per
title and shuts down in order."""
import os
import socket
import stat
import time
import unittest

from vornrun import Pbxsim, Sandbox, Trace, free_port, read_ini, stop


class ServerShell(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def test_start_second_start_and_orderly_shutdown(self):
        self.box.accept_terms()
        trace = Trace(self.box)
        first = self.box.start("vorn53", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "window", "state": "shown"}, what="main window")
        self.assertIn({"ev": "tray", "on": True}, trace.events())
        lamps = [e for e in trace.events() if e["ev"] == "lamp"][:4]
        self.assertEqual([(e["lamp"], e["lit"]) for e in lamps],
                         [("Ok", False), ("Rx", False), ("Tx", False), ("Erro", False)])
        # No port answers in this sandbox: the server says so and runs on.
        alarm = trace.wait_for(lambda e: e["ev"] == "alarm", what="port alarm")
        self.assertEqual(alarm["caption"], "Falha no Vorn - Porta indisponível")

        second = self.box.start("vorn53")
        self.assertEqual(second.wait(10), 0)
        trace.wait_for(lambda e: e["ev"] == "window" and e["state"] == "normal", what="window brought forward")
        self.assertIsNone(first.poll())

        self.assertEqual(stop(first), 0)
        trays = [e["on"] for e in trace.events() if e["ev"] == "tray"]
        self.assertEqual(trays, [True, False])
        ini = read_ini(self.box.windir / "vorn53.ini")
        self.assertEqual(ini["Termos"]["Aceito"], "OK")
        self.assertTrue(ini["Pastas"]["Vorn"])

    def test_terms_come_first_and_declining_them_starts_nothing(self):
        trace = Trace(self.box)
        proc = self.box.start("vorn53", trace=trace)
        trace.wait_for(lambda e: e == {"ev": "dialog", "id": 141, "open": True}, what="terms dialog")
        self.assertEqual(stop(proc), 0)  # a close request declines the terms
        events = [e["ev"] for e in trace.events()]
        self.assertNotIn("tray", events)
        self.assertNotIn("lamp", events)
        self.assertNotIn("Termos", read_ini(self.box.windir / "vorn53.ini"))

    def test_a_port_held_by_another_program_raises_the_listener_alarm(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        Pbxsim(self.box, "COM1")
        self.box.accept_terms(**{"Serial": {"Porta": "COM1"},
                                 "TCP/IP": {"Porta": holder.getsockname()[1], "Indicar Erros": 1}})
        trace = Trace(self.box)
        proc = self.box.start("vorn53", trace=trace)
        alarm = trace.wait_for(lambda e: e["ev"] == "alarm", what="listener alarm")
        self.assertEqual(alarm["caption"], "Falha no Vorn - Vorn Server Create")
        self.assertEqual(alarm["text"], "An attempt has been made to listen on an address in use.")
        trace.wait_for(lambda e: e == {"ev": "beep", "kind": "stop"}, what="alarm beep")
        self.assertEqual(stop(proc), 0)

    def test_the_two_builds_are_two_windows(self):
        self.box.accept_terms("vorn53.ini")
        self.box.accept_terms("vorn31.ini")
        t53, t31 = Trace(self.box, "t53.jsonl"), Trace(self.box, "t31.jsonl")
        p53 = self.box.start("vorn53", trace=t53)
        t53.wait_for(lambda e: e["ev"] == "tray", what="vorn53 up")
        p31 = self.box.start("vorn31", trace=t31)
        t31.wait_for(lambda e: e["ev"] == "tray", what="vorn31 up")
        time.sleep(0.3)
        self.assertIsNone(p31.poll())
        # Only the older build brings its new window to the front.
        foreground = {"ev": "window", "state": "foreground"}
        self.assertIn(foreground, t31.events())
        self.assertNotIn(foreground, t53.events())
        self.assertEqual(stop(p31), 0)
        self.assertEqual(stop(p53), 0)


    def test_a_settings_file_it_cannot_read_is_left_as_it_is(self):
        # A folder and a FIFO: the server cannot read them even as root, and
        # a FIFO once kept the start-up waiting for a writer.
        for kind, reason in (("folder", "Is a directory"), ("FIFO", "not a regular file but a FIFO")):
            with self.subTest(kind):
                box = Sandbox()
                self.addCleanup(box.close)
                ini = box.windir / "vorn53.ini"
                if kind == "folder":
                    ini.mkdir()
                    (ini / "vorn53.ini").write_bytes(b"[Termos]\r\nAceito=OK\r\n")
                else:
                    os.mkfifo(ini)
                before = sorted(p.name for p in box.windir.iterdir())

                trace = Trace(box)
                proc = box.start("vorn53", trace=trace)
                alarm = trace.wait_for(lambda e: e["ev"] == "alarm", what="settings alarm")
                self.assertEqual(alarm["caption"], "Falha no Vorn - Arquivo de configuração")
                self.assertIn(f"{ini} ({reason})", alarm["text"])
                # Nothing stored counts, the accepted terms neither: they come again.
                trace.wait_for(lambda e: e == {"ev": "dialog", "id": 141, "open": True}, what="terms dialog")
                time.sleep(0.5)
                self.assertIsNone(proc.poll())
                self.assertEqual(stop(proc), 0)
                self.assertIn(f"vorn53: cannot read the settings file {ini}: {reason}", proc.stderr.read().decode())

                self.assertEqual(sorted(p.name for p in box.windir.iterdir()), before)
                if kind == "folder":
                    self.assertTrue(stat.S_ISDIR(os.lstat(ini).st_mode))
                    self.assertEqual(os.listdir(ini), ["vorn53.ini"])
                    self.assertEqual((ini / "vorn53.ini").read_bytes(), b"[Termos]\r\nAceito=OK\r\n")
                else:
                    self.assertTrue(stat.S_ISFIFO(os.lstat(ini).st_mode))

if __name__ == "__main__":
    unittest.main()
