"""The live view in a real terminal: tmux runs a shell in a pane, the view is typed into
it, keys are sent and the screen is read back with capture-pane."""

import os
import pathlib
import shutil
import signal
import subprocess
import time
import unittest

from harness import CLI, CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML, GIB

TMUX = shutil.which("tmux")
MACHINES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux"
# Time for a check under the sanitizers.
PATIENCE = 15


class Pane:
    """A shell in a tmux pane of a server of its own."""

    def __init__(self, folder, env, columns=80, rows=24):
        self.socket = str(folder / "tmux.sock")
        self.env = env
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "top", "-c", str(folder),
                  "-x", str(columns),
                  "-y", str(rows), "env PS1='$ ' sh")
        # The pane's size follows the window's, whatever a client asks.
        self.tmux("set-option", "-g", "window-size", "manual")
        self.tmux("set-option", "-g", "status", "off")
        self.shell_pid = int(self.tmux("display-message", "-p", "-t", "top", "#{pane_pid}"))

    def tmux(self, *args):
        return subprocess.run([TMUX, "-S", self.socket, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout.strip()

    def close(self):
        subprocess.run([TMUX, "-S", self.socket, "kill-server"], env=self.env,
                       capture_output=True)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "top", *keys)

    def type(self, line):
        self.tmux("send-keys", "-t", "top", "-l", line)
        self.keys("Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "top")

    def flags(self):
        """Whether the alternate screen is on and the cursor shown."""
        return self.tmux("display-message", "-p", "-t", "top", "#{alternate_on} #{cursor_flag}")

    def wait_for(self, text):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.1)
        raise AssertionError(f"{text!r} never shown; the screen:\n{self.screen()}")

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "top", "-x", str(columns), "-y", str(rows))


def rows_of(screen):
    """The PIDs of the table's rows, in screen order."""
    pids = []
    for line in screen.splitlines():
        fields = line[2:].split()
        if len(line) > 9 and line[9] == " " and fields and fields[0].isdigit():
            pids.append(int(fields[0]))
    return pids


class WithoutATerminal(CliTest):
    def test_one_line_and_status_2(self):
        run = self.run_cli("--top")
        self.assertEqual((run.code, run.out), (2, ""))
        self.assertEqual(run.err, "Erreur: --top affiche un écran plein et demande un terminal "
                                  "en sortie standard\n")


