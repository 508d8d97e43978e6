"""--apply: ends the named process tree, and says so."""

import os
import subprocess
import time
import unittest

from harness import CLI, CliTest, WINDOWS


@unittest.skipUnless(WINDOWS, "taskkill is the Windows terminator")
class ApplyWithTaskkill(CliTest):
    def test_success_prints_exactly_two_lines(self):
        self.reply("taskkill", out="Opération réussie : signal envoyé au processus de PID 4242.\r\n")
        run = self.run_cli("--apply", "4242")
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, "Application : terminaison du PID 4242...\nPID 4242 terminé.\n")
        self.assertEqual(self.calls(), [["taskkill", "/PID", "4242", "/T"]])

    def test_failure_keeps_the_tools_text_and_line_ends(self):
        text = 'ERREUR : le processus "4242" est introuvable.\r\n'
        self.reply("taskkill", err=text, code=128)
        run = self.run_cli("--apply", "4242")
        self.assertEqual(run.code, 1)
        self.assertEqual(run.out, "Application : terminaison du PID 4242...\n")
        self.assertEqual(run.err, f"Échec: échec de taskkill: exit status 128 ({text})\n")


@unittest.skipIf(WINDOWS, "signals are the Linux terminator")
class ApplyWithSignals(CliTest):
    def test_the_whole_tree_ends(self):
        tree = subprocess.Popen(["sh", "-c", "sleep 60 & sleep 60 & wait"], start_new_session=True)
        self.addCleanup(lambda: subprocess.run(["pkill", "-KILL", "-s", str(tree.pid)]))
        children = []
        deadline = time.monotonic() + 10
        while len(children) < 2 and time.monotonic() < deadline:
            found = subprocess.run(["pgrep", "-P", str(tree.pid)], capture_output=True, text=True)
            children = found.stdout.split()
            time.sleep(0.05)
        self.assertEqual(len(children), 2)

        run = self.run_cli("--apply", str(tree.pid), fake_tools=False)
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, f"Application : terminaison du PID {tree.pid}...\n"
                                  f"PID {tree.pid} terminé.\n")
        tree.wait(timeout=10)
        for child in children:
            deadline = time.monotonic() + 10
            while os.path.exists(f"/proc/{child}") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists(f"/proc/{child}"), f"child {child} still there")

    def test_init_the_program_and_its_ancestors_are_refused(self):
        itself = subprocess.run(["sh", "-c", 'exec "$0" --apply $$', CLI],
                                env=self.env(fake_tools=False), capture_output=True, timeout=60)
        self.assertEqual((itself.returncode, itself.stdout), (1, b""))
        self.assertRegex(itself.stderr.decode("utf-8"),
                         r"^Refus: le PID \d+ est kessnar-cli lui-même ou l'un de ses parents\n$")
        # This test process started the program: one of its ancestors.
        me = os.getpid()
        for pid, refusal in [(1, "le PID 1 (init) ne peut pas être terminé"),
                             (me, f"le PID {me} est kessnar-cli lui-même ou l'un de ses parents")]:
            run = self.run_cli("--apply", str(pid), fake_tools=False)
            self.assertEqual((run.code, run.out, run.err), (1, "", f"Refus: {refusal}\n"))

    def test_a_pid_without_process_fails(self):
        run = self.run_cli("--apply", "2147483646", fake_tools=False)
        self.assertEqual(run.code, 1)
        self.assertEqual(run.out, "Application : terminaison du PID 2147483646...\n")
        self.assertTrue(run.err.startswith("Échec: "), run.err)


if __name__ == "__main__":
    unittest.main()
