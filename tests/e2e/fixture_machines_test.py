"""One query of each fixture Linux machine, end to end.

A machine is a folder of tests/fixtures/linux with proc/ and sys/ trees, the
JSON its query prints (expected.json, timestamp "MASKED") and, when the fake
nvidia-smi answers there, its replies (tools/<key>.out).
"""

import json
import pathlib
import re
import unittest

from harness import CliTest, WINDOWS

MACHINES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "linux"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")


@unittest.skipIf(WINDOWS, "only Linux reads --procfs and --sysfs trees")
class FixtureMachines(CliTest):
    def query(self, machine):
        for old in self.dir.glob("*.out"):
            old.unlink()
        for reply in sorted((machine / "tools").glob("*.out")):
            self.reply(reply.stem, reply.read_text("utf-8"))
        return self.run_cli("--procfs", str(machine / "proc"), "--sysfs", str(machine / "sys"),
                            "--query", "--json")

    def test_each_machine_prints_its_expected_json(self):
        expected_files = sorted(MACHINES.glob("*/expected.json"))
        self.assertTrue(expected_files, MACHINES)
        for expected in expected_files:
            machine = expected.parent
            with self.subTest(machine=machine.name):
                run = self.query(machine)
                self.assertEqual((run.code, run.err), (0, ""))
                doc = json.loads(run.out)
                self.assertRegex(doc["timestamp"], RFC3339)
                doc["timestamp"] = "MASKED"
                self.assertEqual(doc, json.loads(expected.read_text("utf-8")))


if __name__ == "__main__":
    unittest.main()
