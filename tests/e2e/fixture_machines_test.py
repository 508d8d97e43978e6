"""Each fixture machine of tests/fixtures/linux read through --procfs/--sysfs, against the
JSON document kept beside it (expected.json, timestamp masked). A fixture may hold a
replies/ folder: the fake tools' answers (gpu.out, compute.out, …) for that machine, and an
nvml.txt: the fake NVML's fixture (such a machine is read with the in-process sources only).
With --probes tools the holders of GPU memory are not listed: they are left out of the
expected document."""

import json
import pathlib
import shutil
import unittest

from harness import CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML

MACHINES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux"


@unittest.skipIf(WINDOWS, "host roots are a Linux feature")
class FixtureMachines(CliTest):
    def test_each_machine_gives_its_document(self):
        machines = sorted(p.parent for p in MACHINES.glob("*/expected.json"))
        self.assertTrue(machines)
        for machine in machines:
            nvml = machine / "nvml.txt"
            if PROBES and nvml.exists():
                continue
            with self.subTest(machine=machine.name):
                env = {}
                if nvml.exists():
                    env = {"KESSNAR_FAKE_NVML": str(nvml), "LD_LIBRARY_PATH": str(FAKE_NVML)}
                replies = machine / "replies"
                if replies.is_dir():
                    for reply in replies.iterdir():
                        shutil.copy(reply, self.dir / reply.name)
                run = self.run_cli("--query", "--json", "--swap",
                                   "--procfs", str(machine / "proc"),
                                   "--sysfs", str(machine / "sys"), env=env)
                for reply in self.dir.glob("*.out"):
                    reply.unlink()
                self.assertEqual((run.code, run.err), (0, ""))
                got = json.loads(run.out)
                got["timestamp"] = "masked"
                want = json.loads((machine / "expected.json").read_text("utf-8"))
                if PROBES == "tools":
                    want.pop("vram_holders", None)
                    for gpu in want.get("gpus", []):
                        gpu.pop("unattributed_mb", None)
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
