"""--explain: why a figure is missing and what set the status, as text and JSON."""

import json
import os
import pathlib
import unittest

from harness import CliTest, PROBES, WINDOWS

NVIDIA = "nvidia-smi.exe" if WINDOWS else "nvidia-smi"


class Explain(CliTest):
    def block(self, out):
        self.assertIn("\nDiagnostic :\n", out)
        return out.split("\nDiagnostic :\n", 1)[1]

    @unittest.skipIf(WINDOWS, "Wine keeps its own PowerShell stub on PATH")
    def test_every_tool_missing_names_each_probe(self):
        empty = self.dir / "empty"
        empty.mkdir()
        run = self.run_cli("--query", "--explain", "--no-suggest",
                           env={"PATH": str(empty)}, fake_tools=False)
        self.assertEqual((run.code, run.err), (0, ""))
        missing = f'exec: "{NVIDIA}": executable file not found in $PATH'
        block = self.block(run.out)
        self.assertIn(f"  GPU ({NVIDIA}) : nvidia-smi indisponible (GPU NVIDIA requis): "
                      f"{NVIDIA} indisponible ou en échec: {missing}\n", block)
        self.assertIn(f"  Températures ({NVIDIA}) : {NVIDIA} indisponible ou en échec: "
                      f"{missing}\n", block)
        # The normal text is unchanged above the block.
        self.assertRegex(run.out, r"^Statut: \w+\nRAM:  .*\nVRAM: N/A\nCPU:  .*\n\nDiagnostic :\n")

    def test_failing_tool_and_status_set_by_vram(self):
        self.reply("gpu", "0, 8500, 10000\r\n")
        self.reply("temp", "", code=1)
        run = self.run_cli("--query", "--explain", "--no-suggest")
        block = self.block(run.out)
        self.assertIn(f"  Températures ({NVIDIA}) : {NVIDIA} indisponible ou en échec: "
                      "exit status 1\n", block)
        self.assertIn("  Statut CRITICAL : VRAM 85.0 % (seuil 85)\n", block)

    def test_hot_sensor_is_named(self):
        self.reply("gpu", "0, 1000, 10000\r\n")
        self.reply("temp", "NVIDIA RTX A4000, 90\r\n")
        run = self.run_cli("--query", "--explain", "--no-suggest")
        self.assertIn("  Température GPU 90 °C : CRITICAL (seuil 85, hors statut global)\n",
                      self.block(run.out))

    def test_json_members_only_with_the_option(self):
        self.reply("gpu", "", code=1)
        plain = json.loads(self.run_cli("--query", "--json", "--no-suggest").out)
        self.assertNotIn("diagnostics", plain)
        self.assertNotIn("status_reasons", plain)
        run = self.run_cli("--query", "--json", "--explain", "--no-suggest")
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        gpu = [d for d in doc["diagnostics"] if d["probe"] == "gpu"]
        self.assertEqual(gpu[-1]["source"], NVIDIA)
        self.assertTrue(gpu[-1]["error"].endswith("exit status 1"), gpu)
        self.assertTrue(doc["status_reasons"][0].startswith("Statut " + doc["status"] + " : "))

    def test_native_mode_starts_no_tool(self):
        if PROBES:
            self.skipTest("this case sets its own mode")
        self.reply("gpu", "0, 1000, 10000\r\n")
        run = self.run_cli("--probes", "native", "--query", "--json", "--explain",
                           "--no-suggest")
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertNotIn("gpus", doc)
        self.assertIn("gpu", [d["probe"] for d in doc["diagnostics"]])
        self.assertEqual(self.calls(), [])

    def test_bad_values_are_refused_before_measuring(self):
        cases = [(["--probes", "x"],
                  'Erreur: valeur invalide pour --probes ("x") : attendu auto, native ou tools\n')]
        if WINDOWS:
            cases.append((["--procfs", "/host/proc"],
                          "Erreur: --procfs n'a de sens que sous Linux\n"))
        for args, line in cases:
            with self.subTest(args=args):
                run = self.run_cli(*args, "--query")
                self.assertEqual((run.code, run.out, run.err), (2, "", line))
                self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
