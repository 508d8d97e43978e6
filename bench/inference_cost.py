#!/usr/bin/env python3
"""What asking the local inference servers costs when nothing listens on the default
ports (OLLAMA_HOST's 11434, then 1234, 8080, 8000): two builds' services side by side,
CPU per check over 30 checks, and each build's one-shot query wall time (median of 21).

usage: bench/inference_cost.py OLD_CLI NEW_CLI
Refuses to run when something listens on one of those ports. Nothing else is contacted."""
import os, socket, statistics, subprocess, sys, time

PORTS = (11434, 1234, 8080, 8000)
for port in PORTS:
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            sys.exit(f"127.0.0.1:{port} is listening: the cost would not be the empty one")
clis = sys.argv[1:3]
env = {k: v for k, v in os.environ.items() if k not in ("OLLAMA_HOST", "KESSNAR_INFERENCE")}
env["PATH"] = "/usr/bin:/bin"

walls = {cli: [] for cli in clis}
for _ in range(21):
    for cli in clis:
        start = time.perf_counter()
        subprocess.run([cli, "--query", "--json", "--no-suggest"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls[cli].append((time.perf_counter() - start) * 1000)
for cli in clis:
    print(f"query wall ms (median of 21): {statistics.median(walls[cli]):7.2f}  {cli}")


def ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


procs = {cli: subprocess.Popen([cli, "--interval", "1", "--no-suggest"], env=env,
                               stdout=subprocess.DEVNULL) for cli in clis}
time.sleep(3)
start = {cli: ticks(p.pid) for cli, p in procs.items()}
time.sleep(30)
end = {cli: ticks(p.pid) for cli, p in procs.items()}
hz = os.sysconf("SC_CLK_TCK")
for cli, p in procs.items():
    p.kill()
    p.wait()
    print(f"service CPU ms/check (30 checks): {(end[cli] - start[cli]) * 1000 / hz / 30:6.2f}  {cli}")
