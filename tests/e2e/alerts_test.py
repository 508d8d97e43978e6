"""Announced status changes of the loop and where they go: confirmation and hysteresis,
an --on-alert command, a --webhook and --notify desktop notifications. The loop reads a
small /proc tree whose meminfo the test rewrites between checks; no GPU is seen."""

import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import socketserver
import subprocess
import sys
import threading
import time
import unittest

from harness import CliTest, PROBES, WINDOWS
from monitoring_test import STAMP, LineReader

HERE = pathlib.Path(__file__).resolve().parent
RFC3339 = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$"
STATUS_ALERT = re.compile(
    rf"^\[ALERTE\] {STAMP} (?:Statut initial: (\w+)|Changement de statut: (\w+) -> (\w+))$")
RAM_FIGURE = re.compile(r"\| RAM: \d+/\d+ MB \((\d+\.\d)%\) \|")
MEM_TOTAL_KB = 16_000_000


def summaries(lines):
    return [(at, line) for at, line in lines if line.startswith("[MONITOR]")]


def announcements(lines):
    """(check number, previous status or None, announced status) of each status alert."""
    found, checks = [], 0
    for _, line in lines:
        if line.startswith("[MONITOR]"):
            checks += 1
        elif match := STATUS_ALERT.match(line):
            initial, before, after = match.groups()
            found.append((checks + 1, before, initial or after))
    return found


def webhook_failures(lines):
    return [(at, line) for at, line in lines
            if line.startswith("[ALERTE]") and "webhook" in line.lower()]


def complete_records(log):
    """The JSON lines a recorder has finished writing."""
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text("utf-8").split("\n")[:-1]]


def largest_gap(times):
    return max((b - a for a, b in zip(times, times[1:])), default=0)


