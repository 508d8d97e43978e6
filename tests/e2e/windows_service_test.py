"""The Windows service under Wine's service manager, in a prefix of its own."""

import json
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from harness import CLI, EMULATOR, PROBES, WINDOWS, CliTest, windows_path

FAKE_NVML = pathlib.Path(os.environ.get("KESSNAR_FAKE_NVML_DIR", "")) / "full"
GIB = 1024 ** 3
CARD = f"gpu {8 * GIB} 0 {2 * GIB} 54 NVIDIA GeForce RTX 3060\n"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\kessnar-cli"
ENVIRONMENT_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kessnar-cli"


@unittest.skipUnless(WINDOWS, "the Windows service manager")
@unittest.skipIf(PROBES, "the service runs the same engine whatever the sources")
class WindowsService(CliTest):
    @classmethod
    def setUpClass(cls):
        # A new prefix's first boot goes on in the background for a while and
        # starts the automatic services again as it ends: done here, to its end.
        prefix = pathlib.Path(CLI).parent / "wine-service"
        if CLI and not (prefix / "system.reg").exists():
            env = {**os.environ, "WINEPREFIX": str(prefix), "WINEARCH": "win64",
                   "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
            subprocess.run([WINE, "wineboot", "--init"], env=env, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run([WINESERVER, "-w"], env=env, check=False, timeout=300)

    def setUp(self):
        super().setUp()
        build = pathlib.Path(CLI).parent
        self.prefix = build / "wine-service"
        self.fixture = build / "wine-service-nvml.txt"
        self.fixture.write_text(CARD)
        self.log = self.prefix / "drive_c" / "ProgramData" / "kessnar-cli" / "kessnar.log"
        self.wine_env = {"KESSNAR_WINEPREFIX": str(self.prefix),
                         "KESSNAR_FAKE_NVML": windows_path(self.fixture)}
        # The last test's services end with their server, which is waited for.
        server_env = {**os.environ, "WINEPREFIX": str(self.prefix)}
        for flag in ("-k", "-w"):
            subprocess.run([WINESERVER, flag], env=server_env, check=False, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Services get the system's environment, not the caller's. The library
        # is copied in once, before any service maps it: copied again, it would
        # be rewritten under a running service.
        self.wine("reg", "add", ENVIRONMENT_KEY, "/v", "KESSNAR_FAKE_NVML", "/d",
                  windows_path(self.fixture), "/f",
                  extra={"KESSNAR_WINE_SYSTEM_DLLS": str(FAKE_NVML / "nvml.dll")})
        self.cli("--uninstall-service")
        self.log.unlink(missing_ok=True)
        (self.log.parent / "kessnar.history.jsonl").unlink(missing_ok=True)
        self.addCleanup(self.cli, "--uninstall-service")

    def cli(self, *args):
        return self.run_cli(*args, env=self.wine_env, fake_tools=False, timeout=120)

    def wine(self, *args, extra=None):
        # A file, not a pipe: the services this may start would hold a pipe open.
        with tempfile.TemporaryFile() as out:
            env = self.env({**self.wine_env, **(extra or {})}, fake_tools=False)
            proc = subprocess.run([EMULATOR, *args], env=env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            return proc.returncode, out.read().decode("utf-8", "replace")

    def state(self):
        _, out = self.wine("sc", "query", "kessnar-cli")
        for line in out.splitlines():
            if "STATE" in line:
                return line.split()[-1]
        return out.strip()

    def registry_has(self, key, value, text):
        return text in self.wine("reg", "query", key, "/v", value)[1]

    def wait_for(self, what, probe, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if probe():
                return
            time.sleep(0.3)
        self.fail(f"still waiting for {what}; log:\n{self.log_text()}")

    def log_text(self):
        return self.log.read_text("utf-8") if self.log.exists() else ""

    def stop_seconds(self):
        began = time.monotonic()
        self.wine("sc", "stop", "kessnar-cli")
        self.wait_for("STOPPED", lambda: self.state() == "STOPPED", limit=30)
        return time.monotonic() - began

    def test_started_by_hand_the_service_entry_says_so(self):
        run = self.cli("--service")
        self.assertEqual(run.code, 2)
        self.assertIn("gestionnaire de services", run.err)

    def test_install_run_stop_and_remove(self):
        run = self.cli("--install-service", "--interval", "1", "--swap")
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(run.out, "Service kessnar-cli installé (démarrage automatique différé, "
                         "redémarré 10 s après un échec, deux fois) ; le démarrer : "
                         "sc start kessnar-cli\n")
        again = self.cli("--install-service", "--interval", "1", "--swap")
        self.assertEqual(again.code, 0, again.err)
        self.assertIn("mis à jour", again.out)
        # Wine's reg.exe once printed nothing on a loaded machine: asked again.
        self.wait_for("the stored arguments", lambda: self.registry_has(
            SERVICE_KEY, "ImagePath", "kessnar-cli.exe --service --interval 1 --swap"), limit=30)
        self.wait_for("the event source", lambda: self.registry_has(
            SOURCE_KEY, "EventMessageFile", "kessnar-cli.exe"), limit=30)

        self.wine("sc", "start", "kessnar-cli")
        self.assertEqual(self.state(), "RUNNING")
        self.wait_for("the loop's lines", lambda: "VRAM: 2048/8192 MB" in self.log_text())
        self.assertLess(self.stop_seconds(), 5)
        log = self.log_text()
        self.assertRegex(log, r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Service démarré \(PID \d+\), "
                              r"intervalle 1s\n")
        self.assertIn("[ALERTE]", log)
        self.assertTrue(log.endswith("Service arrêté\n"), log)
        self.assertNotIn("Journal des événements", log)
        history = (self.log.parent / "kessnar.history.jsonl").read_text("utf-8").splitlines()
        self.assertGreater(len(history), 0)
        self.assertEqual(json.loads(history[0])["gpus"][0]["total_mb"], 8192)

        gone = self.cli("--uninstall-service")
        self.assertEqual((gone.code, gone.out), (0, "Service kessnar-cli arrêté et supprimé\n"))
        self.assertNotEqual(self.wine("reg", "query", SOURCE_KEY)[0], 0)
        absent = self.cli("--uninstall-service")
        self.assertEqual((absent.code, absent.out),
                         (0, "Service kessnar-cli absent : rien à supprimer\n"))

    def test_a_driver_slow_to_answer_neither_delays_running_nor_stopping(self):
        self.fixture.write_text("init_sleeps 30\n" + CARD)
        self.assertEqual(self.cli("--install-service").code, 0)
        self.wine("sc", "start", "kessnar-cli")
        # Before the driver answers: the first check is still waiting for it.
        self.assertEqual(self.state(), "RUNNING")
        self.assertNotIn("[MONITOR]", self.log_text())
        self.assertLess(self.stop_seconds(), 6)
        self.assertNotIn("[MONITOR]", self.log_text())


if __name__ == "__main__":
    unittest.main()
