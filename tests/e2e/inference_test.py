"""Every kind of local inference server, each a fake in a process of its own: the models,
their kinds and processes, the driver's figure against the server's claim, the KV cache,
suggestions, --unload; and ports that answer something else, never answer or reset."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time
import unittest

from harness import CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML, GIB, WINE_PREFIX

FAKE_SERVER = pathlib.Path(__file__).resolve().parent.parent / "support" / "fake_inference.py"
LLAMA = "Qwen2.5-7B-Instruct-Q4_K_M"
VLLM = "Qwen/Qwen2.5-7B-Instruct"
LMSTUDIO = "qwen2.5-7b-instruct"


class Server:
    def __init__(self, test, kind, ollama_reply=None):
        self.kind = kind
        self.log = test.dir / f"{kind}.log"
        args = [sys.executable, str(FAKE_SERVER), kind, str(self.log)]
        self.proc = subprocess.Popen(args + ([ollama_reply] if ollama_reply else []),
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        test.addCleanup(self.stop)
        port, self.pid, self.runner = map(int, self.proc.stdout.readline().split())
        self.address = f"127.0.0.1:{port}"

    def requests(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.proc.stdout.close()


@unittest.skipIf(PROBES == "tools", "the external tools know nothing of models")
class InferenceServers(CliTest):
    def servers(self, *kinds):
        return [Server(self, kind) for kind in kinds]

    def cli(self, servers, *args, nvml=None):
        env = {"KESSNAR_INFERENCE": ",".join(s.address for s in servers)}
        if nvml is not None:
            (self.dir / "nvml.txt").write_text(nvml)
            if WINDOWS:
                env.update({"KESSNAR_FAKE_NVML": "Z:" + str(self.dir / "nvml.txt").replace("/", "\\"),
                            "KESSNAR_WINEPREFIX": WINE_PREFIX,
                            "KESSNAR_WINE_SYSTEM_DLLS": str(FAKE_NVML / "nvml.dll")})
            else:
                env.update({"KESSNAR_FAKE_NVML": str(self.dir / "nvml.txt"),
                            "LD_LIBRARY_PATH": str(FAKE_NVML)})
        run = self.run_cli(*args, env=env, fake_tools=False)
        return run

    def query(self, servers, *args, nvml=None):
        run = self.cli(servers, "--query", *args, nvml=nvml)
        self.assertEqual((run.code, run.err), (0, ""))
        return run.out

    def four(self, used_gib=12):
        """The four kinds, and the driver listing the Ollama runner with 0.4 GiB, the
        llama.cpp server with 5 GiB and vLLM with 6 GiB; LM Studio's process holds none."""
        servers = [Server(self, "ollama", "ps_one_in_vram.json")] + self.servers(
            "llamacpp", "lmstudio", "vllm")
        ollama, llama, _, vllm = servers
        nvml = (f"gpu {24 * GIB} 0 {used_gib * GIB} 50 NVIDIA RTX A5000\n"
                f"process 0 {ollama.runner} {int(0.4 * GIB)}\n"
                f"process 0 {llama.pid} {5 * GIB}\nprocess 0 {vllm.pid} {6 * GIB}\n")
        return servers, nvml

    def test_each_kind_with_its_process_and_the_drivers_figure(self):
        servers, nvml = self.four()
        ollama, llama, lmstudio, vllm = servers
        doc = json.loads(self.query(servers, "--json", nvml=nvml))
        got = [(m["name"], m["kind"], m.get("pid")) for m in doc["active_models"]]
        if WINDOWS:
            # Wine's TCP table names no owner (0 for every socket): no PID, so no
            # driver figure either; the claim stands as it was.
            self.assertEqual(got, [("llama3:8b", "ollama", None), (LLAMA, "llama.cpp", None),
                                   (LMSTUDIO, "lmstudio", None), (VLLM, "vllm", None)])
            self.assertEqual(round(doc["active_models"][0]["vram_mb"], 1), 5222.4)
        else:
            # Ollama's model goes to its runner, the child holding the memory.
            self.assertEqual(got, [("llama3:8b", "ollama", ollama.runner),
                                   (LLAMA, "llama.cpp", llama.pid),
                                   (LMSTUDIO, "lmstudio", lmstudio.pid), (VLLM, "vllm", vllm.pid)])
            self.assertEqual([round(m["vram_mb"], 1) for m in doc["active_models"]],
                             [409.6, 5120, 0, 6144])
            self.assertEqual([m.get("claim_mismatch") for m in doc["active_models"]],
                             [True, None, None, None])
        self.assertEqual([m.get("kv_cache_pct") for m in doc["active_models"]],
                         [None, 91, None, 91])
        self.assertEqual([m.get("requests_running") for m in doc["active_models"]],
                         [None, 1, None, 2])
        self.assertEqual(round(doc["active_models"][0]["claimed_vram_mb"], 1), 5222.4)

    def test_explain_names_the_claim_and_the_kv_cache(self):
        servers, nvml = self.four()
        out = self.query(servers, "--explain", nvml=nvml)
        claim = "  Modèle llama3:8b (ollama) : annoncé 5.1 Go en VRAM, le pilote en voit 0.4 Go\n"
        self.assertEqual(claim in out, not WINDOWS, out)
        self.assertIn(f"  Modèle {LLAMA} (llama.cpp) : cache KV plein à 91 %\n", out)
        self.assertIn(f"  Modèle {VLLM} (vllm) : cache KV plein à 91 %\n", out)

    @unittest.skipIf(WINDOWS, "Wine's TCP table names no owner")
    def test_servers_that_cannot_unload_are_suggested_as_their_process(self):
        servers, nvml = self.four(used_gib=22)
        _, llama, _, vllm = servers
        doc = json.loads(self.query(servers, "--json", nvml=nvml))
        self.assertEqual(doc["status"], "CRITICAL")
        ended = [(s["pid"], s["kind"], s["memory_mb"], s["reason"], s["action"])
                 for s in doc["suggestions"] if s["pid"] in (llama.pid, vllm.pid)]
        self.assertEqual(ended, [
            (llama.pid, "vram", 5120, f"serveur llama.cpp du modèle {LLAMA} (ne décharge pas ses modèles)",
             "terminer"),
            (vllm.pid, "vram", 6144, f"serveur vllm du modèle {VLLM} (ne décharge pas ses modèles)",
             "terminer")])

    @unittest.skipIf(WINDOWS, "Wine's TCP table names no owner")
    def test_prometheus(self):
        servers, nvml = self.four()
        _, llama, _, vllm = servers
        out = self.query(servers, "--prometheus", nvml=nvml)
        self.assertIn(f'kessnar_model_memory_bytes{{model="{LLAMA}",kind="llama.cpp",'
                      f'pid="{llama.pid}"}} {5 * GIB}\n', out)
        self.assertIn(f'kessnar_model_kv_cache_ratio{{model="{VLLM}",kind="vllm",'
                      f'pid="{vllm.pid}"}} 0.91\n', out)

    def test_unload(self):
        llama, lmstudio = self.servers("llamacpp", "lmstudio")
        run = self.cli([llama, lmstudio], "--unload", LMSTUDIO)
        self.assertEqual((run.code, run.out, run.err), (0, f"Modèle {LMSTUDIO} déchargé.\n", ""))
        self.assertIn("POST /api/v1/models/unload", lmstudio.requests())
        run = self.cli([llama, lmstudio], "--unload", LLAMA)
        self.assertEqual((run.code, run.out), (1, ""))
        self.assertEqual(run.err, f"Échec: le serveur llama.cpp ({llama.address}) ne sait pas "
                                  "décharger un modèle : seul l'arrêt de son processus libère "
                                  "sa mémoire\n")

    def test_a_bad_list_is_refused(self):
        run = self.run_cli("--query", "--inference", "127.0.0.1", fake_tools=False)
        self.assertEqual((run.code, run.out), (2, ""))
        self.assertEqual(run.err, "Erreur: --inference : port manquant dans \"127.0.0.1\"\n")

    def test_other_services_cost_one_deadline_and_are_left_alone_for_a_minute(self):
        html, silent, reset, llama = self.servers("html", "silent", "reset", "llamacpp")
        servers = [html, silent, reset, llama]
        started = time.monotonic()
        doc = json.loads(self.query(servers, "--json", "--explain"))
        # The silent port takes the 1 s deadline, the others answer at once.
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertEqual([m["name"] for m in doc["active_models"]], [LLAMA])
        self.assertEqual(len([d for d in doc["diagnostics"] if d["probe"] == "models"]), 3)

        for server in servers:
            server.log.unlink(missing_ok=True)
        env = {"KESSNAR_INFERENCE": ",".join(s.address for s in servers)}
        proc = self.start_cli("--interval", "1", env=env)
        time.sleep(4.5)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        # One round of questions each at the first check, none after.
        self.assertEqual(html.requests(), ["GET /api/ps", "GET /props", "GET /api/v0/models",
                                           "GET /v1/models"])
        self.assertEqual(silent.requests(), ["GET /api/ps"])
        self.assertEqual(reset.requests(), ["GET /api/ps"])
        self.assertGreaterEqual(llama.requests().count("GET /props"), 3)


if __name__ == "__main__":
    unittest.main()
