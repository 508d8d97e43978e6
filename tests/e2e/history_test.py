"""The flight recorder and its report: --history while the loop runs (rotation, refusals,
a kill -9 mid-way), then --report as an HTML page of inline SVG charts and as JSON."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import CliTest, PROBES, WINDOWS, windows_path

try:
    import jsonschema
except ImportError:  # the schema test says so; here the documents are still read
    jsonschema = None
from monitoring_test import LineReader

HERE = pathlib.Path(__file__).resolve().parent
MACHINE = HERE.parent / "fixtures" / "linux" / "amd-desktop"
MEM_TOTAL_KB = 16_000_000
MIB = 1024 * 1024
VRAM_TOTAL = 20480  # MiB, the fixture card's
OTHERS = 320 + 512 + 1200  # the card's other holders, MiB
CHROMIUM = shutil.which("chromium")
SCHEMA = json.loads((HERE.parent.parent / "schema" / "history-report.schema.json").read_text("utf-8"))
PATIENCE = 60
# The page's parts the test reads: series, alert marks, thresholds, shades.
SERIES = re.compile(r'<path class="series" data-series="([^"]+)" data-min="([^"]+)" '
                    r'data-max="([^"]+)" data-columns="(\d+)"')
ALERT = re.compile(r'<g class="alert \w+" data-to="(\w+)" data-from="(\w*)" data-changes="(\d+)"')
THRESHOLD = re.compile(r'<line class="threshold (warning|critical)" data-value="([^"]+)"')
SHADE = re.compile(r'<rect class="shade (warning|critical)"')
# A torn line, as a crash mid-write would leave one.
TORN = '{"timestamp":"2026-12-17T10:00:0'


def sections(page):
    """The charts' sections by their key."""
    return dict(re.findall(r'<section class="chart" data-chart="([^"]+)">(.*?)</section>', page,
                           re.S))


def line_of(at, ram_pct, vram_mb, status, holders=()):
    """One history line as the recorder writes it (the fields the report reads)."""
    doc = {"timestamp": at, "status": status,
           "memory": {"used_mb": ram_pct * 160, "total_mb": 16000, "percentage": ram_pct},
           "video_memory": {"used_mb": vram_mb, "total_mb": 10000, "percentage": vram_mb / 100},
           "cpu": {"used_mb": 0, "total_mb": 100, "percentage": 20},
           "gpus": [{"index": 0, "name": "GPU <A>", "used_mb": vram_mb, "total_mb": 10000,
                     "percentage": vram_mb / 100}],
           "temps": [{"name": "GPU", "label": "GPU <A>", "temp_c": 60, "status": "OK"}],
           "vram_holders": [{"pid": pid, "process": name, "gpu_index": 0, "memory_mb": mb,
                             "source": "NVML"} for pid, name, mb in holders]}
    return json.dumps(doc, separators=(",", ":")) + "\n"


class HistoryTest(CliTest):
    def arg(self, path):
        return windows_path(path) if WINDOWS else str(path)

    def report(self, history, *args):
        run = self.run_cli("--report", self.arg(history), *args)
        self.assertEqual((run.code, run.err), (0, ""), run.out)
        return run

    def summary(self, history, *args):
        doc = json.loads(self.report(history, "--json", *args).out)
        if jsonschema:
            jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
        return doc

    def page(self, history):
        run = self.report(history)
        self.assertRegex(run.out, r"^Rapport écrit : .*\.html \(\d+ mesures\)\n$")
        page = pathlib.Path(str(history) + ".html").read_text("utf-8")
        # Self-contained: nothing to fetch, nothing to run.
        self.assertNotIn("<script", page)
        self.assertNotRegex(page, r"\b(src|href)=")
        self.assertNotIn("@import", page)
        return page

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def wait_for_lines(self, history, count, proc):
        deadline = time.monotonic() + PATIENCE
        while not history.exists() or history.read_text("utf-8").count("\n") < count:
            if time.monotonic() > deadline or proc.poll() is not None:
                os.set_blocking(proc.stderr.fileno(), False)
                self.fail(f"{count} history lines not written; stderr: {proc.stderr.read()!r}")
            time.sleep(0.05)


