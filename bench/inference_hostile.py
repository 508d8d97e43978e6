#!/usr/bin/env python3
"""What a port that is no inference server costs a query: fake servers on 127.0.0.1
(tests/support/fake_inference.py) answering a web page, never answering, or resetting,
each asked alone then all three together; wall time of `--query --json --explain` and
what the diagnostics say. A plain query's own wall time (the CPU sample) is the floor.

usage: bench/inference_hostile.py CLI"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

FAKE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "support" / "fake_inference.py"
KINDS = ("html", "silent", "reset")


def start(kind, logs):
    proc = subprocess.Popen([sys.executable, str(FAKE), kind, str(logs / f"{kind}.log")],
                            stdout=subprocess.PIPE, start_new_session=True)
    port = int(proc.stdout.readline().split()[0])
    return proc, f"127.0.0.1:{port}"


def query(cli, addresses):
    env = {**os.environ, "KESSNAR_INFERENCE": ",".join(addresses), "PATH": "/usr/bin:/bin"}
    began = time.monotonic()
    run = subprocess.run([cli, "--query", "--json", "--explain"], env=env, capture_output=True,
                         text=True, check=True)
    wall = (time.monotonic() - began) * 1000
    said = [d.get("error", "") for d in json.loads(run.stdout).get("diagnostics", [])
            if d.get("probe") == "models"]
    return wall, said


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        servers = {kind: start(kind, pathlib.Path(folder)) for kind in KINDS}
        try:
            cases = [(kind, [servers[kind][1]]) for kind in KINDS]
            cases.append(("all three", [address for _, address in servers.values()]))
            for label, addresses in cases:
                wall, said = query(cli, addresses)
                print(f"{label:>10}: {wall:6.0f} ms  " + " | ".join(said))
        finally:
            for proc, _ in servers.values():
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


if __name__ == "__main__":
    main()
