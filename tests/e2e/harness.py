"""Runs the built program (natively or under Wine) with fake tools first on PATH."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ.get("KESSNAR_CLI", "")
# "tools" runs the whole suite with --probes tools first on every command line.
PROBES = os.environ.get("KESSNAR_PROBES", "")
EMULATOR = os.environ.get("KESSNAR_EMULATOR", "")
FAKE_TOOLS = os.environ.get("KESSNAR_FAKE_TOOLS", "")
WINDOWS = os.environ.get("KESSNAR_TARGET") == "windows"
# How each of the program's own error lines begins.
OWN_ERROR = re.compile(r"^(Erreur|Échec|Avertissement)", re.MULTILINE)


def windows_path(path):
    """A Unix path as Wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


class Run:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8")
        self.err = proc.stderr.decode("utf-8")


class CliTest(unittest.TestCase):
    """Each test gets a scratch folder for fake-tool replies and files."""

    # The sources a test class needs when the suite runs with the default.
    probes = ""

    def setUp(self):
        if not CLI:
            self.skipTest("KESSNAR_CLI not set")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="kessnar-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def reply(self, key, out=None, code=None, err=None, sleep_ms=None, hostile=None):
        """Sets what the fake tool answers to the query named `key`; `hostile` names a
        misbehaviour (crash, flood, close, grandchild: see tests/support/fake_tool.cpp)."""
        if out is not None:
            (self.dir / f"{key}.out").write_bytes(out.encode("utf-8"))
        if err is not None:
            (self.dir / f"{key}.err").write_bytes(err.encode("utf-8"))
        if code is not None:
            (self.dir / f"{key}.code").write_text(str(code))
        if sleep_ms is not None:
            (self.dir / f"{key}.sleep").write_text(str(sleep_ms))
        if hostile is not None:
            (self.dir / f"{key}.hostile").write_text(hostile)

    def calls(self):
        log = self.dir / "calls.log"
        if not log.exists():
            return []
        return [line.split("\t") for line in log.read_text("utf-8").splitlines()]

    def env(self, extra=None, fake_tools=True):
        env = dict(os.environ)
        if fake_tools:
            if WINDOWS:
                env["WINEPATH"] = windows_path(FAKE_TOOLS)
                env["KESSNAR_FAKE_DIR"] = windows_path(self.dir)
            else:
                env["PATH"] = FAKE_TOOLS + os.pathsep + env.get("PATH", "")
                env["KESSNAR_FAKE_DIR"] = str(self.dir)
        env.pop("KESSNAR_DAEMON", None)
        env.update(extra or {})
        return env

    def command(self, args):
        prefix = [EMULATOR] if EMULATOR else []
        mode = PROBES or self.probes
        probes = ["--probes", mode] if mode else []
        return prefix + [CLI] + probes + list(args)

    def run_cli(self, *args, env=None, timeout=60, fake_tools=True):
        run = self.run_once(args, env, timeout, fake_tools)
        if WINDOWS and run.code == 1 and not run.out and not OWN_ERROR.search(run.err):
            # Status 1 with none of the program's own error lines: Wine failed to
            # start it (seen once on a loaded machine). Said, then tried again.
            sys.stderr.write(f"\nWine run of {list(args)} ended 1 without a word of the "
                             f"program's: {run.err!r}; run again\n")
            run = self.run_once(args, env, timeout, fake_tools)
        return run

    def run_once(self, args, env, timeout, fake_tools):
        # Files rather than pipes: a process left behind (Wine's services) must
        # not hold the output open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(self.command(args), env=self.env(env, fake_tools),
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        return Run(proc)

    def start_cli(self, *args, env=None):
        """Starts the program in its own process group and returns the process."""
        return subprocess.Popen(self.command(args), env=self.env(env), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
