"""The built program reading two GPUs through the fake NVML, with no nvidia-smi
anywhere on PATH: query, suggestions, and monitoring across a lost GPU."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import CliTest, EMULATOR, FAKE_TOOLS, PROBES, WINDOWS, windows_path
from monitoring_test import LineReader
from prometheus_test import PROMTOOL, promtool_check

FAKE_NVML = pathlib.Path(os.environ.get("KESSNAR_FAKE_NVML_DIR", "")) / "full"
# Under Wine the library is found in the system folder of a prefix of its own.
WINE_PREFIX = os.environ.get("KESSNAR_NVML_WINEPREFIX", "")

GIB = 1024 ** 3
TWO_GPUS = (f"gpu {8 * GIB} 0 {2 * GIB} 54 NVIDIA GeForce RTX 3060\n"
            f"gpu 10485760000 0 8912896000 61 NVIDIA RTX A4000\n")


@unittest.skipIf(PROBES, "NVML is not a tool")
class Nvml(CliTest):
    def setUp(self):
        super().setUp()
        self.empty = self.dir / "bin"
        self.empty.mkdir()

    def path(self, file):
        return windows_path(file) if WINDOWS else str(file)

    def nvml_env(self, fixture):
        (self.dir / "nvml.txt").write_text(fixture)
        env = {"KESSNAR_FAKE_NVML": self.path(self.dir / "nvml.txt"),
               "KESSNAR_FAKE_NVML_LOG": self.path(self.dir / "nvml.log")}
        if WINDOWS:
            env.update({"KESSNAR_WINEPREFIX": WINE_PREFIX,
                        "KESSNAR_WINE_SYSTEM_DLLS": str(FAKE_NVML / "nvml.dll")})
        else:
            env.update({"LD_LIBRARY_PATH": str(FAKE_NVML), "PATH": str(self.empty)})
        return env

    def bystander(self):
        """A live process of the target's own kind, for NVML to name; its PID."""
        if not WINDOWS:
            proc = subprocess.Popen(["sleep", "60"], start_new_session=True)
            self.addCleanup(self.stop, proc)
            return proc.pid
        # A Windows PID only shows from inside: the fake tool writes its own. Under
        # a name and folder of its own: the tools and this program are never proposed.
        own = pathlib.Path(tempfile.mkdtemp(prefix="gpu-holder-"))
        self.addCleanup(shutil.rmtree, own, ignore_errors=True)
        shutil.copy(pathlib.Path(FAKE_TOOLS) / "nvidia-smi.exe", own / "holder.exe")
        env = dict(os.environ, KESSNAR_WINEPREFIX=WINE_PREFIX, KESSNAR_FAKE_DIR=windows_path(own))
        proc = subprocess.Popen([EMULATOR, str(own / "holder.exe"), "--fake-linger"], env=env,
                                start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, proc)
        pids = own / "pids.log"
        deadline = time.monotonic() + 60
        while not (pids.exists() and pids.read_text().endswith("\n")):
            self.assertLess(time.monotonic(), deadline, "the lingering tool never started")
            time.sleep(0.1)
        return int(pids.read_text().split()[0])

    def stop(self, proc):
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()

    def test_query_names_two_gpus_and_suggests_the_measured_process(self):
        holder, unmeasured = self.bystander(), self.bystander()
        fixture = TWO_GPUS + f"process 1 {holder} {6 * GIB}\nprocess 1 {unmeasured} na\n"
        run = self.run_cli("--query", "--json", env=self.nvml_env(fixture), fake_tools=False)
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual(doc["status"], "CRITICAL")
        self.assertEqual(doc["video_memory"], {"used_mb": 8500, "total_mb": 10000, "percentage": 85})
        self.assertEqual(doc["gpus"], [
            {"index": 0, "used_mb": 2048, "total_mb": 8192, "percentage": 25,
             "name": "NVIDIA GeForce RTX 3060", "unattributed_mb": 2048},
            {"index": 1, "used_mb": 8500, "total_mb": 10000, "percentage": 85,
             "name": "NVIDIA RTX A4000", "unattributed_mb": 2356}])
        self.assertEqual([(t["label"], t["temp_c"]) for t in doc["temps"][:2]],
                         [("NVIDIA GeForce RTX 3060", 54), ("NVIDIA RTX A4000", 61)])
        vram = [s for s in doc["suggestions"] if s["kind"] == "vram"]
        self.assertEqual([(s["pid"], s["memory_mb"]) for s in vram], [(holder, 6144)])
        self.assertTrue(doc["suggestions"][0]["process"], doc)
        self.assertIn("nvmlDeviceGetComputeRunningProcesses_v3",
                      (self.dir / "nvml.log").read_text())
        self.assertFalse((self.dir / "calls.log").exists())

    def test_what_each_card_is_doing(self):
        # GPU 0 tells everything; GPU 1's driver answers "Not Supported" to each call.
        fixture = TWO_GPUS + ("activity 0 util=97 memutil=40 power=412000 limit=450000 "
                              "energy=123456789 gclk=2520 mclk=10501 fan=68 pstate=2 reasons=0x44\n")
        env = self.nvml_env(fixture)
        doc = json.loads(self.run_cli("--query", "--json", env=env, fake_tools=False).out)
        told = {key: value for key, value in doc["gpus"][0].items()
                if key not in ("index", "name", "used_mb", "total_mb", "percentage",
                               "unattributed_mb")}
        self.assertEqual(told, {
            "utilization_pct": 97, "memory_utilization_pct": 40, "power_w": 412,
            "power_limit_w": 450, "energy_j": 123456.789, "graphics_clock_mhz": 2520,
            "memory_clock_mhz": 10501, "fan_pct": 68, "pstate": "P2",
            "throttle_reasons": ["power_cap", "thermal"]})
        self.assertEqual(set(doc["gpus"][1]),
                         {"index", "name", "used_mb", "total_mb", "percentage", "unattributed_mb"})

        text = self.run_cli("--query", "--explain", env=env, fake_tools=False).out
        self.assertIn("  GPU 0 (NVIDIA GeForce RTX 3060) : 97 % occupé, 412/450 W, 2520/10501 MHz, "
                      "ventilateur 68 %, P2 — limité par : puissance, température\n", text)
        self.assertIn("  GPU 0 (NVIDIA GeForce RTX 3060) ralenti : température "
                      "(hors statut global)\n", text)
        self.assertNotIn("GPU 1 (NVIDIA RTX A4000) :", text)
        check = self.run_cli("--check", env=env, fake_tools=False).out
        self.assertIn(" 'gpu0_util'=97%;;;0;100 'gpu0_power'=412W ", check)
        self.assertNotIn("gpu1_util", check)

        metrics = self.run_cli("--query", "--prometheus", env=env, fake_tools=False).out
        for series in ['kessnar_gpu_utilization_ratio{gpu="0",name="NVIDIA GeForce RTX 3060"} 0.97',
                       '# TYPE kessnar_gpu_energy_joules_total counter',
                       'kessnar_gpu_clock_hertz{gpu="0",name="NVIDIA GeForce RTX 3060",clock="memory"} '
                       '1.0501e+10',
                       'kessnar_gpu_throttle{gpu="0",name="NVIDIA GeForce RTX 3060",reason="thermal"} 1',
                       'kessnar_gpu_throttle{gpu="0",name="NVIDIA GeForce RTX 3060",reason="idle"} 0']:
            self.assertIn(series + "\n", metrics)
        self.assertNotIn('kessnar_gpu_power_watts{gpu="1"', metrics)
        if PROMTOOL:
            self.assertEqual(promtool_check(metrics), (0, ""), metrics)

    def test_nvml_answers_before_a_tool_that_could(self):
        # nvidia-smi on PATH would answer other figures: NVML comes first for the
        # GPUs and for the processes holding VRAM, and no tool starts.
        holder = self.bystander()
        self.reply("gpu", "0, 100, 1000\r\n")
        self.reply("compute", f"{holder}, from-the-tool, 10\r\n")
        self.reply("temp", "Tool GPU, 30\r\n")
        env = self.nvml_env(TWO_GPUS + f"process 1 {holder} {6 * GIB}\n")
        env.pop("PATH", None)  # the fake tools stay first on PATH
        run = self.run_cli("--query", "--json", env=env)
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual([g["used_mb"] for g in doc["gpus"]], [2048, 8500])
        vram = [s for s in doc["suggestions"] if s["kind"] == "vram"]
        self.assertEqual([(s["pid"], s["memory_mb"]) for s in vram], [(holder, 6144)])
        # (Under Wine PowerShell still answers the thermal zones that WMI lacks.)
        self.assertEqual([c for c in self.calls() if "nvidia-smi" in c[0]], [])

    def test_monitoring_goes_on_across_a_lost_gpu(self):
        # Each check asks for the GPUs and their temperatures: past one check's
        # calls the GPU is lost, and the next check starts the library afresh.
        # One check's calls: the GPU list (8, and 9 for what each card is
        # doing), the temperatures (7) and the holders' two process lists per GPU (6).
        fixture = TWO_GPUS + "lost_after 39\n"
        proc = subprocess.Popen(self.command(["--interval", "1", "--no-suggest"]),
                                env=self.env(self.nvml_env(fixture), fake_tools=False),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(self.stop, proc)
        reader = LineReader(proc)
        deadline = time.monotonic() + 60
        vram = []
        while vram[-2:] != ["VRAM indisponible", "VRAM disponible"]:
            line = reader.next_line(deadline)
            if line.startswith("[ALERTE]") and " VRAM " in line:
                vram.append(line.split(" ", 3)[3])
            if line.startswith("[MONITOR]") and vram[-1:] == ["VRAM indisponible"]:
                self.assertIn("| VRAM: N/A |", line)
        self.assertEqual(vram[0], "VRAM disponible")
        self.assertIsNone(proc.poll())
        self.assertFalse((self.dir / "calls.log").exists())


if __name__ == "__main__":
    unittest.main()