@unittest.skipIf(WINDOWS, "the loop reads a /proc and /sys tree of the test's (--procfs)")
@unittest.skipIf(PROBES, "the kernel cards' holders are not a tool's")
class RecordingAMachine(HistoryTest):
    """The amd-desktop machine, copied, whose RAM, CPU and VRAM the test changes."""

    def setUp(self):
        super().setUp()
        self.root = self.dir / "root"
        shutil.copytree(MACHINE, self.root, symlinks=True)
        self.proc = self.root / "proc"
        self.jiffies = [100, 100, 9800]
        # A process name a page must not take for markup.
        (self.proc / "4410" / "comm").write_text("<i>fox</i>&co\n")

    def replace(self, path, text):
        # Replaced whole: a check never reads a half-written file.
        staged = path.with_name(path.name + ".new")
        staged.write_text(text)
        os.replace(staged, path)

    def set_machine(self, ram_pct, llama_mb, cpu_pct):
        available = MEM_TOTAL_KB * (100 - ram_pct) // 100
        self.replace(self.proc / "meminfo",
                     f"MemTotal: {MEM_TOTAL_KB} kB\nMemAvailable: {available} kB\n"
                     f"SwapTotal: 8388608 kB\nSwapFree: 8388608 kB\n")
        busy = cpu_pct * 10
        self.jiffies = [self.jiffies[0] + busy, self.jiffies[1], self.jiffies[2] + 1000 - busy]
        user, system, idle = self.jiffies
        self.replace(self.proc / "stat", f"cpu  {user} 0 {system} {idle} 0 0 0 0 0 0\n")
        for fd in ("5", "6"):
            info = self.proc / "3101" / "fdinfo" / fd
            self.replace(info, re.sub(r"(drm-(total|resident)-vram:\t)\d+ MiB",
                                      rf"\g<1>{llama_mb} MiB", info.read_text()))
        used = (llama_mb + OTHERS) * MIB
        self.replace(self.root / "sys/class/drm/card0/device/mem_info_vram_used", f"{used}\n")

    def record(self, history, figures, *options):
        """Runs the loop; check k sees figures[k-1] (then the last), set once the summary
        line before it is read. Ends it with SIGKILL once every check is in the history."""
        self.set_machine(*figures[0])
        args = ["--interval", "1", "--swap", "--procfs", str(self.proc),
                "--sysfs", str(self.root / "sys"), "--history", str(history), *options]
        proc = subprocess.Popen(self.command(args), env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.addCleanup(self.stop, proc)
        reader = LineReader(proc)
        deadline = time.monotonic() + PATIENCE
        checks = 0
        while checks < len(figures):
            if reader.next_line(deadline).startswith("[MONITOR]"):
                checks += 1
                if checks < len(figures):
                    self.set_machine(*figures[checks])
        self.wait_for_lines(history, len(figures), proc)
        self.stop(proc)

    def test_a_recorded_night_as_a_page_and_as_json(self):
        history = self.dir / "night.jsonl"
        # (RAM %, llama-server's VRAM MiB, CPU %) per check: a RAM peak, then a VRAM one.
        figures = [(50, 8000, 10), (60, 8000, 30), (85, 8000, 50), (95, 8000, 70),
                   (60, 16384, 40), (60, 8000, 20), (55, 8000, 10)]
        self.record(history, figures)
        lines = history.read_text("utf-8").split("\n")
        self.assertEqual(lines[-1], "")
        docs = [json.loads(line) for line in lines[:-1]]
        self.assertGreaterEqual(len(docs), len(figures))
        self.assertEqual([round(d["memory"]["percentage"], 6) for d in docs[:len(figures)]],
                         [float(ram) for ram, _, _ in figures])
        self.assertNotIn("\n  ", lines[0])  # compact: one line, no indentation
        self.assertIn("vram_holders", docs[0])

        summary = self.summary(history)
        self.assertEqual(summary["checks"], len(docs))
        self.assertEqual(summary["ignored_lines"], 0)
        self.assertEqual(summary["worst_status"], "CRITICAL")
        self.assertEqual(summary["status_changes"], 3)
        [period] = summary["periods"]
        self.assertEqual((period["status"], period["start"], period["end"]),
                         ("CRITICAL", docs[2]["timestamp"], docs[5]["timestamp"]))
        self.assertEqual([(h["process"], h["memory_mb"]) for h in period["top_holders"][:1]],
                         [("llama-server", 16384)])
        self.assertEqual((summary["peaks"]["ram"]["percentage"], summary["peaks"]["ram"]["timestamp"]),
                         (95, docs[3]["timestamp"]))
        [vram] = summary["peaks"]["vram"]
        self.assertEqual(vram["timestamp"], docs[4]["timestamp"])
        self.assertEqual([(h["process"], h["memory_mb"]) for h in vram["top_holders"]],
                         [("llama-server", 16384), ("blender", 1200), ("<i>fox</i>&co", 512),
                          ("gnome-shell", 320)])

        page = self.page(history)
        charts = sections(page)
        self.assertEqual(list(charts)[:4], ["ram", "vram-0", "cpu", "swap"])
        self.assertTrue(any(key.startswith("temp-") for key in charts), list(charts))
        ram = {key: (float(low), float(high)) for key, low, high, _ in SERIES.findall(charts["ram"])}
        self.assertEqual(ram, {"ram": (50, 95)})
        [(key, low, high, _)] = SERIES.findall(charts["vram-0"])
        self.assertEqual((key, float(high)), ("vram-0", round(100 * (16384 + OTHERS) / VRAM_TOTAL, 2)))
        self.assertEqual(THRESHOLD.findall(charts["ram"]), [("warning", "80"), ("critical", "92")])
        self.assertEqual(THRESHOLD.findall(charts["vram-0"]), [("warning", "75"), ("critical", "85")])
        self.assertEqual([(to, before) for to, before, _ in ALERT.findall(charts["ram"])],
                         [("WARNING", "OK"), ("CRITICAL", "WARNING"), ("OK", "CRITICAL")])
        self.assertEqual(set(SHADE.findall(charts["cpu"])), {"warning", "critical"})
        self.assertIn('<circle class="peak" data-value="95"', charts["ram"])
        # Names from processes are text, never markup.
        self.assertIn("&lt;i&gt;fox&lt;/i&gt;&amp;co", page)
        self.assertNotIn("<i>fox", page)
        self.assertIn("Périodes sous pression", page)
        self.assertIn("llama-server (PID 3101, GPU 0) — 16384 MB", page)
        self.screenshot(history)

    def screenshot(self, history):
        """The page in headless Chromium; kept in KESSNAR_SCREENSHOT_DIR when set."""
        if not CHROMIUM:
            return
        shot = self.dir / "page.png"
        profile = tempfile.mkdtemp(prefix="kessnar-chromium-")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        # A proxy nobody listens on: whatever Chromium would fetch goes nowhere.
        run = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--proxy-server=http://127.0.0.1:9", f"--user-data-dir={profile}",
             "--hide-scrollbars", f"--screenshot={shot}", "--window-size=1100,2900",
             pathlib.Path(str(history) + ".html").as_uri()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        self.assertEqual(shot.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        keep = os.environ.get("KESSNAR_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, pathlib.Path(keep) / "history-report.png")
            shutil.copy(str(history) + ".html", pathlib.Path(keep) / "history-report.html")

    def test_rotation_keeps_the_newest_files_and_the_report_reads_them_oldest_first(self):
        history = self.dir / "h.jsonl"
        old = line_of("2026-12-17T08:00:00Z", 40, 1000, "OK")
        filler = old * (MIB // len(old) + 1)  # past 1 MB: the next line rotates
        (self.dir / "h.jsonl.1").write_text(line_of("2026-12-17T07:00:00Z", 40, 1000, "OK"))
        (self.dir / "h.jsonl.2").write_text("dropped\n")
        history.write_text(filler)
        self.record(history, [(50, 8000, 10)], "--history-max", "1", "--history-files", "2")
        self.assertEqual((self.dir / "h.jsonl.2").read_text(), line_of("2026-12-17T07:00:00Z", 40, 1000, "OK"))
        self.assertEqual((self.dir / "h.jsonl.1").read_text(), filler)
        self.assertFalse((self.dir / "h.jsonl.3").exists())
        recorded = history.read_text("utf-8").count("\n")
        summary = self.summary(history)
        self.assertEqual(summary["files"], 3)
        self.assertEqual(summary["checks"], 1 + filler.count("\n") + recorded)
        self.assertEqual(summary["from"], "2026-12-17T07:00:00Z")

    def test_a_killed_recorder_leaves_whole_lines(self):
        history = self.dir / "h.jsonl"
        self.set_machine(50, 8000, 10)
        args = ["--interval", "1", "--procfs", str(self.proc), "--sysfs", str(self.root / "sys"),
                "--history", str(history)]
        proc = subprocess.Popen(self.command(args), env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        proc.stdout = open(os.devnull, "rb")
        self.addCleanup(self.stop, proc)
        self.wait_for_lines(history, 3, proc)
        time.sleep(0.37)  # somewhere in the next check
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        text = history.read_text("utf-8")
        self.assertTrue(text.endswith("\n"))
        docs = [json.loads(line) for line in text.split("\n")[:-1]]
        self.assertGreaterEqual(len(docs), 3)
        # A crash mid-write elsewhere leaves a torn line: it is passed over.
        with history.open("a") as out:
            out.write(TORN)
        summary = self.summary(history)
        self.assertEqual((summary["checks"], summary["ignored_lines"]), (len(docs), 1))
        self.page(history)

    def test_a_history_or_a_page_that_is_not_a_plain_file_is_refused(self):
        target = self.dir / "elsewhere"
        target.write_text("")
        link = self.dir / "link.jsonl"
        link.symlink_to(target)
        folder = self.dir / "folder.jsonl"
        folder.mkdir()
        os.mkfifo(self.dir / "fifo.jsonl")
        for path, cause in [
                (link, f"refus: historique est un lien symbolique ({link})"),
                (folder, f"refus: historique n'est pas un fichier ordinaire ({folder})"),
                (self.dir / "fifo.jsonl",
                 f"refus: historique n'est pas un fichier ordinaire ({self.dir / 'fifo.jsonl'})")]:
            with self.subTest(path.name):
                run = self.run_cli("--interval", "1", "--procfs", str(self.proc),
                                   "--history", str(path), timeout=30)
                self.assertEqual((run.code, run.out, run.err), (1, "", f"Erreur: {cause}\n"))
        history = self.dir / "h.jsonl"
        history.write_text(line_of("2026-12-17T08:00:00Z", 40, 1000, "OK"))
        page = self.dir / "page.html"
        page.symlink_to(target)
        for output, cause in [(page, f"refus: rapport est un lien symbolique ({page})"),
                              (history, f"refus: le rapport écraserait l'historique ({history})")]:
            with self.subTest(output.name):
                run = self.run_cli("--report", str(history), "--output", str(output))
                self.assertEqual((run.code, run.out, run.err), (1, "", f"Erreur: {cause}\n"))
        self.assertEqual(target.read_text(), "")
        run = self.run_cli("--report", str(self.dir / "fifo.jsonl"), timeout=30)
        self.assertEqual(run.code, 1, run.err)


class ReportFromAFile(HistoryTest):
    """A history written by the test, on both targets."""

    def test_the_page_and_the_json_of_a_written_history(self):
        history = self.dir / "h.jsonl"
        holders = [(11, "trainer", 7000), (12, "<b>viewer</b>", 900)]
        rows = [("2026-12-17T08:00:00Z", 40, 2000, "OK", ()),
                ("2026-12-17T08:00:02Z", 45, 8000, "WARNING", holders),
                ("2026-12-17T08:00:04Z", 45, 9000, "CRITICAL", holders),
                ("2026-12-17T08:00:06Z", 40, 2000, "OK", ())]
        history.write_text("".join(line_of(*row) for row in rows) + "not json\n" + TORN)
        summary = self.summary(history)
        self.assertEqual((summary["checks"], summary["ignored_lines"], summary["files"]), (4, 2, 1))
        [period] = summary["periods"]
        self.assertEqual((period["start"], period["end"], period["duration_s"], period["status"]),
                         ("2026-12-17T08:00:02Z", "2026-12-17T08:00:06Z", 4, "CRITICAL"))
        self.assertEqual([h["process"] for h in period["top_holders"]], ["trainer", "<b>viewer</b>"])
        self.assertEqual(summary["peaks"]["vram"][0]["percentage"], 90)

        ranged = self.summary(history, "--since", "2026-12-17T09:00:01+01:00",
                              "--until", "2026-12-17T08:00:04Z")
        self.assertEqual((ranged["checks"], ranged["from"]), (2, "2026-12-17T08:00:02Z"))

        page = self.page(history)
        charts = sections(page)
        self.assertEqual(list(charts), ["ram", "vram-0", "cpu", "temp-GPU"])
        self.assertEqual([(k, float(lo), float(hi)) for k, lo, hi, _ in SERIES.findall(charts["vram-0"])],
                         [("vram-0", 20, 90)])
        self.assertEqual([(to, before) for to, before, _ in ALERT.findall(charts["vram-0"])],
                         [("WARNING", "OK"), ("CRITICAL", "WARNING"), ("OK", "CRITICAL")])
        self.assertIn("VRAM GPU 0 (GPU &lt;A&gt;)", page)
        self.assertIn("&lt;b&gt;viewer&lt;/b&gt;", page)
        self.assertNotIn("<b>viewer", page)

    def test_wrong_requests_are_refused(self):
        history = self.dir / "h.jsonl"
        history.write_text(line_of("2026-12-17T08:00:00Z", 40, 1000, "OK"))
        for args, code, err in [
                (["--report", self.arg(self.dir / "none.jsonl")], 1,
                 f"Erreur: historique introuvable: {self.arg(self.dir / 'none.jsonl')}\n"),
                (["--report", self.arg(history), "--since", "hier"], 2,
                 "Erreur: --since attend une date RFC 3339 (ex. 2026-12-17T08:00:00Z ou "
                 "2026-12-17T09:00:00+01:00), reçu hier\n"),
                (["--history-files", "0"], 2,
                 "Erreur: valeur invalide pour --history-files (0) : attendu un nombre entre 1 "
                 "et 1000000\n")]:
            with self.subTest(args):
                run = self.run_cli(*args)
                self.assertEqual((run.code, run.out, run.err), (code, "", err))


@unittest.skipUnless(WINDOWS, "the Linux loop is recorded from a /proc tree above")
class RecordingUnderWindows(HistoryTest):
    """The loop on the fake tools' figures, recorded, then reported."""

    probes = "tools"

    def test_the_loop_records_and_the_report_reads_it(self):
        self.reply("gpu", "0, 2048, 8192\r\n")
        self.reply("temp", "NVIDIA GeForce RTX 3060, 54\r\n")
        self.reply("cpu", "37\r\n")
        self.reply("thermal", "3010\r\n")
        self.reply("compute", "")
        history = self.dir / "h.jsonl"
        proc = self.start_cli("--interval", "1", "--history", self.arg(history))
        self.addCleanup(self.stop, proc)
        self.wait_for_lines(history, 1, proc)
        self.reply("gpu", "0, 7800, 8192\r\n")
        self.wait_for_lines(history, 4, proc)
        self.stop(proc)
        docs = [json.loads(line) for line in history.read_text("utf-8").split("\n")[:-1]]
        summary = self.summary(history)
        self.assertEqual(summary["checks"], len(docs))
        self.assertEqual(summary["peaks"]["vram"][0]["used_mb"], 7800)
        charts = sections(self.page(history))
        self.assertIn("vram-0", charts)
        self.assertEqual([to for to, _, _ in ALERT.findall(charts["vram-0"])][-1], "CRITICAL")


if __name__ == "__main__":
    unittest.main()
