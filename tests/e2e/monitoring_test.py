"""Continuous monitoring: banner, start line, alert and summary lines as they come."""

import os
import re
import selectors
import signal
import time
import unittest

from harness import CliTest, WINDOWS
from query_test import GPUS, GPU_TEMPS

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
CLOCK = r"\d\d:\d\d:\d\d"
MEM = r"(N/A|\d+/\d+ MB \(\d+\.\d%\))"


class LineReader:
    """Reads a child's stdout line by line, waiting at most until a deadline."""

    def __init__(self, proc):
        self.proc = proc
        self.buffer = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(proc.stdout, selectors.EVENT_READ)

    def next_line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise AssertionError(f"no complete line in time; got {self.buffer!r}")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"output ended; got {self.buffer!r}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")


class Monitoring(CliTest):
    # On Windows the figures checked here are the fake tools' answers.
    probes = "tools" if WINDOWS else ""

    def start(self, *args):
        proc = self.start_cli(*args)
        self.addCleanup(self.end, proc)
        return LineReader(proc)

    def end(self, proc):
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_lines_and_a_status_change(self):
        self.reply("gpu", GPUS)
        self.reply("temp", GPU_TEMPS)
        self.reply("cpu", "37\r\n")
        self.reply("thermal", "3010\r\n3132\r\n")
        self.reply("compute", "")
        reader = self.start("--interval", "1", "--swap")
        deadline = time.monotonic() + 60
        self.assertEqual([reader.next_line(deadline) for _ in range(5)], [
            "KESSNAR Pro - Monitoring Mode",
            "Mesure du swap : ACTIVÉE",
            "Appuyez sur Ctrl+C pour arrêter le monitoring.",
            "-------------------------------------------",
            "Démarrage du moteur de surveillance...",
        ])
        self.assertRegex(reader.next_line(deadline), rf"^\[ALERTE\] {STAMP} Statut initial: CRITICAL$")
        self.assertRegex(reader.next_line(deadline), rf"^\[ALERTE\] {STAMP} VRAM disponible$")
        cpu = r"37\.0%" if WINDOWS else r"\d+\.\d%"
        temps = r"GPU 54°C GPU 61°C CPU 40°C" if WINDOWS else r"GPU 54°C GPU 61°C( \S+ \d+°C)*"
        summary = (rf"^\[MONITOR\] {CLOCK} \| Statut: CRITICAL \| RAM: {MEM} \| "
                   rf"VRAM: 8500/10000 MB \(85\.0%\) \| Swap: {MEM} \| CPU: {cpu} \| Temps: {temps}$")
        self.assertRegex(reader.next_line(deadline), summary)

        # The GPUs go away: availability and status change once, then stay quiet.
        self.reply("gpu", "", code=9)
        lines = []
        while len([l for l in lines if l.startswith("[MONITOR]")]) < 3:
            lines.append(reader.next_line(deadline))
        alerts = [l for l in lines if l.startswith("[ALERTE]")]
        vram = [a for a in alerts if "VRAM" in a]
        self.assertEqual(len(vram), 1, lines)
        self.assertRegex(vram[0], rf"^\[ALERTE\] {STAMP} VRAM indisponible$")
        # Every change of the summary's status, and only those, is announced.
        statuses = ["CRITICAL"] + [re.search(r"Statut: (\w+)", l).group(1)
                                   for l in lines if l.startswith("[MONITOR]")]
        changes = [f"{a} -> {b}" for a, b in zip(statuses, statuses[1:]) if a != b]
        announced = [a.split("Changement de statut: ")[1] for a in alerts if "Changement" in a]
        self.assertEqual(announced, changes, lines)
        if WINDOWS:  # CPU is the fake's 37 %: without the GPUs nothing is under pressure
            self.assertEqual(announced, ["CRITICAL -> OK"])
        self.assertRegex(lines[-1], rf"\| VRAM: N/A \| Swap: {MEM} \| CPU: ")


if __name__ == "__main__":
    unittest.main()
