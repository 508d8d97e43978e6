"""The --query --json documents against schema/query.schema.json, natively and under Wine."""

import copy
import json
import pathlib
import unittest

import sys

import jsonschema

from harness import CliTest, PROBES

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from fake_ollama import FakeOllama  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "schema" / "query.schema.json").read_text("utf-8"))
FIXTURES = ROOT / "tests" / "fixtures" / "json"


def schema_errors(doc):
    validator = jsonschema.Draft202012Validator(SCHEMA)
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(doc)]


class Schema(CliTest):
    def test_is_a_valid_2020_12_schema(self):
        jsonschema.Draft202012Validator.check_schema(SCHEMA)

    def pressure(self):
        """Two GPUs, one at 85 %, temperatures and processes: CRITICAL with suggestions."""
        self.reply("gpu", "0, 2048, 8192\r\n1, 8500, 10000\r\n")
        self.reply("compute", "4321, C:\\Program Files\\Blender\\blender.exe, 6144\r\n")
        self.reply("temp", "NVIDIA GeForce RTX 3060, 54\r\nNVIDIA RTX A4000, 61\r\n")
        self.reply("cpu", "37\r\n")
        self.reply("procs", '"Id","ProcessName","WorkingSet64"\r\n"9001","chrome","1073741824"\r\n')
        self.reply("thermal", "3010\r\n")

    def query(self, *args):
        run = self.run_cli("--query", "--json", *args)
        self.assertEqual((run.code, run.err), (0, ""), run.out)
        return json.loads(run.out)

    def test_real_documents(self):
        doc = self.query("--no-suggest")
        self.assertEqual(schema_errors(doc), [], "every tool failing")
        self.pressure()
        doc = self.query("--swap")
        self.assertEqual(schema_errors(doc), [], "under pressure")
        # The optional members were there to be checked.
        self.assertLessEqual({"gpus", "temps", "suggestions"}, set(doc))

    def test_explained_document(self):
        run = self.run_cli("--query", "--json", "--explain", "--no-suggest")
        if "flag provided but not defined: -explain" in run.err:
            self.skipTest("--explain is not in this build")
        self.assertEqual(run.code, 0, run.err)
        doc = json.loads(run.out)
        self.assertEqual(schema_errors(doc), [])
        self.assertIn("diagnostics", doc)  # the fake tools fail

    @unittest.skipIf(PROBES == "tools", "the external tools know nothing of models")
    def test_document_with_a_model_to_unload(self):
        server = FakeOllama().start()
        self.addCleanup(server.stop)
        server.reply = "ps_one_37_out.json"
        run = self.run_cli("--query", "--json", env={"OLLAMA_HOST": server.address})
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual(doc["suggestions"][0]["kind"], "model")
        self.assertEqual(schema_errors(doc), [])

    def test_fixture_documents(self):
        """The writer's exact outputs, with the models no provider reports yet."""
        for path in sorted(FIXTURES.glob("*.json")):
            with self.subTest(path.name):
                self.assertEqual(schema_errors(json.loads(path.read_text("utf-8"))), [])

    def test_refuses_what_the_program_never_writes(self):
        full = json.loads((FIXTURES / "full.json").read_text("utf-8"))
        cases = {
            "no status": lambda d: d.pop("status"),
            "unknown status": lambda d: d.update(status="BAD"),
            "unknown member": lambda d: d.update(extra=1),
            "empty array": lambda d: d.update(gpus=[]),
            "empty GPU name": lambda d: d["gpus"][0].update(name=""),
            "fractional GPU index": lambda d: d["gpus"][0].update(index=0.5),
            "zero threshold written": lambda d: d["temps"][2].update(warn_c=0),
            "resource without total": lambda d: d["memory"].pop("total_mb"),
            "timestamp not in UTC": lambda d: d.update(timestamp="2026-12-16T23:37:07+01:00"),
            "diagnostic without error": lambda d: d.update(
                diagnostics=[{"probe": "gpu", "source": "NVML"}]),
            "reasons not text": lambda d: d.update(status_reasons=[1]),
        }
        for name, change in cases.items():
            with self.subTest(name):
                doc = copy.deepcopy(full)
                change(doc)
                self.assertNotEqual(schema_errors(doc), [])


if __name__ == "__main__":
    unittest.main()
