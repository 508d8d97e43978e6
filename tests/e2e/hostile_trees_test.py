"""Host trees (--procfs/--sysfs) holding what no kernel tree holds: a FIFO, a file of
100 MB, a device node. The probe that meets one fails at once, as for a missing file;
the program neither waits on the FIFO nor reads the rest, and stays small."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

from harness import CliTest, WINDOWS

MACHINE = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux" / "desktop"
DEADLINE = 60  # seconds: only so that a hang fails instead of blocking the suite
# A run that read one of the 100 MB files whole would exceed a plain run by far more.
MEMORY_MARGIN_KB = 32 * 1024


def make_fifo(path):
    path.unlink()
    os.mkfifo(path)


def make_huge(path):
    """100 MB of zero bytes, sparse: no disk used."""
    path.unlink()
    with open(path, "wb") as huge:
        huge.truncate(100 * 1024 * 1024)


def make_endless_device(path):
    """A node of the zero device, made here: reading it never ends."""
    path.unlink()
    os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 5))


CASES = [
    ("meminfo FIFO", "meminfo", make_fifo, "ram"),
    ("stat FIFO", "stat", make_fifo, "cpu"),
    ("meminfo of 100 MB", "meminfo", make_huge, "ram"),
    ("stat of 100 MB", "stat", make_huge, "cpu"),
    ("meminfo device", "meminfo", make_endless_device, "ram"),
]


class Measured:
    def __init__(self, code, out, err, max_rss_kb, killed):
        self.code, self.out, self.err = code, out, err
        self.max_rss_kb, self.killed = max_rss_kb, killed


@unittest.skipIf(WINDOWS, "host roots are a Linux feature")
class HostileTrees(CliTest):
    def tree(self):
        root = pathlib.Path(tempfile.mkdtemp(prefix="tree-", dir=self.dir))
        shutil.copytree(MACHINE / "proc", root / "proc")
        shutil.copytree(MACHINE / "sys", root / "sys")
        (root / "proc" / "stat").write_text("cpu  100 0 50 800 50 0 0 0 0 0\n")
        return root

    def query(self, root):
        """The one-shot query with its own memory high-water mark (wait4)."""
        args = ["--query", "--json", "--explain",
                "--procfs", str(root / "proc"), "--sysfs", str(root / "sys")]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(self.command(args), env=self.env(), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)
            killed = threading.Event()
            timer = threading.Timer(DEADLINE, lambda: (killed.set(), proc.kill()))
            timer.start()
            _, status, usage = os.wait4(proc.pid, 0)
            timer.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return Measured(proc.returncode, out.read().decode("utf-8"),
                            err.read().decode("utf-8"), usage.ru_maxrss, killed.is_set())

    @staticmethod
    def proc_errors(run):
        """The failures of the probes that read /proc, by probe."""
        diagnostics = json.loads(run.out).get("diagnostics", [])
        return {d["probe"]: d["error"] for d in diagnostics if d["source"].startswith("/proc")}

    def test_each_probe_fails_alone_promptly_and_small(self):
        plain = self.query(self.tree())
        self.assertEqual((plain.code, plain.err), (0, ""))
        self.assertNotIn("ram", self.proc_errors(plain))
        for name, file, make, probe in CASES:
            with self.subTest(name):
                if make is make_endless_device and os.geteuid() != 0:
                    self.skipTest("making a device node needs root")
                root = self.tree()
                make(root / "proc" / file)
                run = self.query(root)
                self.assertFalse(run.killed, f"still running after {DEADLINE} s")
                self.assertEqual((run.code, run.err), (0, ""))
                self.assertEqual(self.proc_errors(run).get(probe), f"/proc/{file} illisible")
                if probe == "ram":
                    self.assertEqual(json.loads(run.out)["memory"]["total_mb"], 0)
                self.assertLess(run.max_rss_kb, plain.max_rss_kb + MEMORY_MARGIN_KB)


if __name__ == "__main__":
    unittest.main()
