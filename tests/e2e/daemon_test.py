"""The background service: --daemon's launcher and the service process, by hand or launched."""

import json
import os
import pathlib
import re
import signal
import time
import unittest

from harness import CliTest, WINDOWS, windows_path
from monitoring_test import LineReader

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
START_LINE = rf"\[{STAMP}\] Daemon démarré \(PID \d+\), intervalle 1s"
LOOP_LINE = r"^\[(ALERTE|MONITOR)\] "
PID_FILE_ERROR = "Erreur daemon: impossible d'écrire le pid file: "
PATIENCE = 60


class ServiceTest(CliTest):
    def setUp(self):
        super().setUp()
        self.use_folder(self.dir)

    def use_folder(self, folder):
        """The pid file and the log in `folder`, made when missing."""
        folder.mkdir(exist_ok=True)
        self.pidfile = folder / "k.pid"
        self.log = folder / "k.log"

    @staticmethod
    def arg(path):
        return windows_path(path) if WINDOWS else str(path)

    def service_args(self, log=None):
        return ["--daemon", "--interval", "1", "--pidfile", self.arg(self.pidfile),
                "--logfile", self.arg(log or self.log)]

    def ours(self, pidfile=None):
        """Unix PIDs of the processes whose command line names this test's pid file: the
        services this test started (under Wine a Windows PID is no Unix PID)."""
        needle = self.arg(pidfile or self.pidfile).encode()
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if needle in (entry / "cmdline").read_bytes():
                    found.append(int(entry.name))
            except OSError:
                pass
        return found

    def end_services(self, pidfile=None):
        for pid in self.ours(pidfile):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait_for("the services' end", lambda: not self.ours(pidfile))

    def wait_for(self, what, probe):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            found = probe()
            if found:
                return found
            time.sleep(0.1)
        self.fail(f"{what} not seen within {PATIENCE} s; log: {self.log_text()!r}")

    def log_text(self, log=None):
        path = log or self.log
        return path.read_text("utf-8") if path.exists() else ""

    def log_lines(self, log=None):
        return self.log_text(log).splitlines()

    def start_service(self):
        """--daemon; the service is ended at the end of the test."""
        self.addCleanup(self.end_services, self.pidfile)
        run = self.run_cli(*self.service_args())
        self.assertEqual((run.code, run.err), (0, ""), run.out)
        match = re.fullmatch(r"Daemon démarré \(PID (\d+)\), log: (.*)\n", run.out)
        self.assertIsNotNone(match, run.out)
        self.assertEqual(match.group(2), self.arg(self.log))
        return int(match.group(1))

    def pid_path_cases(self):
        """Pid paths the service cannot write, with the exact cause where it is ours.
        Wine follows a Unix link like a file, so there only the folder."""
        cases = [("folder", lambda: self.pidfile.mkdir(), lambda: None)]
        if not WINDOWS:
            cases.append(("link", lambda: self.pidfile.symlink_to(self.dir / "elsewhere"),
                          lambda: f"refus: pid file est un lien symbolique ({self.pidfile})"))
        return cases


class ServiceByHand(ServiceTest):
    """KESSNAR_DAEMON=1 on the command line, as a service manager runs it."""

    def start_by_hand(self):
        proc = self.start_cli(*self.service_args(), env={"KESSNAR_DAEMON": "1"})
        self.addCleanup(self.end, proc)
        return proc, LineReader(proc)

    @staticmethod
    def end(proc):
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_loop_lines_go_to_standard_output_and_the_start_line_to_the_log(self):
        proc, reader = self.start_by_hand()
        deadline = time.monotonic() + PATIENCE
        self.assertEqual(reader.next_line(deadline), "Démarrage du moteur de surveillance...")
        self.assertRegex(reader.next_line(deadline), LOOP_LINE)
        self.assertRegex(self.log_text(), rf"^{START_LINE}\n$")
        pid = self.pidfile.read_text()
        self.assertRegex(pid, r"^\d+$")
        if not WINDOWS:
            self.assertEqual(int(pid), proc.pid)

    @unittest.skipIf(WINDOWS, "no hangup signal on Windows")
    def test_a_hangup_moves_nothing_when_output_is_a_pipe(self):
        proc, reader = self.start_by_hand()
        deadline = time.monotonic() + PATIENCE
        self.assertEqual(reader.next_line(deadline), "Démarrage du moteur de surveillance...")
        rotated = self.dir / "k.log.1"
        self.log.rename(rotated)
        os.kill(proc.pid, signal.SIGHUP)
        summaries = 0
        while summaries < 2:
            line = reader.next_line(deadline)
            self.assertRegex(line, LOOP_LINE)
            summaries += line.startswith("[MONITOR] ")
        self.assertIsNone(proc.poll())
        self.assertFalse(self.log.exists())
        self.assertRegex(rotated.read_text("utf-8"), rf"^{START_LINE}\n$")

    def test_an_early_error_goes_to_standard_error_and_creates_no_log(self):
        for name, make, cause in self.pid_path_cases():
            with self.subTest(name):
                self.use_folder(self.dir / name)
                make()
                run = self.run_cli(*self.service_args(), env={"KESSNAR_DAEMON": "1"})
                self.assertEqual((run.code, run.out), (1, ""), run.err)
                self.assertTrue(run.err.startswith(PID_FILE_ERROR), run.err)
                self.assertEqual(run.err.count("\n"), 1, run.err)
                if cause():
                    self.assertEqual(run.err, PID_FILE_ERROR + cause() + "\n")
                self.assertFalse(self.log.exists())


