#!/usr/bin/env python3
"""Whole-process costs of kessnar-cli beside what users would otherwise run.

usage: compare.py KESSNAR_CLI

1. One-shot query: `kessnar-cli --query --json`, `free -m`,
   `ps -eo pid,comm,rss --sort=-rss | head -6` and psutil_query.py (the same job
   in python), run in turns for ROUNDS rounds: medians of wall time, CPU time
   (user + system) and peak resident set, with ratios to kessnar-cli.
2. Service: `--daemon --interval 1` for SERVICE_SECONDS; CPU time per check
   and resident set from /proc at checks 1, 10 and the last.
3. Process scan: the query (under pressure, so that it reads every process)
   and ps, with and without EXTRA_PROCESSES extra sleeping processes; the
   difference in CPU time per extra process.
4. GPU sources: the service with two fake GPUs read through the fake NVML,
   then through the fake nvidia-smi (`--probes tools`): CPU per check of the
   service and of the processes it started, and process starts per check.
   The fakes come from FAKE_NVML (a folder holding libnvidia-ml.so.1) and
   FAKE_TOOLS (a folder holding nvidia-smi); without them this part is skipped.

Environment: ROUNDS (default 15), SERVICE_SECONDS (60), EXTRA_PROCESSES (2000),
FAKE_NVML, FAKE_TOOLS.
Everything runs on this machine; nothing is contacted.
"""
import json
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = int(os.environ.get("ROUNDS", "15"))
SERVICE_SECONDS = float(os.environ.get("SERVICE_SECONDS", "60"))
EXTRA_PROCESSES = int(os.environ.get("EXTRA_PROCESSES", "2000"))
GNU_TIME = "/usr/bin/time"
CPU_WINDOW_MS = 150  # the first CPU measurement of a query sleeps this long

# Targets (Linux release build).
QUERY_CPU_MS = 5
QUERY_CPU_SHARE_OF_PSUTIL = 1 / 10
QUERY_WALL_OVER_WINDOW_MS = 5
SCAN_US_PER_PROCESS = 15
SCAN_SHARE_OF_PS = 1 / 4
SERVICE_CPU_MS_PER_CHECK = 1
SERVICE_RSS_KB = 4096
SERVICE_RSS_DRIFT = 0.05
NVML_CPU_MS_PER_CHECK = 0.6

FAKE_NVML = os.environ.get("FAKE_NVML", "")
FAKE_TOOLS = os.environ.get("FAKE_TOOLS", "")
GIB = 1024 ** 3
TWO_GPUS_NVML = (f"gpu {8 * GIB} 0 {2 * GIB} 54 NVIDIA GeForce RTX 3060\n"
                 f"gpu {10 * GIB} 0 {3 * GIB} 61 NVIDIA RTX A4000\n")
TWO_GPUS_SMI = {"gpu.out": "0, 2048, 8192\n1, 3072, 10240\n",
                "temp.out": "NVIDIA GeForce RTX 3060, 54\nNVIDIA RTX A4000, 61\n"}


