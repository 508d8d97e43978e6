"""Input from outside the program that must not change what it does or prints:
names with terminal sequences, paths that look protected, nan from a tool, a
hung tool under a deadline, nonsense options, a /proc that is not one."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

from harness import CliTest, PROBES, WINDOWS

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from fake_ollama import FakeOllama  # noqa: E402

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux"
# Fixed RAM consumers natively; on Windows the fake PowerShell's.
DESKTOP = ["--procfs", str(FIXTURES / "desktop" / "proc"), "--sysfs",
           str(FIXTURES / "desktop" / "sys")] if not WINDOWS else []


class ToolFigures(CliTest):
    # The figures here are the fake tools' answers on both targets.
    probes = "tools"

    def under_pressure(self, compute):
        self.reply("gpu", "0, 9000, 10000\r\n")
        self.reply("compute", compute)
        self.reply("procs", '"Id","ProcessName","WorkingSet64"\r\n')
        return self.run_cli("--query", *DESKTOP)

    def test_terminal_sequences_in_a_process_name_are_shown_escaped(self):
        run = self.under_pressure("4321, evil\x1b[2J\x1b]0;pwn\x07\x9b1m, 6144\r\n")
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertIn("  - PID 4321 (evil\\x1b[2J\\x1b]0;pwn\\x07\\u009b1m) : vram, 6144 MB", run.out)
        self.assertNotIn("\x1b", run.out)
        self.assertNotIn("\x07", run.out)

    def test_protected_names_are_the_executables_own(self):
        run = self.under_pressure("11, C:\\Windows\\System32\\dwm.exe, 3000\r\n"
                                  "12, /home/ana/initial/train, 2000\r\n"
                                  "13, C:\\Services\\render.exe, 1000\r\n"
                                  "14, /opt/kessnar/kessnar-cli, 500\r\n")
        self.assertEqual((run.code, run.err), (0, ""))
        suggested = [line.split(" ")[4] for line in run.out.splitlines()
                     if line.startswith("  - PID") and "vram" in line]
        self.assertEqual(suggested, ["12", "13"], run.out)

    def test_nan_and_inf_from_a_tool_are_no_figure(self):
        for gpu in ("0, nan, 8192\r\n", "0, 1024, inf\r\n"):
            with self.subTest(gpu=gpu):
                self.reply("gpu", gpu)
                check = self.run_cli("--check", *DESKTOP)
                self.assertNotIn("NaN", check.out)
                self.assertNotIn("Inf", check.out)
                self.assertNotIn("'vram'", check.out)
                doc = self.run_cli("--query", "--json", "--explain", *DESKTOP)
                self.assertEqual((doc.code, doc.err), (0, ""))
                parsed = json.loads(doc.out)
                self.assertNotIn("gpus", parsed)
                self.assertTrue([d for d in parsed["diagnostics"]
                                 if "not a finite number" in d["error"]], parsed)

    def test_a_hung_tool_meets_the_deadline(self):
        # The fake nvidia-smi answers after 60 s; the run must end long before.
        self.reply("gpu", "0, 1024, 8192\r\n", sleep_ms=60000)
        check = self.run_cli("--check", "--timeout", "1", *DESKTOP, timeout=30)
        self.assertEqual((check.code, check.out), (3, "KESSNAR UNKNOWN - délai dépassé (1s)\n"))
        query = self.run_cli("--query", "--timeout", "1", *DESKTOP, timeout=30)
        self.assertEqual((query.code, query.out, query.err), (1, "", "Erreur: délai dépassé (1s)\n"))


class Refusals(CliTest):
    def test_explicit_nonsense_is_a_usage_error(self):
        cases = [
            (["--apply", "0"], "Erreur: PID invalide pour --apply (0) : attendu un nombre supérieur à 0\n"),
            (["--apply=-5", "--query"],
             "Erreur: PID invalide pour --apply (-5) : attendu un nombre supérieur à 0\n"),
            (["--unload", ""], "Erreur: --unload attend un nom de modèle\n"),
            (["--check", "--timeout", "0"],
             "Erreur: délai invalide pour --timeout (0) : attendu un nombre de secondes entre 1 "
             "et 9223372036\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                run = self.run_cli(*args, timeout=20)
                self.assertEqual((run.code, run.out, run.err), (2, "", err))

    def test_the_longest_timeout_is_no_limit(self):
        run = self.run_cli("--check", "--timeout", "9223372036", *DESKTOP)
        self.assertIn(run.code, (0, 1, 2, 3), run.err)
        self.assertEqual(run.err, "")
        self.assertTrue(run.out.startswith("KESSNAR "), run.out)

    @unittest.skipIf(WINDOWS, "--procfs is Linux's")
    def test_a_procfs_that_is_not_a_proc_is_refused(self):
        run = self.run_cli("--query", "--procfs", str(self.dir))
        self.assertEqual((run.code, run.out), (2, ""))
        self.assertEqual(run.err, f"Erreur: --procfs {self.dir} n'est pas un /proc (ni meminfo ni stat)\n")

    @unittest.skipIf(WINDOWS, "--procfs is Linux's")
    def test_a_cpu_that_was_not_measured_is_na(self):
        # The fixture /proc has meminfo but no stat.
        run = self.run_cli("--query", "--no-suggest", *DESKTOP)
        self.assertEqual(run.code, 0, run.err)
        self.assertIn("\nCPU:  N/A\n", run.out)

    def test_a_standard_output_that_cannot_be_written_is_an_error(self):
        for args in (["--query"], ["--query", "--json"], ["--query", "--prometheus"], ["--check"]):
            with self.subTest(args=args):
                proc = subprocess.run(self.command(args), env=self.env(), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      timeout=60, pass_fds=(), close_fds=True,
                                      preexec_fn=lambda: os.close(1))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertTrue(proc.stderr.decode().startswith("Erreur"), proc.stderr)


@unittest.skipIf(WINDOWS, "--procfs is Linux's")
class ForeignProc(CliTest):
    def test_apply_refuses_a_tree_of_another_pid_namespace(self):
        # A host's /proc seen from a container: its "self" is not this process.
        proc = self.dir / "proc"
        shutil.copytree(FIXTURES / "desktop" / "proc", proc, symlinks=True)
        victim = subprocess.Popen(["sleep", "30"])
        self.addCleanup(victim.wait)
        self.addCleanup(victim.kill)
        (proc / str(victim.pid)).mkdir()
        run = self.run_cli("--apply", str(victim.pid), "--procfs", str(proc))
        self.assertEqual(run.code, 1)
        self.assertEqual(run.out, "")
        self.assertEqual(run.err, f"Refus: le /proc lu ({proc}) n'est pas celui de ce processus "
                                  f"(autre espace de PID) et son PID {victim.pid} n'a pas "
                                  "d'équivalent ici : aucun signal envoyé\n")
        self.assertIsNone(victim.poll())


@unittest.skipIf(PROBES == "tools", "the external tools know nothing of models")
class ModelNames(CliTest):
    def test_a_model_name_cannot_forge_a_line(self):
        server = FakeOllama().start()
        self.addCleanup(server.stop)
        server.reply = "ps_control_name.json"
        run = self.run_cli("--query", "--explain", "--no-suggest", *DESKTOP,
                           env={"OLLAMA_HOST": server.address})
        self.assertEqual(run.code, 0, run.err)
        self.assertNotIn("\x1b", run.out)
        self.assertFalse([line for line in run.out.splitlines() if line.startswith("[ALERTE]")],
                         run.out)
        self.assertIn("llama\\x1b[31m\\n[ALERTE] 2026-12-17 08:00:00 faux", run.out)


if __name__ == "__main__":
    unittest.main()
