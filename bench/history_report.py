#!/usr/bin/env python3
"""The report of a week's history: a synthetic 300,000-line history (one check every 2 s,
two GPUs, four holders, temperatures, a pressure period every few hours) turned into the
HTML page and into the JSON summary by each build given. Prints wall time, CPU time and
peak resident memory (/usr/bin/time -v) per run, and the sizes of the history and the page.
The memory must not follow the history's length: run with --lines 30000 to compare.

usage: bench/history_report.py [--lines N] CLI [CLI...]"""
import json
import math
import pathlib
import re
import subprocess
import sys
import tempfile
import time

START = 1_797_500_000  # a Unix time in December 2026
STEP = 2


def stamp(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + "Z"


def line(i):
    t = START + i * STEP
    wave = math.sin(i / 900.0)
    under = i % 5400 < 300  # ten minutes of pressure every three hours
    ram = 55 + 20 * wave + (38 if under else 0) * (i % 5400) / 300
    ram = min(ram, 99.5)
    vram = [30 + 10 * math.sin(i / 300.0), 60 + 30 * (i % 5400) / 5400]
    status = "CRITICAL" if ram >= 92 or vram[1] >= 85 else \
        "WARNING" if ram >= 80 or vram[1] >= 75 else "OK"
    doc = {
        "timestamp": stamp(t), "status": status,
        "memory": {"used_mb": ram * 640, "total_mb": 64000, "percentage": round(ram, 1)},
        "video_memory": {"used_mb": vram[1] * 240, "total_mb": 24000, "percentage": round(vram[1], 1)},
        "cpu": {"used_mb": 0, "total_mb": 100, "percentage": round(20 + 15 * wave, 1)},
        "swap": {"used_mb": 100, "total_mb": 8192, "percentage": 1.2},
        "gpus": [{"index": g, "name": f"NVIDIA RTX A{5000 + g}", "used_mb": v * 240, "total_mb": 24000,
                  "percentage": round(v, 1)} for g, v in enumerate(vram)],
        "temps": [{"name": "GPU", "label": f"NVIDIA RTX A{5000 + g}", "temp_c": 50 + v / 4,
                   "status": "OK"} for g, v in enumerate(vram)] +
                 [{"name": "CPU", "label": "k10temp Tctl", "temp_c": 60 + 10 * wave, "status": "OK"}],
        "vram_holders": [{"pid": 4000 + h, "process": name, "gpu_index": h % 2,
                          "memory_mb": round(vram[h % 2] * 240 / (2 + h)), "source": "NVML"}
                         for h, name in enumerate(["llama-server", "python3", "Xorg", "blender"])],
    }
    if status != "OK":
        doc["suggestions"] = [{"pid": 4000, "process": "llama-server", "kind": "vram",
                               "memory_mb": 14000, "reason": "x", "action": "y"}]
    return json.dumps(doc, separators=(",", ":")) + "\n"


def measure(cmd):
    run = subprocess.run(["/usr/bin/time", "-v", *cmd], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"{cmd} failed: {run.stderr[-2000:]}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
    hours, minutes, seconds = wall.groups()
    elapsed = int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", run.stderr).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", run.stderr).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    return elapsed, user + system, rss, run.stdout


def main():
    args = sys.argv[1:]
    lines = 300_000
    if args[:1] == ["--lines"]:
        lines, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="kessnar-history-bench-") as folder:
        history = pathlib.Path(folder) / "week.jsonl"
        with history.open("w") as out:
            for i in range(lines):
                out.write(line(i))
        print(f"history: {lines} lines, {history.stat().st_size / 1e6:.1f} MB")
        for cli in args:
            elapsed, cpu, rss, _ = measure([cli, "--report", str(history)])
            page = pathlib.Path(str(history) + ".html").stat().st_size
            print(f"{cli} page: {elapsed:.2f} s wall, {cpu:.2f} s CPU, {rss / 1024:.1f} MiB peak RSS, "
                  f"page {page / 1e3:.0f} kB")
            elapsed, cpu, rss, out = measure([cli, "--report", str(history), "--json"])
            doc = json.loads(out)
            print(f"{cli} json: {elapsed:.2f} s wall, {cpu:.2f} s CPU, {rss / 1024:.1f} MiB peak RSS, "
                  f"{doc['checks']} checks, {doc['periods_total']} periods")


if __name__ == "__main__":
    main()
