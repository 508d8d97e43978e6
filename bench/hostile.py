#!/usr/bin/env python3
"""Hostile inputs against a built kessnar-cli: wall time, peak RSS and result of each case.

  bench/hostile.py [path/to/kessnar-cli] [path/to/fake-tools]
Defaults: build/release/kessnar-cli and build/release/fake-tools.
"""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLI = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else str(ROOT / "build/release/kessnar-cli")
TOOLS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else str(ROOT / "build/release/fake-tools")
DESKTOP = ROOT / "tests/fixtures/linux/desktop"


def run(args, scratch, replies=None, closed_stdout=False):
    for key, text in (replies or {}).items():
        (scratch / key).write_text(text)
    env = dict(os.environ, PATH=TOOLS + os.pathsep + os.environ["PATH"],
               KESSNAR_FAKE_DIR=str(scratch))
    # GNU time measures the program's own peak (not Python's, not the tools').
    peak = scratch / "peak"
    program = [CLI] + args
    if closed_stdout:
        program = ["sh", "-c", 'exec "$@" >&-', "sh"] + program
    command = ["/usr/bin/time", "-f", "%M", "-o", str(peak)] + program
    start = time.monotonic()
    proc = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    wall = time.monotonic() - start
    out = proc.stdout.decode(errors="replace").strip().splitlines()
    err = proc.stderr.decode(errors="replace").strip().splitlines()
    # The lines that tell: RAM, CPU and suggestions of a query, else the first line.
    figures = [line.strip() for line in out if line.startswith(("RAM:", "CPU:", "  - PID"))]
    said = ", ".join(figures) if figures else out[0] if out else err[0] if err else ""
    return wall, int(peak.read_text().split()[-1]), f"exit {proc.returncode}: {said}"


def hostile_tree(scratch, name, make):
    """A copy of the desktop machine whose proc/`name` is replaced by `make(path)`."""
    tree = scratch / "machine"
    shutil.copytree(DESKTOP, tree, symlinks=True)
    target = tree / "proc" / name
    target.unlink(missing_ok=True)
    make(target)
    return ["--query", "--no-suggest", "--procfs", str(tree / "proc"), "--sysfs", str(tree / "sys")]


def sparse(path):
    with open(path, "wb") as f:
        f.truncate(100 * 1024 * 1024)


def main():
    host = ["--procfs", str(DESKTOP / "proc"), "--sysfs", str(DESKTOP / "sys")]
    trees = [("meminfo is a FIFO", "meminfo", os.mkfifo),
             ("stat is a FIFO", "stat", os.mkfifo),
             ("meminfo is a 100 MB file", "meminfo", sparse),
             ("stat is a 100 MB file", "stat", sparse)]
    if os.geteuid() == 0:
        trees.append(("meminfo is a zero device made here (mknod 1,5)", "meminfo",
                      lambda p: os.mknod(p, 0o600 | stat.S_IFCHR, os.makedev(1, 5))))
    cases = [
        ("nvidia-smi hangs 60 s, --check --timeout 2", ["--probes", "tools", "--check",
                                                        "--timeout", "2"] + host,
         {"gpu.out": "0, 1, 2\n", "gpu.sleep": "60000"}, {}),
        ("nvidia-smi prints nan, --check", ["--probes", "tools", "--check"] + host,
         {"gpu.out": "0, nan, 8192\n"}, {}),
        ("process name with ESC [2J, --query", ["--probes", "tools", "--query"] + host,
         {"gpu.out": "0, 9000, 10000\n", "compute.out": "7, evil\x1b[2J, 6144\n"}, {}),
        ("--query with standard output closed", ["--query"] + host, {},
         {"closed_stdout": True}),
        ("--procfs naming an empty folder", ["--query", "--procfs", "/nonexistent"], {}, {}),
        ("--apply 0", ["--apply", "0"], {}, {}),
    ]
    print("| case | wall | peak RSS | result |")
    print("|---|---|---|---|")
    for name, args, replies, extra in cases + [(n, f, m, None) for n, f, m in trees]:
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-hostile-"))
        try:
            if extra is None:  # a host tree: `args` names the file, `replies` its maker
                args, replies, extra = hostile_tree(scratch, args, replies), {}, {}
            wall, rss, result = run(args, scratch, replies, **extra)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        print(f"| {name} | {wall:.2f} s | {rss / 1024:.1f} MB | {result.replace('|', '/')} |")


if __name__ == "__main__":
    main()
