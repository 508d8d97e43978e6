#!/usr/bin/env python3
"""A fake local inference server of one kind, in a process of its own, on 127.0.0.1.

  fake_inference.py KIND LOG [OLLAMA_REPLY]

prints "PORT PID RUNNER_PID" once it listens, then serves until ended. Every request
is appended to LOG as "METHOD PATH". Kinds, with replies written from each server's
public API documentation (tests/fixtures/inference, tests/fixtures/ollama):
  ollama     GET /api/ps (the OLLAMA_REPLY fixture), POST /api/generate; it starts a
             child process, as Ollama starts its runner (RUNNER_PID; 0 for the others)
  llamacpp   GET /props, GET /metrics
  vllm       GET /v1/models, GET /metrics
  lmstudio   GET /api/v0/models, POST /api/v1/models/unload
  html       a web page for every path
  silent     reads the request and never answers
  reset      reads the request and resets the connection
Any other path gets the 404 its server gives.
"""

import json
import os
import pathlib
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import time

from fake_ollama import read_request

ROOT = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
INFERENCE = ROOT / "inference"

ROUTES = {
    "llamacpp": {("GET", "/props"): ("application/json", "llamacpp_props.json"),
                 ("GET", "/metrics"): ("text/plain; version=0.0.4", "llamacpp_metrics.txt")},
    "vllm": {("GET", "/v1/models"): ("application/json", "vllm_models.json"),
             ("GET", "/metrics"): ("text/plain; version=0.0.4; charset=utf-8", "vllm_metrics.txt")},
    "lmstudio": {("GET", "/api/v0/models"): ("application/json", "lmstudio_models.json")},
}
NOT_FOUND = {
    "ollama": b"404 page not found",
    "llamacpp": json.dumps({"error": {"code": 404, "message": "File Not Found",
                                      "type": "not_found_error"}}).encode(),
    "vllm": json.dumps({"detail": "Not Found"}).encode(),
    "lmstudio": json.dumps({"error": "Unexpected endpoint or method."}).encode(),
}
PAGE = b"<!DOCTYPE html>\n<html><head><title>Admin</title></head><body>Bienvenue</body></html>\n"


def reply(status, body, kind="application/json", reason="OK"):
    return (f"HTTP/1.1 {status} {reason}\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n"
            f"Connection: close\r\n\r\n").encode() + body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = read_request(self.request)
        if request is None:
            return
        method, path, _headers, body = request
        with open(self.server.log, "a", encoding="utf-8") as log:
            log.write(f"{method} {path}\n")
        kind = self.server.kind
        if kind == "silent":
            time.sleep(30)
        elif kind == "reset":
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif kind == "html":
            self.request.sendall(reply(200, PAGE, "text/html; charset=utf-8"))
        else:
            self.request.sendall(self.answer(kind, method, path, body))

    def answer(self, kind, method, path, body):
        if kind == "ollama" and (method, path) == ("GET", "/api/ps"):
            return reply(200, (ROOT / "ollama" / self.server.ollama_reply).read_bytes())
        if kind == "ollama" and (method, path) == ("POST", "/api/generate"):
            name = json.loads(body)["model"]
            return reply(200, json.dumps({"model": name, "created_at": "2026-12-17T07:00:00Z",
                                          "response": "", "done": True,
                                          "done_reason": "unload"}).encode())
        if kind == "lmstudio" and (method, path) == ("POST", "/api/v1/models/unload"):
            return self.unload_lmstudio(body)
        route = ROUTES.get(kind, {}).get((method, path))
        if route:
            return reply(200, (INFERENCE / route[1]).read_bytes(), route[0])
        return reply(404, NOT_FOUND[kind], "text/plain" if kind == "ollama" else
                     "application/json", "Not Found")

    def unload_lmstudio(self, body):
        loaded = [m["id"] for m in json.loads((INFERENCE / "lmstudio_models.json").read_text())["data"]
                  if m["state"] == "loaded"]
        instance = json.loads(body).get("instance_id")
        if instance not in loaded:
            return reply(404, json.dumps({"error": f"No loaded model with instance id '{instance}'"})
                         .encode(), reason="Not Found")
        return reply(200, json.dumps({"instance_id": instance}).encode())


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


def main(kind, log, ollama_reply="ps_one_in_vram.json"):
    server = Server(("127.0.0.1", 0), Handler)
    server.kind, server.log, server.ollama_reply = kind, log, ollama_reply
    runner = None
    if kind == "ollama":
        runner = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])

    def end(*_):
        if runner:
            runner.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    print(server.server_address[1], os.getpid(), runner.pid if runner else 0, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(*sys.argv[1:])
