"""The exports read by the real engines: promtool on every exposition, the check
line, and on Linux the service's textfile scraped by node_exporter into Prometheus."""

import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

from harness import CliTest, WINDOWS, windows_path
from monitoring_test import LineReader

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures" / "prometheus"
PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
MB = 1048576


def promtool_check(text):
    """promtool's verdict on an exposition: its exit status and what it printed."""
    proc = subprocess.run([PROMTOOL, "check", "metrics"], input=text.encode("utf-8"),
                          capture_output=True, timeout=60)
    return proc.returncode, (proc.stdout + proc.stderr).decode("utf-8")


def sample(text, series):
    """The value of one series line of an exposition, or None."""
    match = re.search(rf"^{re.escape(series)} (\S+)$", text, re.MULTILINE)
    return float(match.group(1)) if match else None


class ExportTest(CliTest):
    # On Windows the figures checked here are the fake tools' answers.
    probes = "tools" if WINDOWS else ""

    """Fake tools for a machine under pressure, and waiting on what the engines show."""

    def pressure(self):
        """Two GPUs, the second at 85 % of its VRAM: CRITICAL."""
        self.reply("gpu", "0, 2048, 8192\r\n1, 8500, 10000\r\n")
        self.reply("temp", "NVIDIA GeForce RTX 3060, 54\r\nNVIDIA RTX A4000, 61\r\n")
        self.reply("cpu", "37\r\n")
        self.reply("thermal", "3010\r\n")

    def wait_for(self, what, probe, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                found = probe()
            except OSError:
                found = None
            if found:
                return found
            time.sleep(0.25)
        logs = "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')[-2000:]}"
                         for p in sorted(self.dir.glob("*.log")))
        self.fail(f"{what} not seen within {seconds} s\n{logs}")


@unittest.skipUnless(PROMTOOL, "promtool is not installed")
class Exposition(ExportTest):
    def test_fixture_expositions_pass_promtool(self):
        files = sorted(FIXTURES.glob("*.prom"))
        self.assertEqual([f.name for f in files],
                         ["all_failed.prom", "full.prom", "holders.prom", "models.prom",
                          "two_gpus.prom"])
        for path in files:
            with self.subTest(path.name):
                self.assertEqual(promtool_check(path.read_text("utf-8")), (0, ""))

    def test_real_expositions_pass_promtool(self):
        run = self.run_cli("--query", "--prometheus", "--swap")
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(promtool_check(run.out), (0, ""), "every tool failing")
        self.assertNotIn("kessnar_gpu", run.out)

        self.pressure()
        run = self.run_cli("--query", "--prometheus", "--swap")
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(promtool_check(run.out), (0, ""), run.out)
        self.assertEqual(sample(run.out, 'kessnar_gpu_memory_used_bytes{gpu="1"}'), 8500 * MB)
        self.assertEqual(sample(run.out, 'kessnar_gpu_memory_used_ratio{gpu="1"}'), 0.85)
        self.assertEqual(sample(run.out, "kessnar_status"), 2)
        self.assertGreater(sample(run.out, "kessnar_memory_total_bytes"), 0)
        self.assertRegex(run.out, r'\nkessnar_build_info\{version="\d+\.\d+\.\d+"\} 1\n$')
        if WINDOWS:
            self.assertEqual(sample(run.out, "kessnar_cpu_utilization_ratio"), 0.37)


class Check(ExportTest):
    def test_critical_line_and_exit_status(self):
        self.pressure()
        run = self.run_cli("--check")
        self.assertEqual((run.code, run.err), (2, ""), run.out)
        # Natively RAM and CPU are this machine's and may be named too.
        self.assertRegex(run.out, r"^KESSNAR CRITICAL - (RAM \d+\.\d %, )?VRAM 85\.0 %(, CPU \d+\.\d %)?"
                                  r" \| 'ram'=[\d.]+%;80;92;0;100 'vram'=85%;75;85;0;100 "
                                  r"'vram_gpu0'=25%;75;85;0;100 'vram_gpu1'=85%;75;85;0;100 "
                                  r"'cpu'=[\d.]+%;80;100;0;100 "
                                  r"'temp_GPU_NVIDIA_GeForce_RTX_3060'=54;70;85 "
                                  r"'temp_GPU_NVIDIA_RTX_A4000'=61;70;85")
        self.assertEqual(run.out.count("\n"), 1)
        self.assertTrue(run.out.endswith("\n"))


