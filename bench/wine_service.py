#!/usr/bin/env python3
"""CPU per check of the Windows build's service under Wine: the service's own
process (all its threads) and the wineserver of a private prefix (other runs do
not share it).

  bench/wine_service.py [kessnar-cli.exe]         Wine's default PATH
  WIN_PATH='C:\\windows' bench/wine_service.py     no tool to be found
  SECONDS=60 bench/wine_service.py                longer, steadier figures
  FAKE_TOOLS=build/windows/fake-tools FAKE_NVML=build/windows/fake-nvml/full/nvml.dll \\
    PROBES=auto bench/wine_service.py             two fake GPUs; PROBES=tools for
                                                  the fake nvidia-smi and PowerShell

With FAKE_TOOLS the fake tools come first on Wine's PATH, answer two GPUs, CPU
37 %, three processes and no thermal zone (WMI's answer under Wine, read
through PowerShell too), and each start is counted; with
FAKE_NVML the fake library sits in the prefix's system folder with the same
two GPUs. The started tools' own CPU is not counted: the figures of `tools`
are a floor. The prefix's wineserver stays up for the next run, as
scripts/wine-run's do.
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


PROBES = os.environ.get("PROBES", "")
FAKE_TOOLS = os.environ.get("FAKE_TOOLS", "")
FAKE_NVML = os.environ.get("FAKE_NVML", "")
GIB = 1024 ** 3
REPLIES = {
    "gpu.out": "0, 2048, 8192\r\n1, 3072, 10240\r\n",
    "temp.out": "NVIDIA GeForce RTX 3060, 54\r\nNVIDIA RTX A4000, 61\r\n",
    "cpu.out": "37\r\n",
    "procs.out": '"Id","ProcessName","WorkingSet64"\r\n"4321","blender","4294967296"\r\n'
                 '"9001","chrome","1073741824"\r\n"8123","Code","268435456"\r\n',
    # The thermal class is WMI's, in PowerShell too: Wine's has no instance.
    "thermal.out": "",
    "nvml.txt": f"gpu {8 * GIB} 0 {2 * GIB} 54 NVIDIA GeForce RTX 3060\n"
                f"gpu {10 * GIB} 0 {3 * GIB} 61 NVIDIA RTX A4000\n",
}


def cpu_seconds(pid):
    """User + system time of every thread of a process."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fakes(folder):
    """Replies for the fake tools and NVML in `folder`; the environment that finds them."""
    if not (FAKE_TOOLS or FAKE_NVML):
        return {}
    for name, text in REPLIES.items():
        (folder / name).write_text(text)
    env = {"KESSNAR_FAKE_DIR": windows(folder), "KESSNAR_FAKE_NVML": windows(folder / "nvml.txt")}
    if FAKE_TOOLS:
        env["WINEPATH"] = windows(pathlib.Path(FAKE_TOOLS).resolve())
    if FAKE_NVML:
        env["KESSNAR_WINE_SYSTEM_DLLS"] = str(pathlib.Path(FAKE_NVML).resolve())
    return env


def starts(folder):
    log = folder / "calls.log"
    return len(log.read_text().splitlines()) if log.exists() else 0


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
    probes = ["--probes", PROBES] if PROBES else []
    command = [windows(EXE), *probes, "--daemon", "--interval", "1",
               "--pidfile", windows(folder / "service.pid"), "--logfile", windows(log)]
    if "WIN_PATH" in os.environ:
        command = ["cmd", "/c", f"set PATH={os.environ['WIN_PATH']}&& " + " ".join(command)]
    subprocess.run([ROOT / "scripts/wine-run", *command], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, **fakes(folder)))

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
        before = checks(), cpu_seconds(service[0]), cpu_seconds(server[0]), starts(folder)
        time.sleep(SECONDS)
        after = checks(), cpu_seconds(service[0]), cpu_seconds(server[0]), starts(folder)
        count = after[0] - before[0]
        print(f"{count} checks: service {1e3 * (after[1] - before[1]) / count:.1f} ms CPU per check, "
              f"wineserver {1e3 * (after[2] - before[2]) / count:.1f} ms, "
              f"{(after[3] - before[3]) / count:.1f} process starts per check")
    finally:
        for pid in service:
            os.kill(pid, 9)


if __name__ == "__main__":
    main()
