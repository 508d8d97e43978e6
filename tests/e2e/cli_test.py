"""Options, help, version, donation text and dispatch of the built program."""

import re
import unittest

from harness import CliTest, WINDOWS

HELP = """KESSNAR Pro - Moniteur RAM/VRAM/CPU

Usage:
  kessnar-cli [options]

Modes :
  (défaut)          Monitoring en continu (Ctrl+C pour arrêter)
  --query           Mesure unique puis sortie
  --top             Vue plein écran en direct : machine, détenteurs, actions
  --json            Sortie JSON (avec --query)
  --prometheus      Sortie au format Prometheus (avec --query)
  --check           Contrôle Nagios/Icinga : une ligne, code 0 OK à 3 UNKNOWN
  --daemon          Tourner en arrière-plan (pid + log daté)
  --stop            Arrêter le daemon
  --install-service Installer le service Windows avec ces options (administrateur)
  --uninstall-service
                    Arrêter et supprimer le service Windows
  --apply <pid>     Terminer un processus (application explicite d'une suggestion)
  --unload <nom>    Décharger un modèle du serveur d'inférence qui le tient
  --report <path>   Page HTML d'un historique (ou résumé JSON avec --json)
  --version         Afficher la version puis quitter
  --donate          Afficher les informations de don puis quitter

Options :
  --interval <sec>  Intervalle entre deux mesures (défaut 2)
  --swap            Activer la mesure du swap (supplémentaire)
  --no-suggest      Désactiver les suggestions correctives
  --pidfile <path>  Chemin du fichier pid (mode daemon)
  --logfile <path>  Chemin du fichier de log (mode daemon)
  --probes <mode>   Sources des mesures : auto (défaut), native (aucun outil
                    externe lancé) ou tools (nvidia-smi, PowerShell seuls)
  --explain         Expliquer les mesures manquantes et le statut (Diagnostic)
  --procfs <dir>    Racine de /proc à lire (Linux ; ex. /host/proc)
  --sysfs <dir>     Racine de /sys à lire (Linux ; ex. /host/sys)
  --inference <l>   Serveurs d'inférence : hôte:port,… (défaut KESSNAR_INFERENCE,
                    sinon OLLAMA_HOST et 127.0.0.1 ports 1234, 8080, 8000)
  --textfile <path> Métriques Prometheus réécrites à chaque mesure (daemon, monitoring)
  --timeout <sec>   Délai maximal de --check et --query (défaut 10)
  --confirm <n>     Annoncer un nouveau statut après n mesures de suite (défaut 1)
  --hysteresis <p>  Quitter un état p points sous le seuil qui l'a déclenché (défaut 0)
  --on-alert <cmd>  Commande lancée (sans shell) à chaque changement annoncé
  --webhook <url>   POST JSON vers une adresse http:// à chaque changement annoncé
  --notify          Notification sur le bureau à chaque changement annoncé
  --history <path>  Enregistrer chaque mesure en JSON, une ligne par mesure
                    (monitoring ; daemon : kessnar.history.jsonl près du log)
  --history-max <n> Taille en Mo avant rotation de l'historique (défaut 64)
  --history-files <n> Fichiers d'historique tournés gardés (défaut 4)
  --output <path>   Page de --report (défaut : l'historique suivi de .html)
  --since <date>    Début de la période de --report (RFC 3339)
  --until <date>    Fin de la période de --report (RFC 3339)
  -h, --help        Afficher cette aide

Exemples :
  kessnar-cli                            # monitoring continu
  kessnar-cli --query --json             # une mesure en JSON
  kessnar-cli --query --json --swap      # JSON + swap
  kessnar-cli --interval 5               # monitoring toutes les 5 s
  kessnar-cli --daemon                   # arrière-plan
  kessnar-cli --daemon --textfile /var/lib/prometheus/node-exporter/kessnar.prom
  kessnar-cli --stop                     # arrêt du daemon
  kessnar-cli --apply 1234               # terminer le PID 1234
  kessnar-cli --query --explain          # pourquoi une mesure manque
  kessnar-cli --history h.jsonl          # monitoring enregistré
  kessnar-cli --report h.jsonl           # page h.jsonl.html de l'historique
"""