@unittest.skipIf(WINDOWS, "Wine's console in a pty does not keep a full-screen frame in place")
@unittest.skipIf(PROBES, "the tools list no holders")
@unittest.skipUnless(TMUX, "tmux is not installed")
class LiveView(CliTest):
    def start(self, nvml, procfs=None):
        (self.dir / "nvml.txt").write_text(nvml)
        (self.dir / "sys").mkdir(exist_ok=True)
        env = self.env({"KESSNAR_FAKE_NVML": str(self.dir / "nvml.txt"),
                        "LD_LIBRARY_PATH": str(FAKE_NVML), "LANG": "C.UTF-8", "TERM": "xterm",
                        "HOME": str(self.dir)})
        env.pop("NO_COLOR", None)
        env.pop("LC_ALL", None)
        self.pane = Pane(self.dir, env)
        self.addCleanup(self.pane.close)
        args = ["--interval", "1", "--sysfs", str(self.dir / "sys")]
        if procfs:
            args += ["--procfs", str(procfs)]
        self.line = " ".join([CLI, "--top", *args])

    def test_a_machine_under_vram_pressure(self):
        machine = MACHINES / "containers"
        self.start((machine / "nvml.txt").read_text(), procfs=machine / "proc")
        pane = self.pane
        pane.type("stty -g > stty.before; clear")
        pane.wait_for("$")
        pane.keys("-l", self.line)
        before = pane.screen()
        self.assertEqual(pane.flags(), "0 1")
        pane.keys("Enter")

        first = pane.wait_for("Statut : CRITICAL")
        self.assertEqual(pane.flags(), "1 0")
        self.assertIn("Statut CRITICAL : VRAM 91.7 % (seuil 85)", first)
        self.assertIn("GPU 0 [", first)
        self.assertIn("NVIDIA RTX A5000", first)
        # Largest VRAM first, the suggested ones marked, the first one chosen.
        self.assertEqual(rows_of(first), [1200, 1300, 999, 1400, 1500])
        self.assertIn(">*   1200 python3", first)
        self.assertIn(" *   1300 python3", first)
        self.assertIn("docker:3f4e5d6", first)
        self.assertEqual(len(first.splitlines()), 24)

        pane.keys("s")
        self.assertEqual(rows_of(pane.wait_for("tri : RAM")), [1200, 1300, 1500, 1400, 999])
        pane.keys("s")
        self.assertEqual(rows_of(pane.wait_for("tri : PID")), [999, 1200, 1300, 1400, 1500])

        pane.keys("e")
        explained = pane.wait_for("Diagnostic")
        self.assertIn("Périphérique ouvert hors de la liste du pilote : blender (PID 1500)",
                      explained)
        pane.keys("Escape")
        pane.wait_for("tri : PID")

        pane.resize(120, 40)
        wider = pane.wait_for("\u2500" * 60)
        self.assertEqual(len(wider.splitlines()), 40)
        pane.resize(70, 20)
        pane.wait_for("Terminal trop petit : 70x20 (80x24 au moins)")
        pane.resize(80, 24)
        pane.wait_for("tri : PID")

        pane.keys("q")
        self.wait_flags("0 1")
        # The shell's prompt under the command line, the screen above it as it was.
        after = pane.wait_for("\n$").splitlines()
        self.assertEqual(after, before.splitlines() + ["$"])
        pane.type("stty -g > stty.after")
        pane.wait_for("$ stty -g > stty.after\n$")
        self.assertEqual((self.dir / "stty.after").read_text(),
                         (self.dir / "stty.before").read_text())

    def test_acting_on_a_row(self):
        # A process this test owns, and the shell the view runs in, both listed by the driver.
        started = subprocess.Popen(["sleep", "600"])
        self.addCleanup(started.kill)
        self.start("")
        shell = self.pane.shell_pid
        (self.dir / "nvml.txt").write_text(
            f"gpu {8 * GIB} 0 {7 * GIB} 60 NVIDIA GeForce RTX 3060\n"
            f"process 0 {started.pid} {4 * GIB}\nprocess 0 {shell} {GIB}\n")
        pane = self.pane
        pane.type(self.line)
        screen = pane.wait_for("Statut : CRITICAL")
        self.assertEqual(rows_of(screen)[:2], [started.pid, shell])

        ask = f"Terminer le PID {started.pid} (sleep) et ses descendants ? [o/N]"
        pane.keys("t")
        pane.wait_for(ask)
        pane.keys("N")
        pane.wait_for("Rien n'a été fait.")
        time.sleep(0.5)
        self.assertIsNone(started.poll())

        pane.keys("j", "t")
        refused = pane.wait_for("Refus:")
        self.assertNotIn("[o/N]", refused)
        pane.keys("o")  # no question was asked: nothing to confirm
        time.sleep(0.5)
        self.assertEqual(pane.tmux("display-message", "-p", "-t", "top", "#{pane_pid}"),
                         str(shell))

        pane.keys("k", "t")
        pane.wait_for(ask)
        pane.keys("o")
        pane.wait_for(f"PID {started.pid} (sleep) terminé.")
        self.assertEqual(started.wait(timeout=PATIENCE), -signal.SIGTERM)

        pane.keys("C-c")
        self.wait_flags("0 1")

    def test_ctrl_z_gives_the_terminal_back_until_fg(self):
        self.start(f"gpu {8 * GIB} 0 {7 * GIB} 60 NVIDIA GeForce RTX 3060\n")
        pane = self.pane
        pane.type(self.line)
        pane.wait_for("Statut : CRITICAL")
        pane.keys("C-z")
        self.wait_flags("0 1")
        pane.type("fg")
        self.wait_flags("1 0")
        pane.wait_for("Statut : CRITICAL")
        pane.keys("q")
        self.wait_flags("0 1")

    def wait_flags(self, flags):
        deadline = time.monotonic() + PATIENCE
        while self.pane.flags() != flags and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.pane.flags(), flags)

    def test_sigterm_gives_the_terminal_back(self):
        self.start(f"gpu {8 * GIB} 0 {7 * GIB} 60 NVIDIA GeForce RTX 3060\n")
        pane = self.pane
        pane.type(self.line)
        pane.wait_for("Statut : CRITICAL")
        # The view is the shell's only child. The pane stays alive (tmux hides
        # the cursor of a dead one), so the screen's state is the view's doing.
        shell = pane.shell_pid
        view = int(pathlib.Path(f"/proc/{shell}/task/{shell}/children").read_text().split()[0])
        os.kill(view, signal.SIGTERM)
        self.wait_flags("0 1")
        pane.wait_for("\n$")


if __name__ == "__main__":
    unittest.main()
