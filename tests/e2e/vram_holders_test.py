"""Holders that no driver list shows: processes with a GPU's device file open, numbered
as the driver numbers the files; and WSL, whose driver gives no figure per process."""

import json
import os
import unittest

from harness import CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML, GIB


@unittest.skipIf(WINDOWS, "host roots are a Linux feature")
@unittest.skipIf(PROBES, "the tools list no holders")
class HoldersBeyondTheDriver(CliTest):
    def machine(self, nvml):
        """A small tree under the scratch folder: /proc with memory and CPU, and the NVML fixture."""
        proc = self.dir / "root" / "proc"
        proc.mkdir(parents=True)
        (proc / "meminfo").write_text("MemTotal: 32768000 kB\nMemAvailable: 24576000 kB\n")
        (proc / "stat").write_text("cpu  100 0 100 9800 0 0 0 0 0 0\n")
        (self.dir / "root" / "sys").mkdir()
        (self.dir / "nvml.txt").write_text(nvml)
        return proc

    def process(self, proc, pid, name, *device_files):
        folder = proc / str(pid)
        (folder / "fd").mkdir(parents=True)
        (folder / "cmdline").write_bytes(name.encode() + b"\0")
        for fd, target in enumerate(device_files, start=3):
            os.symlink(target, folder / "fd" / str(fd))

    def query(self, *args):
        env = {"KESSNAR_FAKE_NVML": str(self.dir / "nvml.txt"), "LD_LIBRARY_PATH": str(FAKE_NVML)}
        root = self.dir / "root"
        run = self.run_cli("--query", "--procfs", str(root / "proc"), "--sysfs", str(root / "sys"),
                           *args, env=env)
        self.assertEqual((run.code, run.err), (0, ""))
        return run.out

    def test_device_files_are_matched_by_the_drivers_numbering(self):
        # The driver numbered the cards the other way round from NVML's order.
        proc = self.machine(f"gpu {8 * GIB} 0 {GIB} 50 NVIDIA A\ngpu {8 * GIB} 0 {2 * GIB} 50 NVIDIA B\n"
                            f"minor 0 1\nminor 1 0\nprocess 1 400 {GIB}\n")
        self.process(proc, 300, "render", "/dev/nvidia1", "/dev/nvidiactl")
        self.process(proc, 400, "trainer", "/dev/nvidia0")  # listed by the driver on GPU 1
        self.process(proc, 500, "shell", "/dev/pts/0")

        calm = json.loads(self.query("--json"))
        self.assertEqual([h["source"] for h in calm["vram_holders"]], ["NVML"])

        explained = json.loads(self.query("--json", "--explain"))
        self.assertEqual(
            [(h["pid"], h["process"], h["gpu_index"], h.get("memory_mb"), h["source"])
             for h in explained["vram_holders"]],
            [(400, "trainer", 1, 1024, "NVML"), (300, "render", 0, None, "device file")])
        self.assertEqual([g["unattributed_mb"] for g in explained["gpus"]], [1024, 1024])

        text = self.query("--explain")
        self.assertIn("  VRAM GPU 0 : 1024 MB non attribués à un processus\n"
                      "    Périphérique ouvert hors de la liste du pilote : render (PID 300)\n", text)

    def test_wsl_is_explained(self):
        wsl_line = ("  Détenteurs de VRAM (WSL) : WSL ne donne pas la mémoire vidéo par processus ; "
                    "la version Windows de kessnar-cli la voit\n")
        self.machine(f"gpu {8 * GIB} 0 {3 * GIB} 50 NVIDIA GeForce RTX 4070\n")
        self.assertNotIn(wsl_line, self.query("--explain"))
        (self.dir / "root" / "dev").mkdir()
        (self.dir / "root" / "dev" / "dxg").write_text("")
        self.assertIn(wsl_line, self.query("--explain"))


if __name__ == "__main__":
    unittest.main()
