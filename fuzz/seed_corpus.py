#!/usr/bin/env python3
"""Seeds the fuzz corpora from tests/fixtures.

usage: seed_corpus.py FIXTURES_DIR CORPUS_ROOT

Each seed is named by the SHA-1 of its bytes, as libFuzzer names what it adds,
so seeding again adds nothing twice.
"""
import hashlib
import os
import pathlib
import sys

TOOL_SEEDS = {
    "parse_gpus": "nvidia_gpu_*",
    "parse_compute_apps": "nvidia_compute_*",
    "parse_nvidia_temp": "nvidia_temp_*",
    "parse_powershell_process": "powershell_get_process_*",
    "parse_wmi_kelvin": "wmi_thermal_*",
}

# The tools' output is read in lines under 64 KiB: lines of 65,535 and 65,536
# bytes before their line feed (carriage return included).
LONG_LINE_TARGETS = ["parse_gpus", "parse_compute_apps", "parse_nvidia_temp"]
LONG_LINES = [b"0, 1, " + b"2" * (65529 - k) + b"\r\n" for k in (1, 0)]

# Two /proc/stat samples (the fixture trees hold none): first and later call.
STAT_FIRST = (b"cpu  4705 356 584 3699176 23060 0 277 0 0 0\n"
              b"cpu0 2352 178 292 1849588 11530 0 138 0 0 0\n"
              b"intr 1462898 0 0\nctxt 2331785\nbtime 1781654227\n")
STAT_LATER = b"cpu  4805 356 604 3699256 23070 0 279 0 0 0\n"
# A first line longer than the CPU reader takes: read no further, never parsed.
# (A FIFO or a file over the 1 MiB read limit has no place in a corpus: see
# tests/e2e/hostile_trees_test.py.)
STAT_LONG_FIRST = b"cpu  " + b"4805 " * 120 + b"\n" + STAT_LATER
MEMINFO_SMALL = b"MemTotal: 2097152 kB\nMemAvailable: 1048576 kB\n"

# Argument vectors, one NUL between arguments.
FLAG_SEEDS = [
    ["--query", "--json"],
    ["--query", "--swap", "--no-suggest"],
    ["--interval", "5"],
    ["-interval=0x10", "--daemon", "--pidfile", "/run/k.pid", "--logfile=/tmp/k.log"],
    ["--apply", "4242"],
    ["--stop", "--pidfile", "p"],
    ["--json=false", "--version"],
    ["-h"],
    ["--", "--query"],
    ["--interval=1_000"],
    ["--donate", "extra", "--query"],
]


# A docker engine's answer to GET /containers/<id>/json, cut to what matters.
INSPECT_REPLY = b'{"Id":"3f4e5d6c7b8a9d0e","Name":"/trainer","State":{"Running":true}}'


# http_response inputs start with the byte that sets the size of the pieces
# they are fed in; the JSON fixtures go in as sized replies.
PIECE_SIZE = b"\x06"
HTTP_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"


def put(corpus: pathlib.Path, data: bytes) -> None:
    corpus.mkdir(parents=True, exist_ok=True)
    (corpus / hashlib.sha1(data).hexdigest()).write_bytes(data)


def read(path: pathlib.Path) -> bytes | None:
    return path.read_bytes() if path.is_file() else None


def numbered(folder: pathlib.Path, prefix: str) -> list[pathlib.Path]:
    if not folder.is_dir():
        return []
    found = [p for p in folder.iterdir() if p.name.startswith(prefix)]
    return sorted(found, key=lambda p: p.name)


def linux_seeds(tree: pathlib.Path):
    """One file set per process of the tree, with its chips and zones in turn
    (the part order is the one of linux_provider_fuzz.cpp)."""
    pids = [p for p in numbered(tree / "proc", "") if p.name.isdigit()] or [None]
    chips = numbered(tree / "sys/class/hwmon", "hwmon") or [None]
    zones = numbered(tree / "sys/class/thermal", "thermal_zone") or [None]
    for i, pid in enumerate(pids):
        chip, zone = chips[i % len(chips)], zones[i % len(zones)]
        parts = [read(tree / "proc/meminfo"), STAT_FIRST,
                 read(pid / "statm") if pid else None, read(pid / "comm") if pid else None]
        if chip:
            inputs = numbered(chip, "temp")
            channel = next((p.name[:-len("_input")] for p in inputs
                            if p.name.endswith("_input")), "temp1")
            parts += [read(chip / "name"), read(chip / f"{channel}_input"),
                      read(chip / f"{channel}_label"), read(chip / "device/model")]
        else:
            parts += [None] * 4
        parts += [read(zone / "temp"), read(zone / "type")] if zone else [None] * 2
        parts.append(STAT_LATER)
        # A missing file is an empty part: the closest the format can say.
        yield b"\0".join(p if p is not None else b"" for p in parts)


