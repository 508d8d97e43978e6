#!/usr/bin/env python3
"""The cost of listing who holds the VRAM on a busy machine: the one-shot query on a
fixture /proc of 2,000 processes (cgroups, NSpid, ten descriptors each; 50 of them in the
driver's list, 20 more holding /dev/nvidia0 unlisted, one in fourteen in a docker
container) with
the GPU at 92 % (the descriptors are looked at) and at 50 % (they are not), with and without
--explain, for each build given (interleaved rounds,
medians of CPU time, children's getrusage). No engine socket is there to be asked:
DOCKER_HOST names a missing one, as on a machine without docker.

usage: bench/holders_cost.py FAKE_NVML_DIR CLI [CLI...]
(FAKE_NVML_DIR: an unsanitised fake NVML, such as build/bench-fakes/fake-nvml/full.)"""
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile

PROCESSES = 2000
ROUNDS = 15
GIB = 1 << 30


def write_tree(root: pathlib.Path) -> None:
    proc = root / "proc"
    proc.mkdir(parents=True)
    (root / "sys").mkdir()
    (proc / "meminfo").write_text("MemTotal: 65536000 kB\nMemAvailable: 32768000 kB\n"
                                  "SwapTotal: 0 kB\nSwapFree: 0 kB\n")
    (proc / "stat").write_text("cpu  100 0 100 9800 0 0 0 0 0 0\n")
    for pid in range(1000, 1000 + PROCESSES):
        d = proc / str(pid)
        (d / "fd").mkdir(parents=True)
        (d / "comm").write_text(f"worker{pid}\n")
        (d / "cmdline").write_bytes(f"/usr/bin/worker{pid}\0--serve\0".encode())
        (d / "statm").write_text(f"{50000 + pid} {10000 + pid} 2000 10 0 5000 0\n")
        (d / "stat").write_text(f"{pid} (worker{pid}) S 1 {pid} {pid} 0 -1 4194560 0 0 0 0 "
                                "0 0 0 0 20 0 1 0 100 0 0\n")
        cgroup = (f"0::/system.slice/docker-{pid:064x}.scope\n" if pid % 7 == 0 and pid % 2 == 0
                  else "0::/user.slice/user-1000.slice/session-2.scope\n")
        (d / "cgroup").write_text(cgroup)
        ns = f"\t{pid - 990}" if "docker" in cgroup else ""
        (d / "status").write_text(f"Name:\tworker{pid}\nPid:\t{pid}\nNSpid:\t{pid}{ns}\n")
        targets = ["/dev/null", "/dev/pts/0", "/dev/pts/0", "socket:[1234]", "pipe:[5678]",
                   f"/home/u/log{pid}", "anon_inode:[eventfd]", "/dev/urandom", "socket:[99]",
                   "/usr/lib/x86_64-linux-gnu/libc.so.6"]
        if pid < 1070:
            targets[7] = "/dev/nvidia0"  # 50 listed by the driver, 20 not
            targets[8] = "/dev/nvidiactl"
        for fd, target in enumerate(targets):
            os.symlink(target, d / "fd" / str(fd))
    listed = "".join(f"process 0 {pid} {GIB // 4}\n" for pid in range(1000, 1050))
    for name, used in (("pressed", 22 * GIB), ("calm", 12 * GIB)):
        (root / f"{name}.txt").write_text(f"gpu {24 * GIB} 0 {used} 60 NVIDIA RTX A5000\n{listed}")


def cpu_ms(cmd, env) -> float:
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000


def main() -> None:
    fake_nvml, clis = sys.argv[1], sys.argv[2:]
    root = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-holders-"))
    write_tree(root)
    env = dict(os.environ, LD_LIBRARY_PATH=fake_nvml,
               DOCKER_HOST=f"unix://{root}/no-docker.sock", PATH="/usr/bin:/bin")
    base = ["--query", "--json", "--procfs", str(root / "proc"), "--sysfs", str(root / "sys")]
    runs = {(gpu, cli, extra): [] for gpu in ("pressed", "calm") for cli in clis
            for extra in ((), ("--explain",))}
    for _ in range(ROUNDS):
        for gpu, cli, extra in runs:
            env["KESSNAR_FAKE_NVML"] = str(root / f"{gpu}.txt")
            runs[(gpu, cli, extra)].append(cpu_ms([cli, *base, *extra], env))
    print(f"query on {PROCESSES} processes, CPU ms (median of {ROUNDS}):")
    for (gpu, cli, extra), times in runs.items():
        gpu_text = "GPU 92 %" if gpu == "pressed" else "GPU 50 %"
        print(f"  {statistics.median(times):7.2f}  {gpu_text}  {' '.join(extra) or '(plain)':10}  {cli}")


if __name__ == "__main__":
    main()
