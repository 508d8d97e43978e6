#!/usr/bin/env python3
"""The job of `kessnar-cli --query --json`, done with psutil: RAM, CPU load over
a 150 ms window, swap, the 5 processes with the most resident memory, written
as indented JSON. The peer that bench/compare.py measures against."""
import json

import psutil

MB = 1024 * 1024


def resource(used, total):
    return {"used_mb": used / MB, "total_mb": total / MB,
            "percentage": used / total * 100 if total else 0}


def top_processes(count):
    found = []
    for proc in psutil.process_iter(["pid", "name", "memory_info"]):
        memory = proc.info["memory_info"]
        if memory is not None and memory.rss > 0:
            found.append((memory.rss, proc.info["pid"], proc.info["name"]))
    found.sort(key=lambda entry: (-entry[0], entry[1]))
    return [{"pid": pid, "name": name, "ram_mb": rss / MB} for rss, pid, name in found[:count]]


def main():
    load = psutil.cpu_percent(interval=0.15)
    memory = psutil.virtual_memory()
    swap = psutil.swap_memory()
    document = {
        "memory": resource(memory.total - memory.available, memory.total),
        "cpu": {"used_mb": load, "total_mb": 100, "percentage": load},
        "swap": resource(swap.used, swap.total),
        "processes": top_processes(5),
    }
    print(json.dumps(document, indent=2))


if __name__ == "__main__":
    main()
