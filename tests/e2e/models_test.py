"""Loaded models of a fake Ollama server: the query's status and suggestions, --unload."""

import json
import os
import pathlib
import sys
import unittest

from harness import CliTest, PROBES, WINDOWS

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from fake_ollama import FakeOllama, closed_port  # noqa: E402

# Warning and critical percentages of the resources that rate a snapshot.
THRESHOLDS = {"memory": (80, 92), "video_memory": (75, 85), "cpu": (80, 100), "swap": (50, 80)}
RANK = ["OK", "WARNING", "CRITICAL"]
# The fake server listens in this process; Wine's TCP table names no owner.
SERVER_PID = 0 if WINDOWS else os.getpid()

MODEL_37 = {"name": "llama3:8b", "kind": "ollama", "offload": True, "offload_pct": 37,
            "size_mb": 5222.4, "vram_mb": 3290.1, "ram_mb": 1932.3}


def machine_status(doc):
    """The status the document's own resource figures give, models left aside
    (natively RAM and CPU are this machine's)."""
    worst = 0
    for key, (warn, crit) in THRESHOLDS.items():
        pct = doc.get(key, {}).get("percentage", 0)
        worst = max(worst, 2 if pct >= crit else 1 if pct >= warn else 0)
    return RANK[worst]


@unittest.skipIf(PROBES == "tools", "the external tools know nothing of models")
class Models(CliTest):
    def setUp(self):
        super().setUp()
        self.server = FakeOllama().start()
        self.addCleanup(self.server.stop)

    def query(self, reply, *extra):
        self.server.reply = reply
        run = self.run_cli("--query", *extra, env={"OLLAMA_HOST": self.server.address})
        self.assertEqual((run.code, run.err), (0, ""))
        return run

    def test_json_model_37_percent_outside_vram_is_critical_and_suggested_first(self):
        doc = json.loads(self.query("ps_one_37_out.json", "--json").out)
        self.assertEqual(doc["status"], "CRITICAL")
        [model] = doc["active_models"]
        self.assertEqual({k: round(model[k], 1) if isinstance(model[k], float) else model[k]
                          for k in MODEL_37}, MODEL_37)
        self.assertEqual(doc["suggestions"][0],
                         {"pid": SERVER_PID, "process": "llama3:8b", "kind": "model",
                          "memory_mb": doc["suggestions"][0]["memory_mb"],
                          "reason": "modèle partiellement hors VRAM (37 %)",
                          "action": "décharger"})
        self.assertAlmostEqual(doc["suggestions"][0]["memory_mb"], 1932.3, places=1)

    def test_json_model_29_percent_outside_vram_does_not_raise_the_status(self):
        doc = json.loads(self.query("ps_one_29_out.json", "--json").out)
        self.assertEqual(round(doc["active_models"][0]["offload_pct"]), 29)
        self.assertEqual(doc["status"], machine_status(doc))
        # A busy machine (natively) is under pressure all the same: the model
        # then still goes first.
        models = [s["reason"] for s in doc.get("suggestions", []) if s["kind"] == "model"]
        self.assertEqual(models, [] if doc["status"] == "OK"
                         else ["modèle partiellement hors VRAM (29 %)"])
        if models:
            self.assertEqual(doc["suggestions"][0]["kind"], "model")

    def test_json_two_models(self):
        doc = json.loads(self.query("ps_two.json", "--json").out)
        self.assertEqual([(m["name"], m["offload"], round(m["offload_pct"]))
                          for m in doc["active_models"]],
                         [("llama3:8b", False, 0), ("qwen2.5:14b", True, 45)])
        self.assertEqual(doc["status"], "CRITICAL")

    def test_text_suggestion_names_the_model(self):
        out = self.query("ps_one_37_out.json").out
        pid = f" (PID {SERVER_PID})" if SERVER_PID else ""
        self.assertIn("Suggestions correctives (aucune action automatique) :\n"
                      f"  - Modèle llama3:8b{pid} : décharger, 1932 MB en RAM — "
                      "modèle partiellement hors VRAM (37 %)\n", out)

    def test_server_down_or_broken_leaves_the_query_whole(self):
        for reply in ("ps_invalid.json", "error_500.http", "cut_short.http"):
            doc = json.loads(self.query(reply, "--json").out)
            self.assertNotIn("active_models", doc, reply)
            self.assertEqual(doc["status"], machine_status(doc), reply)
        run = self.run_cli("--query", "--json", env={"OLLAMA_HOST": f"127.0.0.1:{closed_port()}"})
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertNotIn("active_models", json.loads(run.out))

    def unload(self, name, host=None):
        return self.run_cli("--unload", name, env={"OLLAMA_HOST": host or self.server.address})

    def test_unload(self):
        self.server.reply = "ps_one_37_out.json"
        run = self.unload("llama3:8b")
        self.assertEqual((run.code, run.out, run.err), (0, "Modèle llama3:8b déchargé.\n", ""))
        [request] = [r for r in self.server.requests if r["path"] == "/api/generate"]
        self.assertEqual(json.loads(request["body"]), {"model": "llama3:8b", "keep_alive": 0})

    def test_unload_unknown_model_fails(self):
        self.server.reply = "ps_one_37_out.json"
        run = self.unload("mistral:7b")
        self.assertEqual((run.code, run.out), (1, ""))
        self.assertEqual(run.err, f"Échec: {self.server.address} : HTTP 404 "
                                  "(model 'mistral:7b' not found)\n")

    def test_unload_with_the_server_down_fails(self):
        port = closed_port()
        run = self.unload("llama3:8b", host=f"127.0.0.1:{port}")
        self.assertEqual((run.code, run.out), (1, ""))
        self.assertEqual(run.err, f"Échec: 127.0.0.1:{port} : connexion refusée\n")


if __name__ == "__main__":
    unittest.main()