class Run:
    """One finished command: wall seconds, CPU seconds (user + system) and
    output, then its peak resident set in kB from a second run under GNU time.

    The peak comes from GNU time because the kernel's high-water mark of a
    child forked from this python already holds python's own resident set."""

    def __init__(self, argv):
        with tempfile.TemporaryFile() as out:
            start = time.perf_counter()
            child = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            self.wall = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            self.output = out.read()
        if child.returncode != 0:
            sys.exit(f"compare: {argv} failed with status {child.returncode}")
        self.cpu = usage.ru_utime + usage.ru_stime
        with tempfile.NamedTemporaryFile("r") as peak:
            subprocess.run([GNU_TIME, "-f", "%M", "-o", peak.name, *argv], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.rss_kb = int(peak.read().split()[-1])


def measure(commands, rounds):
    """Runs the commands in turns, the order rotating each round."""
    runs = {name: [] for name in commands}
    names = list(commands)
    for r in range(rounds):
        for i in range(len(names)):
            name = names[(r + i) % len(names)]
            runs[name].append(Run(commands[name]))
    return runs


def median(runs, field):
    return statistics.median(getattr(run, field) for run in runs)


def query_statuses(runs):
    statuses = [json.loads(run.output).get("status", "?") for run in runs]
    return {s: statuses.count(s) for s in sorted(set(statuses))}


def version(argv):
    try:
        text = subprocess.run(argv, capture_output=True, text=True, check=False)
        return (text.stdout or text.stderr).strip().splitlines()[0]
    except OSError:
        return "?"


def print_table(runs, reference):
    ref = {f: median(runs[reference], f) for f in ("wall", "cpu", "rss_kb")}
    print(f"{'command':<12}{'wall ms':>10}{'CPU ms':>10}{'peak RSS kB':>13}"
          f"{'wall x':>9}{'CPU x':>9}{'RSS x':>9}")
    for name, taken in runs.items():
        wall, cpu, rss = (median(taken, f) for f in ("wall", "cpu", "rss_kb"))
        print(f"{name:<12}{wall * 1e3:>10.1f}{cpu * 1e3:>10.2f}{rss:>13.0f}"
              f"{wall / ref['wall']:>9.2f}{cpu / ref['cpu'] if ref['cpu'] else 0:>9.2f}"
              f"{rss / ref['rss_kb']:>9.2f}")
    print(f"(medians of {len(runs[reference])} rounds; x = ratio to {reference}; "
          "true: the cost of any process here)")


def verdict(ok, text):
    print(f"  [{'met' if ok else 'MISSED'}] {text}")
    return ok


# ---- service ----------------------------------------------------------------

def cpu_seconds(pid):
    """CPU time of a process: nanoseconds from schedstat, else clock ticks."""
    try:
        return int(pathlib.Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def checks_logged(log):
    try:
        return log.read_text(errors="replace").count("[MONITOR]")
    except OSError:
        return 0


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def statuses_logged(log):
    found = {}
    for line in log.read_text(errors="replace").splitlines():
        if line.startswith("[MONITOR]") and "Statut: " in line:
            status = line.split("Statut: ", 1)[1].split(" ", 1)[0]
            found[status] = found.get(status, 0) + 1
    return found


def children_cpu_seconds(pid):
    """CPU time of the children a process has waited for, in clock ticks."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def measure_service(cli, extra, env=None, on_sample=None):
    """The service for SERVICE_SECONDS: its CPU per check, resident sets and
    the checks they were read at. `on_sample(pid)` is called at each sample."""
    print(f"\n== service: --daemon --interval 1 {' '.join(extra)} for {SERVICE_SECONDS:.0f} s ==")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-compare-"))
    pidfile, log = folder / "kessnar.pid", folder / "kessnar.log"
    files = ["--pidfile", str(pidfile), "--logfile", str(log)]
    subprocess.run([cli, "--daemon", "--interval", "1", *extra, *files], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    pid = None
    try:
        if not wait_for(lambda: pidfile.exists() and pidfile.read_text().strip(), 10):
            sys.exit("compare: the service wrote no pid file")
        pid = int(pidfile.read_text().strip())
        samples = {}  # check number -> (cpu seconds, rss kB)
        end = time.monotonic() + SERVICE_SECONDS
        while time.monotonic() < end:
            done = checks_logged(log)
            if done >= 1 and done not in samples:
                samples[done] = (cpu_seconds(pid), resident_kb(pid))
                if on_sample:
                    on_sample(done, pid)
            time.sleep(0.05)
        last = max(samples)
        first = min(samples)
        early = min((c for c in samples if c >= 10), default=first)
        for check in sorted({first, early, last}):
            cpu, rss = samples[check]
            print(f"check {check:>4}: CPU {cpu * 1e3:8.1f} ms in all, VmRSS {rss} kB")
        per_check = ((samples[last][0] - samples[early][0]) / (last - early)
                     if last > early else float("nan"))
        print(f"CPU per check (checks {early}..{last}): {per_check * 1e3:.3f} ms; "
              f"statuses {statuses_logged(log)}")
        return per_check, samples[early][1], samples[last][1], early, last
    finally:
        subprocess.run([cli, "--stop", "--pidfile", str(pidfile)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if pid is not None and not wait_for(lambda: not pathlib.Path(f"/proc/{pid}").exists(), 5):
            os.kill(pid, 9)
        shutil.rmtree(folder, ignore_errors=True)


# ---- GPU sources ---------------------------------------------------------------

def measure_gpu_sources(cli):
    """The service with two fake GPUs through NVML, then through nvidia-smi:
    {source: (service CPU s/check, children CPU s/check, starts/check)}."""
    if not (FAKE_NVML and FAKE_TOOLS):
        print("\n== GPU sources: skipped (FAKE_NVML and FAKE_TOOLS not set) ==")
        return {}
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-gpus-"))
    try:
        (folder / "nvml.txt").write_text(TWO_GPUS_NVML)
        for name, text in TWO_GPUS_SMI.items():
            (folder / name).write_text(text)
        plain_path = "/usr/bin:/bin"
        sources = {
            "NVML": ([], {"LD_LIBRARY_PATH": FAKE_NVML, "PATH": plain_path,
                          "KESSNAR_FAKE_NVML": str(folder / "nvml.txt")}),
            "nvidia-smi": (["--probes", "tools"],
                           {"PATH": FAKE_TOOLS + ":" + plain_path, "KESSNAR_FAKE_DIR": str(folder)}),
        }
        results = {}
        for source, (extra, env) in sources.items():
            starts = folder / "calls.log"
            starts.unlink(missing_ok=True)
            samples = {}

            def sample(check, pid):
                calls = len(starts.read_text().splitlines()) if starts.exists() else 0
                samples[check] = (children_cpu_seconds(pid), calls)

            per_check, _, _, early, last = measure_service(
                cli, [*extra, "--no-suggest"], dict(os.environ, **env), sample)
            checks = max(last - early, 1)
            children = (samples[last][0] - samples[early][0]) / checks
            started = (samples[last][1] - samples[early][1]) / checks
            print(f"{source}: service {per_check * 1e3:.3f} ms/check, started processes "
                  f"{children * 1e3:.2f} ms/check, {started:.1f} process starts/check")
            results[source] = (per_check, children, started)
        return results
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- process scan -------------------------------------------------------------

BURNER = "import os\nos.nice(19)\nwhile True: pass\n"


def measure_scan(commands):
    """Query and ps with and without extra sleeping processes, under pressure:
    a niced busy loop per CPU keeps the load above the warning threshold, so
    the query ranks every process (without pressure it reads none)."""
    print(f"\n== process scan: {EXTRA_PROCESSES} extra sleeping processes ==")
    started = []
    try:
        for _ in range(os.cpu_count() or 1):
            started.append(subprocess.Popen([sys.executable, "-c", BURNER]))
        time.sleep(0.5)
        before = measure(commands, ROUNDS)
        for _ in range(EXTRA_PROCESSES):
            started.append(subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL))
        time.sleep(1)
        after = measure(commands, ROUNDS)
    finally:
        for child in started:
            child.kill()
        for child in started:
            child.wait()
    print(f"query statuses: without {query_statuses(before['kessnar-cli'])}, "
          f"with {query_statuses(after['kessnar-cli'])}")
    print(f"{'command':<12}{'CPU ms':>10}{'CPU ms +' + str(EXTRA_PROCESSES):>16}"
          f"{'µs/process':>12}")
    costs = {}
    for name in commands:
        cpu0, cpu1 = median(before[name], "cpu"), median(after[name], "cpu")
        costs[name] = (cpu1 - cpu0) / EXTRA_PROCESSES
        print(f"{name:<12}{cpu0 * 1e3:>10.2f}{cpu1 * 1e3:>16.2f}{costs[name] * 1e6:>12.2f}")
    return costs


def main():
    cli = str(pathlib.Path(sys.argv[1]).resolve())
    import psutil  # noqa: F401  (the peer needs it; fail early without it)

    processes = sum(1 for p in pathlib.Path("/proc").iterdir() if p.name.isdigit())
    print(f"machine: {platform.machine()}, Linux {platform.release()}, "
          f"{os.cpu_count()} CPUs, {processes} processes, load {os.getloadavg()[0]:.2f}")
    print(f"kessnar-cli {version([cli, '--version'])}; {version(['free', '--version'])}; "
          f"{version(['ps', '--version'])}; Python {platform.python_version()} "
          f"+ psutil {psutil.__version__}")

    query = {
        "kessnar-cli": [cli, "--query", "--json"],
        "true": ["true"],
        "psutil": [sys.executable, str(HERE / "psutil_query.py")],
        "free -m": ["free", "-m"],
        "ps | head": ["sh", "-c", "ps -eo pid,comm,rss --sort=-rss | head -6"],
    }
    print(f"\n== one-shot query, {ROUNDS} rounds in turns ==")
    runs = measure(query, ROUNDS)
    print_table(runs, "kessnar-cli")
    print(f"kessnar-cli statuses: {query_statuses(runs['kessnar-cli'])} "
          f"(WARNING/CRITICAL: processes ranked)")

    per_check, rss_early, rss_last, early, last = measure_service(cli, [])
    quiet_per_check, *_ = measure_service(cli, ["--no-suggest"])
    scan = measure_scan({name: query[name] for name in ("kessnar-cli", "ps | head")})
    gpus = measure_gpu_sources(cli)

    print("\n== targets ==")
    cpu = median(runs["kessnar-cli"], "cpu")
    wall = median(runs["kessnar-cli"], "wall")
    psutil_cpu = median(runs["psutil"], "cpu")
    floor = median(runs["true"], "cpu")
    wall_floor = median(runs["true"], "wall")
    print(f"  (above the cost of starting `true` here: query CPU {(cpu - floor) * 1e3:.2f} ms, "
          f"wall {(wall - wall_floor) * 1e3:.1f} ms)")
    results = [
        verdict(cpu * 1e3 <= QUERY_CPU_MS, f"query CPU {cpu * 1e3:.2f} ms <= {QUERY_CPU_MS} ms"),
        verdict(cpu <= psutil_cpu * QUERY_CPU_SHARE_OF_PSUTIL,
                f"query CPU {cpu / psutil_cpu:.3f} of psutil's <= {QUERY_CPU_SHARE_OF_PSUTIL:.2f}"),
        verdict(wall * 1e3 <= CPU_WINDOW_MS + QUERY_WALL_OVER_WINDOW_MS,
                f"query wall {wall * 1e3:.1f} ms <= {CPU_WINDOW_MS} + "
                f"{QUERY_WALL_OVER_WINDOW_MS} ms"),
        verdict(scan["kessnar-cli"] * 1e6 <= SCAN_US_PER_PROCESS,
                f"scan {scan['kessnar-cli'] * 1e6:.2f} µs/process <= {SCAN_US_PER_PROCESS} µs"),
        verdict(scan["kessnar-cli"] <= scan["ps | head"] * SCAN_SHARE_OF_PS,
                f"scan {scan['kessnar-cli'] / scan['ps | head']:.3f} of ps's <= "
                f"{SCAN_SHARE_OF_PS:.2f}"),
        verdict(per_check * 1e3 <= SERVICE_CPU_MS_PER_CHECK,
                f"service CPU {per_check * 1e3:.3f} ms/check <= {SERVICE_CPU_MS_PER_CHECK} ms"),
        verdict(quiet_per_check * 1e3 <= SERVICE_CPU_MS_PER_CHECK,
                f"service --no-suggest CPU {quiet_per_check * 1e3:.3f} ms/check <= "
                f"{SERVICE_CPU_MS_PER_CHECK} ms"),
        verdict(max(rss_early, rss_last) <= SERVICE_RSS_KB,
                f"service VmRSS {rss_early}/{rss_last} kB <= {SERVICE_RSS_KB} kB"),
        verdict(abs(rss_last - rss_early) <= SERVICE_RSS_DRIFT * rss_early,
                f"service VmRSS check {early} -> {last}: "
                f"{(rss_last - rss_early) / rss_early * 100:+.1f} % within ±5 %"),
    ]
    if gpus:
        nvml, smi = gpus["NVML"], gpus["nvidia-smi"]
        print(f"  (NVML check: {(nvml[0] + nvml[1]) / (smi[0] + smi[1]):.3f} of the nvidia-smi "
              f"path's CPU, started processes included)")
        results += [
            verdict(nvml[0] * 1e3 <= NVML_CPU_MS_PER_CHECK,
                    f"NVML service CPU {nvml[0] * 1e3:.3f} ms/check <= {NVML_CPU_MS_PER_CHECK} ms"),
            verdict(nvml[2] == 0, f"NVML {nvml[2]:.1f} process starts/check == 0"),
        ]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
