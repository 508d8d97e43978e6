"""The one-shot query against fake nvidia-smi / powershell tools, as text and JSON."""

import json
import pathlib
import re
import unittest

from harness import CliTest, WINDOWS

GPUS = "0, 2048, 8192\r\n1, 8500, 10000\r\n"
COMPUTE = ("4321, C:\\Program Files\\Blender\\blender.exe, 6144\r\n"
           "777, C:\\Windows\\explorer.exe, 900\r\n"
           "555, python.exe, 2048.4\r\n")
GPU_TEMPS = "NVIDIA GeForce RTX 3060, 54\r\nNVIDIA RTX A4000, 61\r\n"
PROCESSES = ('"Id","ProcessName","WorkingSet64"\r\n'
             '"4321","blender","4294967296"\r\n'
             '"9001","chrome","1073741824"\r\n'
             '"4","System","536870912"\r\n'
             '"8123","Code","268435456"\r\n'
             '"6020","svchost","134217728"\r\n')

RAM = r"RAM:  \d+/\d+ MB \(\d+\.\d%\)"

# Natively the RAM consumers come from /proc; this machine's own may all be the
# program's ancestors (a bare CI container), which it never proposes to end.
DESKTOP_PROC = (pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux" /
                "desktop" / "proc")


class Query(CliTest):
    # On Windows the figures checked here are the fake tools' answers.
    probes = "tools" if WINDOWS else ""

    def pressure(self):
        """Two GPUs at 25 % and 85 %, CPU 37, temperatures: status CRITICAL."""
        self.reply("gpu", GPUS)
        self.reply("compute", COMPUTE)
        self.reply("temp", GPU_TEMPS)
        self.reply("cpu", "37\r\n")
        self.reply("procs", PROCESSES)
        self.reply("thermal", "3010\r\n3132\r\n")

    # Natively RAM, CPU and processes are this machine's: a busy machine must
    # not add suggestions to the case about failing tools.
    QUIET = [] if WINDOWS else ["--no-suggest"]

    def test_every_tool_failing(self):
        run = self.run_cli("--query", *self.QUIET)
        self.assertEqual((run.code, run.err), (0, ""))
        cpu = r"CPU:  N/A" if WINDOWS else r"CPU:  \d+\.\d%"
        self.assertRegex(run.out, rf"^Statut: (OK|WARNING|CRITICAL)\n{RAM}\nVRAM: N/A\n{cpu}\n$")

    def test_text_under_pressure_ends_with_the_suggestions(self):
        self.pressure()
        host = [] if WINDOWS else ["--procfs", str(DESKTOP_PROC)]
        run = self.run_cli("--query", *host)
        self.assertEqual((run.code, run.err), (0, ""))
        # The fixture /proc has no stat: no CPU figure.
        cpu = r"CPU:  37\.0%" if WINDOWS else r"CPU:  N/A"
        head = (rf"^Statut: CRITICAL\n{RAM}\nVRAM: 8500/10000 MB \(85\.0%\)\n{cpu}\n"
                r"GPU 0: 2048/8192 MB \(25\.0%\)\nGPU 1: 8500/10000 MB \(85\.0%\)\n\n"
                r"Suggestions correctives \(aucune action automatique\) :\n")
        self.assertRegex(run.out, head)
        vram = ("  - PID 4321 (C:\\Program Files\\Blender\\blender.exe) : vram, 6144 MB — "
                "consommateur de VRAM (pression GPU)\n"
                "  - PID 555 (python.exe) : vram, 2048 MB — consommateur de VRAM (pression GPU)\n")
        ram = ("  - PID 9001 (chrome) : ram, 1024 MB — consommateur de RAM (pression mémoire)\n"
               "  - PID 8123 (Code) : ram, 256 MB — consommateur de RAM (pression mémoire)\n"
               if WINDOWS else
               "  - PID 5120 (python3) : ram, 2048 MB — consommateur de RAM (pression mémoire)\n"
               "  - PID 2231 (firefox) : ram, 600 MB — consommateur de RAM (pression mémoire)\n"
               "  - PID 4410 (Isolated Web Co) : ram, 400 MB — consommateur de RAM (pression mémoire)\n")
        self.assertTrue(run.out.endswith(vram + ram), run.out)

    def test_no_suggest_removes_the_block_and_runs_no_process_probe(self):
        self.pressure()
        run = self.run_cli("--query", "--no-suggest")
        self.assertEqual(run.code, 0)
        self.assertTrue(run.out.endswith("GPU 1: 8500/10000 MB (85.0%)\n"), run.out)
        probes = [" ".join(call[1:]) for call in self.calls()]
        self.assertFalse([p for p in probes if "compute-apps" in p or "Get-Process" in p], probes)

    def test_json_under_pressure(self):
        self.pressure()
        run = self.run_cli("--query", "--json", "--swap")
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual(list(doc)[:5], ["timestamp", "status", "memory", "video_memory", "cpu"])
        self.assertRegex(doc["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$")
        self.assertEqual(doc["status"], "CRITICAL")
        self.assertEqual(doc["video_memory"], {"used_mb": 8500, "total_mb": 10000, "percentage": 85})
        self.assertEqual(doc["gpus"], [
            {"index": 0, "used_mb": 2048, "total_mb": 8192, "percentage": 25},
            {"index": 1, "used_mb": 8500, "total_mb": 10000, "percentage": 85}])
        temps = doc["temps"]
        self.assertEqual(temps[:2], [
            {"name": "GPU", "label": "NVIDIA GeForce RTX 3060", "temp_c": 54, "status": "OK",
             "warn_c": 70, "crit_c": 85},
            {"name": "GPU", "label": "NVIDIA RTX A4000", "temp_c": 61, "status": "OK",
             "warn_c": 70, "crit_c": 85}])
        self.assertEqual(doc["suggestions"][0], {
            "pid": 4321, "process": "C:\\Program Files\\Blender\\blender.exe", "kind": "vram",
            "memory_mb": 6144, "reason": "consommateur de VRAM (pression GPU)", "action": "terminer"})
        if WINDOWS:
            self.assertEqual(doc["cpu"], {"used_mb": 37, "total_mb": 100, "percentage": 37})
            self.assertEqual(temps[2]["name"], "CPU")
            self.assertEqual(temps[2]["label"], "WMI thermal zone")
            self.assertAlmostEqual(temps[2]["temp_c"], 40.05, places=9)
            self.assertNotIn("swap", doc)  # never measured on Windows
            self.assertNotIn("active_models", doc)
        # Layout: two-space indentation, one member per line, no empty arrays.
        self.assertTrue(run.out.startswith('{\n  "timestamp": "'))
        self.assertTrue(run.out.endswith("\n}\n"))
        self.assertNotIn("[]", run.out)

    def test_json_every_tool_failing_has_only_the_three_resources(self):
        run = self.run_cli("--query", "--json", *self.QUIET)
        self.assertEqual(run.code, 0)
        doc = json.loads(run.out)
        expected = ["timestamp", "status", "memory", "video_memory", "cpu"]
        if not WINDOWS:
            expected += ["temps"] if "temps" in doc else []
        self.assertEqual(list(doc), expected)
        self.assertEqual(doc["video_memory"], {"used_mb": 0, "total_mb": 0, "percentage": 0})


class HostileTool(CliTest):
    """nvidia-smi misbehaving: the GPU probe fails with the reason, the query still answers."""

    def test_each_misbehaviour_is_a_failed_probe(self):
        for behaviour, cause in [
                ("flood", "sortie trop volumineuse (plus de 4 Mio)"),
                ("grandchild", "sortie gardée ouverte par un processus lancé par l'outil")]:
            with self.subTest(behaviour):
                self.reply("gpu", "0, 1000, 8000\r\n", hostile=behaviour)
                # 4 MiB through Wine's pipes on a busy machine can pass the default 10 s;
                # what is checked here is the reason, not the time.
                run = self.run_cli("--query", "--json", "--explain", "--no-suggest",
                                   "--timeout", "60", timeout=90)
                self.assertEqual((run.code, run.err), (0, ""))
                document = json.loads(run.out)
                tool = "nvidia-smi.exe" if WINDOWS else "nvidia-smi"
                self.assertIn({"probe": "gpu", "source": tool,
                               "error": "nvidia-smi indisponible (GPU NVIDIA requis): "
                                        f"{tool} indisponible ou en échec: {cause}"},
                              document["diagnostics"])


if __name__ == "__main__":
    unittest.main()