class Receiver(http.server.BaseHTTPRequestHandler):
    """Records each POST; answers 200, or 302 to the server's `location` when it has one."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.requests.append((self.path, self.headers.get("Content-Type", ""), body))
        if self.server.location:
            self.send_response(302)
            self.send_header("Location", self.server.location)
        else:
            self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Silent(socketserver.BaseRequestHandler):
    """Accepts the connection, then says nothing until the test ends."""

    def handle(self):
        self.server.requests.append(time.monotonic())
        self.server.stop.wait()


def python_with_dbus():
    """An interpreter that has the dbus and GLib modules (Debian's, when the suite runs
    under another one)."""
    candidates = [sys.executable, shutil.which("python3"), "/usr/bin/python3"]
    for candidate in dict.fromkeys(c for c in candidates if c and os.path.exists(c)):
        probe = subprocess.run(
            [candidate, "-c", "import dbus.mainloop.glib; from gi.repository import GLib"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return candidate
    return None


@unittest.skipIf(WINDOWS, "the loop reads a /proc tree of the test's (--procfs)")
@unittest.skipIf(PROBES, "the alerts do not depend on where the figures come from")
class Alerts(CliTest):
    def setUp(self):
        super().setUp()
        self.proc = self.dir / "root" / "proc"
        self.proc.mkdir(parents=True)
        (self.proc / "stat").write_text("cpu  100 0 100 9800 0 0 0 0 0 0\n")
        (self.dir / "root" / "sys").mkdir()

    def set_ram(self, percent):
        # Replaced whole: a check never reads a half-written file.
        available = MEM_TOTAL_KB * (100 - percent) // 100
        staged = self.dir / "meminfo.new"
        staged.write_text(f"MemTotal: {MEM_TOTAL_KB} kB\nMemAvailable: {available} kB\n")
        os.replace(staged, self.proc / "meminfo")

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def watch(self, *options, ram, until, limit=40, prefix=()):
        """Runs the loop; check k sees ram[k-1] (then the last value), rewritten as soon as
        the summary line before it is read. Reads (time, line) pairs until `until(lines)`
        holds, then stops the loop."""
        self.set_ram(ram[0])
        args = ["--interval", "1", "--procfs", str(self.proc),
                "--sysfs", str(self.dir / "root" / "sys"), *options]
        proc = subprocess.Popen([*prefix, *self.command(args)], env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(self.stop, proc)
        reader = LineReader(proc)
        lines = []
        deadline = time.monotonic() + limit
        while not until(lines):
            if time.monotonic() > deadline:
                self.fail(f"not done after {limit} s; lines: {[line for _, line in lines]}")
            try:
                line = reader.next_line(deadline + 5)
            except AssertionError as error:
                os.set_blocking(proc.stderr.fileno(), False)
                self.fail(f"{error}; stderr: {proc.stderr.read()!r}; "
                          f"lines: {[line for _, line in lines]}")
            lines.append((time.monotonic(), line))
            checks = len(summaries(lines))
            if line.startswith("[MONITOR]") and checks < len(ram):
                self.set_ram(ram[checks])
        self.stop(proc)
        return lines

    def serve(self, handler, location=None):
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
        server.daemon_threads = True
        server.requests = []
        server.location = location
        server.stop = threading.Event()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.addCleanup(server.stop.set)
        return server, f"http://127.0.0.1:{server.server_address[1]}"

    def test_confirmation_and_hysteresis_decide_what_is_announced(self):
        ram = [85, 93, 91, 93, 94, 90, 79]
        cases = [
            ([], [(1, "WARNING"), (2, "CRITICAL"), (3, "WARNING"), (4, "CRITICAL"),
                  (6, "WARNING"), (7, "OK")]),
            (["--confirm", "2"], [(1, "WARNING"), (5, "CRITICAL")]),
            (["--hysteresis", "3"], [(1, "WARNING"), (2, "CRITICAL"), (7, "WARNING")]),
        ]
        for options, announced in cases:
            with self.subTest(options=options):
                lines = self.watch(*options, ram=ram,
                                   until=lambda lines: len(summaries(lines)) >= len(ram))
                previous = [None] + [status for _, status in announced[:-1]]
                self.assertEqual(announcements(lines),
                                 [(check, before, status)
                                  for (check, status), before in zip(announced, previous)],
                                 [line for _, line in lines])
                # Whatever is announced, each summary shows the figure of its own check.
                figures = [RAM_FIGURE.search(line).group(1) for _, line in summaries(lines)]
                self.assertEqual(figures, [f"{p:.1f}" for p in ram])

    def hook(self, *args):
        """The recorder as an --on-alert command, in a folder whose name needs quoting."""
        folder = self.dir / "hook dir"
        folder.mkdir()
        script = folder / "record.py"
        script.write_text(f"#!{sys.executable}\n" + (HERE / "hook_recorder.py").read_text("utf-8"))
        script.chmod(0o755)
        return " ".join([f"'{script}'", *args]), folder / "hook.log"

    def test_on_alert_runs_the_command_with_the_change(self):
        command, log = self.hook("'a b'", "$HOME", ";", '"c  d"')

        def recorded(lines):
            runs = complete_records(log)
            # The document's file is removed once the command has ended.
            return len(runs) >= 3 and not any(os.path.exists(r["json_path"] or "") for r in runs)

        self.watch("--on-alert", command, ram=[85, 93, 50], until=recorded)
        runs = complete_records(log)
        self.assertEqual([r["KESSNAR_STATUS"] for r in runs], ["WARNING", "CRITICAL", "OK"])
        for run, previous, percent in zip(runs, ["", "WARNING", "CRITICAL"], [85, 93, 50]):
            with self.subTest(status=run["KESSNAR_STATUS"]):
                self.assertEqual(run["argv"], ["a b", "$HOME", ";", "c  d"])
                self.assertEqual(run["KESSNAR_PREVIOUS_STATUS"] or "", previous)
                self.assertRegex(run["KESSNAR_TIME"], RFC3339)
                reason = run["KESSNAR_REASON"] or ""
                self.assertNotIn("\n", reason)
                if run["KESSNAR_STATUS"] != "OK":
                    self.assertIn("RAM", reason)
                self.assertIsNotNone(run["json"], run["json_path"])
                document = json.loads(run["json"])
                self.assertEqual(document["status"], run["KESSNAR_STATUS"])
                self.assertAlmostEqual(document["memory"]["percentage"], percent, places=1)

    def test_a_hanging_command_neither_holds_the_loop_nor_outlives_its_delay(self):
        command, log = self.hook("--hang-once")

        def settled(lines):
            runs = complete_records(log)
            return (len(runs) >= 2 and not pathlib.Path(f"/proc/{runs[0]['pid']}").exists()
                    and not os.path.exists(runs[0]["json_path"] or ""))

        # The first run hangs from check 1; CRITICAL then OK come while it does.
        lines = self.watch("--on-alert", command, ram=[85, 93, 50], until=settled)
        times = [at for at, _ in summaries(lines)]
        self.assertGreaterEqual(len([t for t in times if t - times[0] <= 11]), 8, lines)
        self.assertLess(largest_gap(times), 2.5)
        runs = complete_records(log)
        # One run at a time, and only the latest state was kept for the next one.
        self.assertEqual([r["KESSNAR_STATUS"] for r in runs], ["WARNING", "OK"])
        # The next run starts once the hanging one was ended, about 10 s in.
        self.assertTrue(8.5 <= runs[1]["started"] - runs[0]["started"] <= 14, runs)

    def test_bad_alert_options_are_refused_at_start(self):
        cases = [
            ("--on-alert", '"unclosed quote'),
            ("--on-alert", "'unclosed quote"),
            ("--on-alert", ""),
            ("--on-alert", "   "),
            ("--on-alert", "kessnar-no-such-hook --flag"),
            ("--on-alert", str(self.dir / "absent" / "hook")),
            ("--webhook", "https://127.0.0.1:9/alert"),
        ]
        self.set_ram(50)
        for option, value in cases:
            with self.subTest(option=option, value=value):
                run = self.run_cli("--interval", "1", "--procfs", str(self.proc),
                                   "--sysfs", str(self.dir / "root" / "sys"), option, value,
                                   timeout=20)
                self.assertEqual(run.code, 2, run.err)
                self.assertTrue(run.err.startswith("Erreur: " + option), run.err)

    def test_webhook_posts_each_change(self):
        server, url = self.serve(Receiver)
        # Two checks after the change show that nothing else is sent.
        lines = self.watch("--webhook", url + "/kessnar/alert", ram=[85, 93],
                           until=lambda lines: len(server.requests) >= 2
                           and len(summaries(lines)) >= 4)
        self.assertEqual([(path, kind.split(";")[0]) for path, kind, _ in server.requests],
                         [("/kessnar/alert", "application/json")] * 2)
        self.assertEqual(webhook_failures(lines), [])
        bodies = [json.loads(body) for _, _, body in server.requests]
        for body, previous, status, percent in zip(bodies, [None, "WARNING"],
                                                   ["WARNING", "CRITICAL"], [85, 93]):
            with self.subTest(status=status):
                self.assertEqual((body["status"], body.get("previous")), (status, previous))
                self.assertRegex(body["time"], RFC3339)
                self.assertIsInstance(body["host"], str)
                self.assertTrue(body["host"])
                self.assertTrue(body["reasons"])
                self.assertTrue(all(isinstance(r, str) for r in body["reasons"]), body["reasons"])
                self.assertTrue(any("RAM" in r for r in body["reasons"]), body["reasons"])
                self.assertEqual(body["snapshot"]["status"], status)
                self.assertAlmostEqual(body["snapshot"]["memory"]["percentage"], percent, places=1)

    def test_a_silent_webhook_is_reported_once_and_holds_no_check(self):
        server, url = self.serve(Silent)

        def both_given_up(lines):
            # Two changes, each tried twice; the last try has its 2 s, then two checks.
            return len(server.requests) >= 4 and time.monotonic() > server.requests[3] + 5

        lines = self.watch("--webhook", url + "/alert", ram=[85, 93], until=both_given_up,
                           limit=45)
        self.assertEqual(len(server.requests), 4)
        failures = webhook_failures(lines)
        self.assertEqual(len(failures), 1, [line for _, line in lines])
        self.assertRegex(failures[0][1], rf"^\[ALERTE\] {STAMP} ")
        # Reported once the retry failed too, not after the first try.
        self.assertGreater(failures[0][0], server.requests[0] + 6)
        self.assertLess(largest_gap([at for at, _ in summaries(lines)]), 2.5)

    def test_a_webhook_redirect_is_not_followed(self):
        elsewhere, other_url = self.serve(Receiver)
        server, url = self.serve(Receiver, location=other_url + "/elsewhere")
        explained = f"  Alertes (webhook) : {url}/alert : redirection non suivie (HTTP 302)"
        lines = self.watch("--webhook", url + "/alert", "--explain", ram=[85],
                           until=lambda lines: any(line == explained for _, line in lines),
                           limit=30)
        # A refusal is final: not tried again.
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(elsewhere.requests, [])
        self.assertEqual(len(webhook_failures(lines)), 1)

    def test_notify_sends_one_desktop_notification_per_change(self):
        python = python_with_dbus()
        if not (shutil.which("dbus-run-session") and shutil.which("notify-send") and python):
            self.skipTest("needs dbus-run-session, notify-send and Python's dbus and gi modules")
        log = self.dir / "notifications.log"

        # Two quiet checks after the last change show that nothing else is sent.
        self.watch("--notify", ram=[85, 93, 50],
                   until=lambda lines: len(summaries(lines)) >= 5
                   and len(complete_records(log)) >= 3,
                   prefix=["dbus-run-session", "--", python,
                           str(HERE / "notification_recorder.py"), str(log), "--"])
        sent = complete_records(log)
        self.assertEqual(len(sent), 3, sent)
        for note, status, urgency in zip(sent, ["WARNING", "CRITICAL", "OK"], [1, 2, 0]):
            with self.subTest(status=status):
                self.assertIn(status, note["summary"])
                self.assertEqual(note["urgency"], urgency)
                self.assertIn("kessnar", note["app_name"].lower())


if __name__ == "__main__":
    unittest.main()