class Textfile(ExportTest):
    """Continuous monitoring with --textfile, the mode both builds share with the service."""

    def start(self, *args):
        """Stdout through a pipe, stderr to a file: a process Wine leaves behind may hold a pipe."""
        self.stderr = open(self.dir / "stderr.txt", "w+b")
        self.addCleanup(self.stderr.close)
        proc = subprocess.Popen(self.command(["--interval", "1", "--no-suggest", *args]),
                                env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=self.stderr, start_new_session=True)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        proc.stdout.close()

    def test_rewritten_at_each_check(self):
        self.pressure()
        textfile = self.dir / "kessnar.prom"
        target = str(textfile) if not WINDOWS else windows_path(textfile)
        self.start("--textfile", target)
        series = 'kessnar_gpu_memory_used_bytes{gpu="1"}'

        def figure():
            return textfile.exists() and sample(textfile.read_text("utf-8"), series)

        self.assertEqual(self.wait_for("the first textfile", figure), 8500 * MB)
        self.reply("gpu", "0, 2048, 8192\r\n1, 9000, 10000\r\n")
        self.wait_for("the next check's figure", lambda: figure() == 9000 * MB)
        self.assertEqual(sorted(p.name for p in self.dir.glob("kessnar.prom*")), ["kessnar.prom"])
        if PROMTOOL:
            self.assertEqual(promtool_check(textfile.read_text("utf-8")), (0, ""))

    def test_failure_told_once(self):
        missing = self.dir / "missing" / "kessnar.prom"
        proc = self.start("--textfile", str(missing) if not WINDOWS else windows_path(missing))
        reader = LineReader(proc)
        deadline = time.monotonic() + 60
        checks = 0
        while checks < 3:
            checks += reader.next_line(deadline).startswith("[MONITOR]")
        self.end(proc)
        self.stderr.seek(0)
        errors = self.stderr.read().decode("utf-8")
        self.assertEqual(len(errors.splitlines()), 1, errors)
        self.assertTrue(errors.startswith("Erreur textfile: "), errors)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Straight to 127.0.0.1, whatever proxy the environment names.
LOCAL = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def instant_query(port, query):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    with LOCAL.open(url, timeout=5) as response:
        return json.load(response)["data"]["result"]


def mem_total_bytes():
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal in /proc/meminfo")


@unittest.skipIf(WINDOWS, "node_exporter and Prometheus run with the native build")
@unittest.skipUnless(PROMETHEUS and NODE_EXPORTER, "prometheus or node_exporter is not installed")
class Scrape(ExportTest):
    def start(self, name, args):
        """Starts an engine with its output in the scratch folder; ended by its PID."""
        log = open(self.dir / f"{name}.log", "wb")
        self.addCleanup(log.close)
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def start_service(self, textfile):
        pidfile = self.dir / "kessnar.pid"
        run = self.run_cli("--daemon", "--interval", "1", "--no-suggest", "--textfile", str(textfile),
                           "--pidfile", str(pidfile), "--logfile", str(self.dir / "kessnar.log"))
        self.assertEqual((run.code, run.err), (0, ""), run.out)
        pid = int(re.search(r"PID (\d+)", run.out).group(1))
        self.addCleanup(self.end_service, pid)

    @staticmethod
    def end_service(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        os.kill(pid, signal.SIGKILL)

    def test_service_figures_reach_prometheus(self):
        self.pressure()
        folder = self.dir / "textfile"
        folder.mkdir()
        textfile = folder / "kessnar.prom"
        self.start_service(textfile)
        text = self.wait_for("the textfile", lambda: textfile.exists() and textfile.read_text())

        exporter_port, prometheus_port = free_port(), free_port()
        self.start("node_exporter", [
            NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={folder}",
            f"--web.listen-address=127.0.0.1:{exporter_port}"])
        config = self.dir / "prometheus.yml"
        config.write_text("global:\n  scrape_interval: 1s\n"
                          "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                          f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        self.start("prometheus", [
            PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={self.dir / 'tsdb'}",
            f"--web.listen-address=127.0.0.1:{prometheus_port}"])

        result = self.wait_for("kessnar_memory_total_bytes in Prometheus",
                               lambda: instant_query(prometheus_port, "kessnar_memory_total_bytes"))
        self.assertEqual(float(result[0]["value"][1]), sample(text, "kessnar_memory_total_bytes"))
        self.assertEqual(float(result[0]["value"][1]), mem_total_bytes())
        vram = instant_query(prometheus_port, 'kessnar_gpu_memory_total_bytes{gpu="1"}')
        self.assertEqual(float(vram[0]["value"][1]), 10000 * MB)
        errors = instant_query(prometheus_port, "node_textfile_scrape_error")
        self.assertEqual(errors[0]["value"][1], "0")


if __name__ == "__main__":
    unittest.main()