class OptionFaults(CliTest):
    def test_each_fault_prints_its_line_then_help_and_exits_2(self):
        cases = [
            (["--bogus"], "flag provided but not defined: -bogus"),
            (["-bogus=3", "--query"], "flag provided but not defined: -bogus"),
            (["---query"], "bad flag syntax: ---query"),
            (["--=x"], "bad flag syntax: --=x"),
            (["--interval"], "flag needs an argument: -interval"),
            (["--query", "--pidfile"], "flag needs an argument: -pidfile"),
            (["--interval", "abc"], 'invalid value "abc" for flag -interval: parse error'),
            (["--interval=1__0"], 'invalid value "1__0" for flag -interval: parse error'),
            (["--apply", "9223372036854775808"],
             'invalid value "9223372036854775808" for flag -apply: value out of range'),
            (["--query=yes"], 'invalid boolean value "yes" for -query: parse error'),
            (["--json="], 'invalid boolean value "" for -json: parse error'),
            (["--interval", "é\t"], 'invalid value "é\\t" for flag -interval: parse error'),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = self.run_cli(*args)
                self.assertEqual(run.code, 2)
                self.assertEqual(run.out, "")
                self.assertEqual(run.err, line + "\n" + HELP)

    def test_help_request_prints_help_and_exits_0(self):
        for args in (["-h"], ["--help"], ["--h"], ["-help=false"], ["--query", "-h"],
                     ["--version=false", "--help"]):
            with self.subTest(args=args):
                run = self.run_cli(*args)
                self.assertEqual((run.code, run.out, run.err), (0, "", HELP))


class SimpleModes(CliTest):
    def test_version_wins_over_everything(self):
        for args in (["--version"], ["--version", "--donate"], ["-version", "--stop", "--query"],
                     ["--donate", "--version=true"]):
            with self.subTest(args=args):
                run = self.run_cli(*args)
                self.assertEqual((run.code, run.out, run.err), (0, "1.3.0\n", ""))

    def test_donation_text(self):
        run = self.run_cli("--donate", "--query")
        self.assertEqual(run.code, 0)
        lines = run.out.split("\n")
        self.assertEqual(lines[:4], ["KESSNAR Pro est libre et le restera.", "",
                                     "S'il vous rend service, vous pouvez offrir un cafe a son batisseur :",
                                     "  USDC sur le reseau Base"])
        self.assertRegex(lines[4], r"^  0x[0-9a-fA-F]{40}$")
        self.assertEqual(lines[5:7], ["", "Aucune obligation, et rien ne change si vous ne le faites pas."])
        self.assertRegex(lines[7], r"^Un merci par mail fait tout autant plaisir : \S+@\S+$")
        self.assertEqual(lines[8:], [""])


class Dispatch(CliTest):
    def test_query_wins_over_daemon_and_reading_stops_at_a_non_option(self):
        for args in (["--query", "--daemon"], ["--query", "false"], ["--query", "--", "--bogus"],
                     ["--query", "--interval", "0"]):
            with self.subTest(args=args):
                run = self.run_cli(*args)
                self.assertEqual(run.code, 0, run.err)
                self.assertTrue(run.out.startswith("Statut: "), run.out)
                self.assertNotIn("Daemon", run.out)

    def test_stop_wins_over_query(self):
        pidfile = self.dir / "absent.pid"
        run = self.run_cli("--stop", "--query", "--pidfile", str(pidfile))
        self.assertEqual(run.code, 1)
        self.assertEqual(run.out, "")
        self.assertEqual(run.err, f"Erreur: daemon non trouvé (pid file absent: {pidfile})\n")

    def test_apply_wins_over_query(self):
        # Natively the PID is above any pid_max, so nothing real can be hit.
        pid = "1234" if WINDOWS else "2147483646"
        self.reply("taskkill", out="ERREUR : le processus \"1234\" est introuvable.\r\n", code=128)
        run = self.run_cli("--apply", pid, "--query")
        self.assertEqual(run.code, 1)
        self.assertEqual(run.out, f"Application : terminaison du PID {pid}...\n")
        self.assertTrue(run.err.startswith("Échec: "), run.err)
        self.assertNotIn("Statut", run.out)

    def test_unusable_interval_is_refused_before_anything_is_printed(self):
        for args in (["--interval", "0"], ["--interval=-3"], ["--json", "--interval", "9223372037"],
                     ["--daemon", "--interval", "0"]):
            with self.subTest(args=args):
                run = self.run_cli(*args, env={"XDG_RUNTIME_DIR": str(self.dir),
                                               "XDG_STATE_HOME": str(self.dir)})
                self.assertEqual(run.code, 2)
                self.assertEqual(run.out, "")
                self.assertRegex(run.err, r"^Erreur: intervalle invalide \(-?\d+\) : attendu un "
                                          r"nombre de secondes entre 1 et 9223372036\n$")


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(WINDOWS, "the service commands work on Windows")
class WindowsServiceElsewhere(CliTest):
    def test_service_commands_point_to_the_systemd_unit(self):
        for command in ("--install-service", "--uninstall-service", "--service"):
            with self.subTest(command=command):
                run = self.run_cli(command)
                self.assertEqual((run.code, run.out), (2, ""))
                self.assertEqual(run.err, f"Erreur: {command} n'existe que sous Windows ; sous "
                                 "Linux, l'unité systemd du paquet (kessnar-cli.service) tient "
                                 "ce rôle\n")
