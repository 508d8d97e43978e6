#!/usr/bin/env python3
"""CPU per check of the Windows build's service under Wine: the service's own
process and the wineserver of a private prefix (other runs do not share it).

  bench/wine_service.py [kessnar-cli.exe]         Wine's default PATH
  WIN_PATH='C:\\windows' bench/wine_service.py     no tool to be found
  SECONDS=60 bench/wine_service.py                longer, steadier figures

The prefix's wineserver stays up for the next run, as scripts/wine-run's do.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/windows/kessnar-cli.exe").resolve()
SECONDS = float(os.environ.get("SECONDS", "30"))
PREFIX = os.environ.setdefault("KESSNAR_WINEPREFIX", str(ROOT / "build/wine-service-prefix"))


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def cpu_seconds(pid):
    return int(pathlib.Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9


def pids(matches):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and matches(entry):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def in_prefix(entry):
    return f"WINEPREFIX={PREFIX}\0".encode() in (entry / "environ").read_bytes()


def main():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-wine-service-"))
    log = folder / "service.log"
    command = [windows(EXE), "--daemon", "--interval", "1",
               "--pidfile", windows(folder / "service.pid"), "--logfile", windows(log)]
    if "WIN_PATH" in os.environ:
        command = ["cmd", "/c", f"set PATH={os.environ['WIN_PATH']}&& " + " ".join(command)]
    subprocess.run([ROOT / "scripts/wine-run", *command], check=True, stdout=subprocess.DEVNULL)

    def checks():
        return log.read_text(errors="replace").count("[MONITOR]") if log.exists() else 0

    deadline = time.monotonic() + 60
    while checks() < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    service = pids(lambda e: (e / "cmdline").read_bytes().startswith(windows(EXE).encode())
                   and in_prefix(e))
    server = pids(lambda e: (e / "comm").read_text().startswith("wineserver") and in_prefix(e))
    try:
        if len(service) != 1 or len(server) != 1:
            sys.exit(f"wine_service: expected one service and one wineserver: {service} {server}")
        before = checks(), cpu_seconds(service[0]), cpu_seconds(server[0])
        time.sleep(SECONDS)
        after = checks(), cpu_seconds(service[0]), cpu_seconds(server[0])
        count = after[0] - before[0]
        print(f"{count} checks: service {1e3 * (after[1] - before[1]) / count:.1f} ms CPU per check, "
              f"wineserver {1e3 * (after[2] - before[2]) / count:.1f} ms")
    finally:
        for pid in service:
            os.kill(pid, 9)


if __name__ == "__main__":
    main()