class ServiceLaunch(ServiceTest):
    def test_the_launcher_reports_once_the_service_runs(self):
        pid = self.start_service()
        # No waiting: the launcher itself waited for both.
        self.assertEqual(self.pidfile.read_text(), str(pid))
        self.assertRegex(self.log_lines()[0],
                         rf"^\[{STAMP}\] Daemon démarré \(PID {pid}\), intervalle 1s$")
        lines = self.wait_for("a summary line", lambda: len(self.log_lines()) > 2 and self.log_lines())
        self.assertEqual(lines[1], "Démarrage du moteur de surveillance...")

    def test_the_service_records_its_history_beside_its_log(self):
        self.start_service()
        history = self.dir / "kessnar.history.jsonl"
        text = self.wait_for("a history line",
                             lambda: history.exists() and "\n" in history.read_text("utf-8")
                             and history.read_text("utf-8"))
        first = json.loads(text.split("\n")[0])
        self.assertIn(first["status"], ("OK", "WARNING", "CRITICAL"))
        self.assertIn("memory", first)

    def test_a_service_that_cannot_start_fails_its_launcher_with_its_error(self):
        for name, make, cause in self.pid_path_cases():
            with self.subTest(name):
                self.use_folder(self.dir / name)
                make()
                self.addCleanup(self.end_services, self.pidfile)
                run = self.run_cli(*self.service_args())
                self.assertEqual((run.code, run.out), (1, ""), run.err)
                self.assertTrue(run.err.startswith(PID_FILE_ERROR), run.err)
                self.assertEqual(run.err.count("\n"), 1, run.err)
                if cause():
                    self.assertEqual(run.err, PID_FILE_ERROR + cause() + "\n")
                # The same line, from the service itself, in its log; then it has ended.
                self.wait_for("the service's error in its log", lambda: self.log_text() == run.err)
                self.wait_for("the service's end", lambda: not self.ours())

    def test_a_second_service_on_the_same_pid_file_is_refused(self):
        pid = self.start_service()
        other_log = self.dir / "other.log"
        run = self.run_cli(*self.service_args(log=other_log))
        self.assertEqual((run.code, run.out), (1, ""), run.err)
        self.assertEqual(run.err, f"Erreur: un daemon tourne déjà (PID {pid})\n")
        self.assertFalse(other_log.exists())
        self.assertEqual(self.pidfile.read_text(), str(pid))
        self.assertEqual(len(self.ours()), 1)

    def test_a_stale_pid_file_does_not_stop_a_start(self):
        # A process that is gone (above any pid_max); natively also another program: this test.
        stale = ["4194304"] + ([] if WINDOWS else [str(os.getpid())])
        for content in stale:
            with self.subTest(content):
                self.pidfile.write_text(content)
                pid = self.start_service()
                self.assertEqual(self.pidfile.read_text(), str(pid))
                self.end_services()


@unittest.skipIf(WINDOWS, "no hangup signal on Windows")
class ServiceHangup(ServiceTest):
    """logrotate's way: move the log away, then SIGHUP the service."""

    def test_a_hangup_moves_writing_to_the_new_log(self):
        pid = self.start_service()
        self.wait_for("a summary line", lambda: any(line.startswith("[MONITOR] ")
                                                    for line in self.log_lines()))
        rotated = self.dir / "k.log.1"
        self.log.rename(rotated)
        os.kill(pid, signal.SIGHUP)
        self.wait_for("two summary lines in the new log", lambda: sum(
            line.startswith("[MONITOR] ") for line in self.log_lines()) >= 2)
        # The moved file is let go: nothing more reaches it.
        before = rotated.read_text("utf-8")
        self.wait_for("a third summary line", lambda: sum(
            line.startswith("[MONITOR] ") for line in self.log_lines()) >= 3)
        self.assertEqual(rotated.read_text("utf-8"), before)
        self.assertEqual(self.ours(), [pid])


if __name__ == "__main__":
    unittest.main()
