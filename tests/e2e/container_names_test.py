"""Container names from the engine's API on its unix socket: a fake engine in the test
answers for the docker container of the containers fixture machine; without an engine,
--explain says why the name is missing."""

import json
import pathlib
import socketserver
import threading
import unittest

from harness import CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML

MACHINE = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux" / "containers"
DOCKER_ID = "3f4e5d6c7b8a"


class FakeEngine(socketserver.StreamRequestHandler):
    """Docker's inspect call for one container; 404 for any other. Records each path."""

    def handle(self):
        request = self.rfile.readline().decode("latin-1")
        while self.rfile.readline() not in (b"\r\n", b""):
            pass
        path = request.split()[1]
        self.server.paths.append(path)
        if path == f"/containers/{DOCKER_ID}/json":
            status, body = "200 OK", json.dumps({"Id": DOCKER_ID + "9d0e", "Name": "/trainer"})
        else:
            status, body = "404 Not Found", '{"message":"No such container"}'
        self.wfile.write(f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\n"
                         f"Content-Length: {len(body)}\r\n\r\n{body}".encode())


@unittest.skipIf(WINDOWS, "engines' unix sockets are a Linux feature")
@unittest.skipIf(PROBES, "the tools list no holders")
class ContainerNames(CliTest):
    def query(self, socket_path, *args):
        env = {"KESSNAR_FAKE_NVML": str(MACHINE / "nvml.txt"), "LD_LIBRARY_PATH": str(FAKE_NVML),
               "DOCKER_HOST": f"unix://{socket_path}", "CONTAINER_HOST": "tcp://10.0.0.1:8080"}
        run = self.run_cli("--query", "--json", "--procfs", str(MACHINE / "proc"),
                           "--sysfs", str(MACHINE / "sys"), *args, env=env)
        self.assertEqual((run.code, run.err), (0, ""))
        return json.loads(run.out)

    def test_the_engine_names_its_container(self):
        path = self.dir / "docker.sock"
        server = socketserver.UnixStreamServer(str(path), FakeEngine)
        server.paths = []
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        doc = self.query(path, "--explain")
        holder = next(h for h in doc["vram_holders"] if h["pid"] == 1200)
        self.assertEqual(holder["container"],
                         {"id": DOCKER_ID, "runtime": "docker", "name": "trainer"})
        suggestion = next(s for s in doc["suggestions"] if s["pid"] == 1200)
        self.assertEqual(suggestion["container"]["name"], "trainer")
        # Asked once for the holder and the suggestion alike; the kubernetes pod
        # has no engine API to ask, and the podman host is another machine's.
        self.assertEqual(server.paths, [f"/containers/{DOCKER_ID}/json"])
        self.assertEqual([d for d in doc["diagnostics"] if d["probe"] == "container_names"], [])

    def test_a_missing_engine_is_explained(self):
        path = self.dir / "absent.sock"
        doc = self.query(path, "--explain")
        holder = next(h for h in doc["vram_holders"] if h["pid"] == 1200)
        self.assertNotIn("name", holder["container"])
        self.assertEqual([(d["source"], d["error"].split(" : ")[0]) for d in doc["diagnostics"]
                          if d["probe"] == "container_names"],
                         [("docker", str(path))])

    def test_the_text_explanation_names_the_socket(self):
        path = self.dir / "absent.sock"
        env = {"KESSNAR_FAKE_NVML": str(MACHINE / "nvml.txt"), "LD_LIBRARY_PATH": str(FAKE_NVML),
               "DOCKER_HOST": f"unix://{path}"}
        run = self.run_cli("--query", "--explain", "--procfs", str(MACHINE / "proc"),
                           "--sysfs", str(MACHINE / "sys"), env=env)
        self.assertEqual(run.code, 0)
        self.assertIn(f"  Noms des conteneurs (docker) : {path} : ", run.out)


if __name__ == "__main__":
    unittest.main()