# The part order of drm_devices_fuzz.cpp: a card's device files, then one
# process's comm and the fdinfo of its DRM descriptor.
DRM_DEVICE_FILES = ["uevent", "vendor", "device", "product_name", "mem_info_vram_total",
                    "mem_info_vram_used", "gpu_busy_percent"]
DRM_HWMON_FILES = ["name", "temp1_input", "temp1_label", "temp2_input", "temp2_label",
                   "in1_label"]


def drm_descriptors(tree: pathlib.Path):
    """(comm, fdinfo) of each descriptor linking to /dev/dri/ in the tree."""
    for pid in (p for p in numbered(tree / "proc", "") if p.name.isdigit()):
        for fd in numbered(pid / "fd", ""):
            if fd.is_symlink() and os.readlink(fd).startswith("/dev/dri/"):
                yield read(pid / "comm"), read(pid / "fdinfo" / fd.name)


def drm_seeds(tree: pathlib.Path):
    """One file set per card of the tree, with the tree's DRM descriptors in turn."""
    cards = [c for c in numbered(tree / "sys/class/drm", "card") if c.name[4:].isdigit()]
    descriptors = list(drm_descriptors(tree)) or [(None, None)]
    for i, card in enumerate(cards):
        device = card / "device"
        tile = device / "tile0"
        size = read(tile / "memory/physical_vram_size_bytes") or read(tile / "physical_vram_size_bytes")
        hwmon = (numbered(device / "hwmon", "hwmon") or [None])[0]
        parts = [read(device / name) for name in DRM_DEVICE_FILES] + [size]
        parts += [read(hwmon / name) if hwmon else None for name in DRM_HWMON_FILES]
        parts += list(descriptors[i % len(descriptors)])
        yield b"\0".join(p if p is not None else b"" for p in parts)


def container_seeds(tree: pathlib.Path):
    """cgroup and status of each process of the tree, and a docker inspect reply."""
    for pid in (p for p in numbered(tree / "proc", "") if p.name.isdigit()):
        cgroup = read(pid / "cgroup")
        if cgroup is not None:
            yield b"\0".join([cgroup, read(pid / "status") or b"", INSPECT_REPLY])


def main() -> None:
    fixtures, root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    for target, pattern in TOOL_SEEDS.items():
        for path in sorted((fixtures / "tools").glob(pattern)):
            put(root / target, path.read_bytes())
    for target in LONG_LINE_TARGETS:
        for line in LONG_LINES:
            put(root / target, line)
    for tree in sorted((fixtures / "linux").iterdir()):
        for seed in linux_seeds(tree):
            put(root / "linux_provider", seed)
        for seed in drm_seeds(tree):
            put(root / "drm_devices", seed)
        for _, fdinfo in drm_descriptors(tree):
            put(root / "drm_fdinfo", fdinfo)
        for seed in container_seeds(tree):
            put(root / "container_identity", seed)
    put(root / "linux_provider", MEMINFO_SMALL + b"\0" + STAT_LONG_FIRST)
    for args in FLAG_SEEDS:
        put(root / "flags", "\0".join(args).encode())
    for path in sorted((fixtures / "json").glob("*.json")):
        put(root / "json_writer", path.read_bytes())
    for path in sorted((fixtures / "ollama").glob("*.http")):
        put(root / "http_response", PIECE_SIZE + path.read_bytes())
    for path in sorted((fixtures / "ollama").glob("*.json")):
        body = path.read_bytes()
        put(root / "ollama_models", body)
        put(root / "http_response", PIECE_SIZE + HTTP_HEAD % len(body) + body)
    for path in sorted((fixtures / "inference").iterdir()):
        put(root / "inference_servers", path.read_bytes())


if __name__ == "__main__":
    main()
