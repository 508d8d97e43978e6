"""The program in a PID namespace of its own, reading its own /proc, as in a
container: the GPU driver still reports the host's PIDs, which must never be
taken for the local processes that happen to have the same numbers."""

import json
import os
import shutil
import subprocess
import unittest

from harness import CliTest, PROBES, WINDOWS
from nvml_test import FAKE_NVML, GIB, TWO_GPUS

UNSHARE = shutil.which("unshare")


@unittest.skipIf(WINDOWS, "PID namespaces are a Linux feature")
@unittest.skipUnless(UNSHARE and os.geteuid() == 0, "needs unshare and root")
class ChildPidNamespace(CliTest):
    def command(self, args):
        """The program as PID 1 of a new namespace, beside a `sleep` that is PID 2."""
        return [UNSHARE, "--pid", "--fork", "--mount-proc", "sh", "-c",
                'sleep 30 & exec "$0" "$@"'] + super().command(args)

    @unittest.skipIf(PROBES, "NVML is not a tool")
    def test_host_pids_from_nvml_are_neither_named_nor_suggested(self):
        # Host PIDs 1 and 2 hold the memory of the busy GPU; here 1 is this
        # program and 2 an unrelated sleep.
        (self.dir / "nvml.txt").write_text(
            TWO_GPUS + f"process 1 2 {6 * GIB}\nprocess 1 1 {GIB}\n")
        env = {"KESSNAR_FAKE_NVML": str(self.dir / "nvml.txt"),
               "LD_LIBRARY_PATH": str(FAKE_NVML), "PATH": "/usr/bin:/bin"}
        run = self.run_cli("--query", "--json", env=env)
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual(doc["status"], "CRITICAL")
        self.assertEqual([s for s in doc.get("suggestions", []) if s["kind"] == "vram"], [])
        self.assertEqual(
            [(h["pid"], h["process"], h.get("visible")) for h in doc["vram_holders"]],
            [(2, "", False), (1, "", False)])
        self.assertNotIn("container", doc["vram_holders"][0])

    @unittest.skipIf(PROBES, "NVML is not a tool")
    def test_local_holders_of_the_device_file_are_named(self):
        # A /dev of the namespace's own with a plain file for the GPU's device:
        # the sleep keeps it open, as a process using the GPU would.
        setup = ("mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && "
                 ": > /dev/nvidia0 && ")
        self.command = lambda args: [
            UNSHARE, "--pid", "--fork", "--mount-proc", "sh", "-c",
            setup + '{ sleep 30 3</dev/nvidia0 & } && exec "$0" "$@"'] + CliTest.command(self, args)
        (self.dir / "nvml.txt").write_text(TWO_GPUS + f"process 1 7 {6 * GIB}\n")
        env = {"KESSNAR_FAKE_NVML": str(self.dir / "nvml.txt"),
               "LD_LIBRARY_PATH": str(FAKE_NVML), "PATH": "/usr/bin:/bin"}
        run = self.run_cli("--query", "--json", env=env)
        self.assertEqual((run.code, run.err), (0, ""))
        holders = json.loads(run.out)["vram_holders"]
        self.assertEqual(
            [(h["process"], h["gpu_index"], h["source"], h.get("visible")) for h in holders],
            [("", 1, "NVML", False), ("sleep", 0, "device file", None)])
        self.assertNotIn(holders[1]["pid"], (1, 7))

    def test_host_pids_from_the_tool_are_not_suggested(self):
        self.reply("gpu", "0, 9000, 10000\n")
        self.reply("compute", "2, /usr/bin/trainer, 6144\n")
        run = self.run_cli("--query", "--json", env={"LD_LIBRARY_PATH": ""})
        self.assertEqual((run.code, run.err), (0, ""))
        doc = json.loads(run.out)
        self.assertEqual(doc["status"], "CRITICAL")
        self.assertEqual([s for s in doc.get("suggestions", []) if s["kind"] == "vram"], [])

    def test_apply_never_reaches_the_namespace_init(self):
        run = self.run_cli("--apply", "1")
        self.assertEqual(run.code, 1)
        self.assertIn("Refus", run.err)


# Inside a container with the host's /proc at $1: `sleep` started here, its host
# PID found through the namespace links and NSpid, then the program asked to end
# that host PID through --procfs.
FIND_HOST_PID = r"""
sleep 30 & here=$!
me=$(readlink /proc/self/ns/pid)
for d in "$HOSTPROC"/[0-9]*; do
  [ "$(readlink "$d/ns/pid" 2>/dev/null)" = "$me" ] || continue
  [ "$(awk '/^NSpid:/ && NF == 3 { print $3 }' "$d/status" 2>/dev/null)" = "$here" ] &&
    host=${d##*/}
done
echo "$host" > "$HOSTPID_FILE"
"""


@unittest.skipIf(WINDOWS, "PID namespaces are a Linux feature")
@unittest.skipUnless(UNSHARE and os.geteuid() == 0, "needs unshare and root")
class HostProcFromAContainer(CliTest):
    """The program in a PID namespace of its own with the host's /proc bind-mounted
    beside its own, as `--procfs /host/proc` is used from a container."""

    def apply_in_container(self, before, pid_expr):
        hostproc = self.dir / "hostproc"
        hostproc.mkdir()
        inner = before + f'exec "$0" "$@" --apply {pid_expr} --procfs "$HOSTPROC"'
        outer = (f'mount --bind /proc "$HOSTPROC" && exec {UNSHARE} --pid --fork --mount-proc '
                 'sh -c "$INNER" "$0" "$@"')
        self.command = lambda args: [UNSHARE, "--mount", "sh", "-c", outer] + CliTest.command(
            self, args)
        env = {"HOSTPROC": str(hostproc), "HOSTPID_FILE": str(self.dir / "hostpid"),
               "INNER": inner}
        return self.run_cli(env=env)

    def test_a_host_pid_is_ended_under_its_number_here(self):
        run = self.apply_in_container(FIND_HOST_PID, '"$(cat "$HOSTPID_FILE")"')
        host = (self.dir / "hostpid").read_text().strip()
        self.assertTrue(host.isdigit(), run.err)
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, f"Application : terminaison du PID {host}...\nPID {host} terminé.\n")

    def test_a_host_pid_without_a_pid_here_is_refused(self):
        victim = subprocess.Popen(["sleep", "30"])
        self.addCleanup(victim.wait)
        self.addCleanup(victim.kill)
        run = self.apply_in_container("", str(victim.pid))
        self.assertEqual((run.code, run.out), (1, ""))
        self.assertIn(f"son PID {victim.pid} n'a pas d'équivalent ici : aucun signal envoyé", run.err)
        self.assertIsNone(victim.poll())


if __name__ == "__main__":
    unittest.main()
