#!/usr/bin/env python3
"""A/B of two kessnar-cli builds under the same load: the one-shot query's CPU
time (interleaved rounds, medians) and the service's CPU per check (both
services side by side, the fake NVML with two GPUs).

usage: bench/ab.py OLD_CLI NEW_CLI FAKE_NVML_DIR
(FAKE_NVML_DIR: an unsanitised build's folder holding libnvidia-ml.so.1, such
as build/bench-fakes/fake-nvml/full after bench/compare.sh.) Nothing is contacted."""
import os, resource, statistics, subprocess, sys, tempfile, time, pathlib
a, b = sys.argv[1], sys.argv[2]
fake_nvml = sys.argv[3]
def cpu_of(cmd, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
rounds = {a: [], b: []}
for _ in range(21):
    for cli in (a, b):
        rounds[cli].append(cpu_of([cli, "--query", "--json"]))
for cli in (a, b):
    print(f"query CPU ms (median of 21): {statistics.median(rounds[cli]):6.2f}  {cli}")
d = pathlib.Path(tempfile.mkdtemp())
G = 1 << 30
(d / "nvml.txt").write_text(f"gpu {8*G} 0 {2*G} 54 A\ngpu {10*G} 0 {8*G} 61 B\nprocess 1 1 {G}\n")
env = dict(os.environ, KESSNAR_FAKE_NVML=str(d / "nvml.txt"), LD_LIBRARY_PATH=fake_nvml, PATH="/usr/bin:/bin")
procs = {cli: subprocess.Popen([cli, "--interval", "1", "--no-suggest"], env=env, stdout=subprocess.DEVNULL) for cli in (a, b)}
def ticks(p):
    f = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    return int(f[11]) + int(f[12])
time.sleep(3)
start = {cli: ticks(p) for cli, p in procs.items()}
time.sleep(30)
end = {cli: ticks(p) for cli, p in procs.items()}
hz = os.sysconf("SC_CLK_TCK")
for cli, p in procs.items():
    p.kill(); p.wait()
    print(f"service CPU ms/check (30 checks, NVML, 2 GPUs): {(end[cli]-start[cli])*1000/hz/30:6.2f}  {cli}")
