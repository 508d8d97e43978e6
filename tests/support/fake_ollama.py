#!/usr/bin/env python3
"""A fake Ollama server on 127.0.0.1, replying from tests/fixtures/ollama.

What GET /api/ps answers is the current reply, set in-process (`server.reply = …`)
or by a client with POST /_fake/reply whose body is its name:
  ps_*.json   that body, 200, with Content-Length
  *.http      those bytes as they are, then the connection closed
  silent      nothing: the request is read and the connection held open
  drip        a status line, then one byte of body every 50 ms, never ending
  big         a valid reply just over 1 MiB
POST /api/generate unloads: 200 for a model of the current ps_*.json reply,
404 for another, 400 unless the body is JSON with a string "model" and
"keep_alive": 0. A request without a Host header gets 400, as from Go's server.

  fake_ollama.py --around CMD ARGS…   runs CMD with KESSNAR_FAKE_OLLAMA=127.0.0.1:PORT,
                                       KESSNAR_FAKE_OLLAMA_V6=[::1]:PORT when the machine
                                       has IPv6, KESSNAR_CLOSED_PORT where nothing listens,
                                       then exits with its status
  fake_ollama.py                       serves and prints its port
"""

import json
import os
import pathlib
import socket
import socketserver
import subprocess
import sys
import threading
import time

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "ollama"
HOLD_SECONDS = 30  # how long "silent" and "drip" keep a connection


def http_reply(status, body, reason="OK"):
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json; charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


def json_reply(status, doc, reason="OK"):
    return http_reply(status, json.dumps(doc).encode(), reason)


def read_request(connection):
    """(method, path, headers, body) or None when the client closed early."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _version = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        body += chunk
    return method, path, headers, body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = read_request(self.request)
        if request is None:
            return
        method, path, headers, body = request
        self.server.requests.append({"method": method, "path": path, "headers": headers,
                                     "body": body})
        if "host" not in headers:
            self.request.sendall(http_reply(400, b"missing required Host header", "Bad Request"))
        elif method == "POST" and path == "/_fake/reply":
            self.server.reply = body.decode()
            self.request.sendall(json_reply(200, {}))
        elif method == "GET" and path == "/api/ps":
            self.answer_ps()
        elif method == "POST" and path == "/api/generate":
            self.request.sendall(self.server.unload(body))
        else:
            self.request.sendall(json_reply(404, {"error": "not found"}, "Not Found"))

    def answer_ps(self):
        reply = self.server.reply
        if reply == "silent":
            self.hold(lambda: None)
        elif reply == "drip":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            self.hold(lambda: self.request.sendall(b" "))
        elif reply == "big":
            padding = "x" * (1024 * 1024)
            self.request.sendall(json_reply(200, {"models": [], "padding": padding}))
        elif reply.endswith(".http"):
            self.request.sendall((FIXTURES / reply).read_bytes())
        else:
            self.request.sendall(http_reply(200, (FIXTURES / reply).read_bytes()))

    def hold(self, tick):
        end = time.monotonic() + HOLD_SECONDS
        try:
            while time.monotonic() < end and not self.server.stopping.is_set():
                tick()
                time.sleep(0.05)
        except OSError:
            pass  # the client gave up


class FakeOllama(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, host="127.0.0.1"):
        if ":" in host:
            self.address_family = socket.AF_INET6
        super().__init__((host, 0), Handler)
        self.reply = "ps_empty.json"
        self.requests = []
        self.stopping = threading.Event()

    @property
    def address(self):
        host, port = self.server_address[:2]
        return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"

    def loaded(self):
        if not self.reply.endswith(".json"):
            return []
        try:
            doc = json.loads((FIXTURES / self.reply).read_text("utf-8"))
        except ValueError:
            return []
        return [m.get("name") for m in doc.get("models", []) if isinstance(m, dict)]

    def unload(self, body):
        try:
            doc = json.loads(body.decode("utf-8"))
        except ValueError:
            doc = None
        if (not isinstance(doc, dict) or not isinstance(doc.get("model"), str)
                or doc.get("keep_alive") != 0 or isinstance(doc.get("keep_alive"), bool)):
            return json_reply(400, {"error": "invalid request"}, "Bad Request")
        name = doc["model"]
        if name not in self.loaded():
            return json_reply(404, {"error": f"model '{name}' not found"}, "Not Found")
        return json_reply(200, {"model": name, "created_at": "2026-12-17T07:00:00Z",
                                "response": "", "done": True, "done_reason": "unload"})

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()


def closed_port():
    """A loopback port on which nothing listens (bound, never listening, then freed)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(args):
    server = FakeOllama().start()
    if args[:1] == ["--around"]:
        env = dict(os.environ, KESSNAR_FAKE_OLLAMA=server.address,
                   KESSNAR_CLOSED_PORT=str(closed_port()))
        servers = [server]
        try:
            servers.append(FakeOllama("::1").start())
            env["KESSNAR_FAKE_OLLAMA_V6"] = servers[-1].address
        except OSError:
            pass  # no IPv6 loopback here
        code = subprocess.run(args[1:], env=env, check=False).returncode
        for s in servers:
            s.stop()
        return code
    print(server.address, flush=True)
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
