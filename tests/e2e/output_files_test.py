"""--logfile, --pidfile and --textfile name regular files: a folder, a FIFO, a socket or a
device in their place is refused like a link, at once, and left as it is."""

import os
import pathlib
import signal
import socket
import stat
import subprocess
import time
import unittest

from harness import CliTest, WINDOWS, windows_path

DEADLINE = 60  # seconds: only so that a hang fails instead of blocking the suite


class OutputFiles(CliTest):
    def target(self, path):
        return windows_path(path) if WINDOWS else str(path)

    def entries(self):
        """(kind, path given to the program, path to look at or None), made here."""
        folder = self.dir / "folder"
        folder.mkdir()
        made = [("folder", self.target(folder), folder)]
        if WINDOWS:
            return made + [("NUL device", "NUL", None)]
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(str(self.dir / "socket"))
        return made + [("FIFO", str(fifo), fifo), ("socket", str(self.dir / "socket"),
                                                   self.dir / "socket")]

    @staticmethod
    def kind_of(path):
        return None if path is None else stat.S_IFMT(os.lstat(path).st_mode)

    def test_log_that_is_no_file_starts_nothing(self):
        for kind, entry, local in self.entries():
            with self.subTest(kind):
                before = self.kind_of(local)
                run = self.run_cli("--daemon", "--logfile", entry,
                                   "--pidfile", self.target(self.dir / "k.pid"), timeout=DEADLINE)
                self.assertEqual((run.code, run.out), (1, ""))
                self.assertEqual(run.err, "Erreur daemon: impossible d'ouvrir le log: refus: "
                                          f"log file n'est pas un fichier ordinaire ({entry})\n")
                self.assertEqual(self.kind_of(local), before)
                self.assertFalse((self.dir / "k.pid").exists())
                # The history beside the log was only tried: NUL's is in the current folder.
                for folder in (self.dir, pathlib.Path.cwd()):
                    self.assertFalse((folder / "kessnar.history.jsonl").exists(), folder)

    def test_stop_with_a_pid_file_that_is_no_file(self):
        for kind, entry, _ in self.entries():
            if kind in ("folder", "socket"):
                continue  # refused before as well: covered by the daemon's own tests
            with self.subTest(kind):
                run = self.run_cli("--stop", "--pidfile", entry, timeout=DEADLINE)
                self.assertEqual((run.code, run.out), (1, ""))
                self.assertEqual(run.err, f"Erreur: daemon non trouvé (pid file absent: {entry})\n")

    def test_textfile_that_is_no_file_is_left_in_place(self):
        for kind, entry, local in self.entries():
            with self.subTest(kind):
                before = self.kind_of(local)
                errors = self.dir / f"stderr-{kind}.txt"
                with open(errors, "wb") as err:
                    proc = subprocess.Popen(
                        self.command(["--interval", "1", "--no-suggest", "--textfile", entry]),
                        env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=err, start_new_session=True)
                try:
                    want = f"Erreur textfile: refus: textfile n'est pas un fichier ordinaire ({entry})\n"
                    deadline = time.monotonic() + DEADLINE
                    while errors.read_text("utf-8") != want and time.monotonic() < deadline:
                        self.assertIsNone(proc.poll(), errors.read_text("utf-8"))
                        time.sleep(0.2)
                    self.assertEqual(errors.read_text("utf-8"), want)
                finally:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                self.assertEqual(self.kind_of(local), before)
                leftovers = [p.name for p in self.dir.iterdir() if p.name.endswith(".tmp")]
                self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
