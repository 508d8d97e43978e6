/*
 * Holds the program's fixed French texts and works out the default places of the pid and log
 * files. The help goes to standard error and the donation text to standard output, each line in a
 * write of its own whose failure is ignored. The two path functions share defaultPath and differ
 * only in the environment variable and the file name they pass; neither tests whether the
 * resulting path exists or can be written.
 */
#include <string>

#include "cli/cli.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace kessnar::cli {

namespace {

// Each entry is one line without its line end, which usage() adds. The defaults quoted here are
// plain text, not built from the constants: changing defaultTimeoutSeconds would leave the "défaut
// 10" of --timeout as it is. The same holds for the ".html" suffix, which writePage appends on its
// own when no output is given.
constexpr const char* helpLines[] = {
    "KESSNAR Pro - Moniteur RAM/VRAM/CPU",
    "",
    "Usage:",
    "  kessnar-cli [options]",
    "",
    "Modes :",
    "  (défaut)          Monitoring en continu (Ctrl+C pour arrêter)",
    "  --query           Mesure unique puis sortie",
    "  --top             Vue plein écran en direct : machine, détenteurs, actions",
    "  --json            Sortie JSON (avec --query)",
    "  --prometheus      Sortie au format Prometheus (avec --query)",
    "  --check           Contrôle Nagios/Icinga : une ligne, code 0 OK à 3 UNKNOWN",
    "  --daemon          Tourner en arrière-plan (pid + log daté)",
    "  --stop            Arrêter le daemon",
    "  --install-service Installer le service Windows avec ces options (administrateur)",
    "  --uninstall-service",
    "                    Arrêter et supprimer le service Windows",
    "  --apply <pid>     Terminer un processus (application explicite d'une suggestion)",
    "  --unload <nom>    Décharger un modèle du serveur d'inférence qui le tient",
    "  --report <path>   Page HTML d'un historique (ou résumé JSON avec --json)",
    "  --version         Afficher la version puis quitter",
    "  --donate          Afficher les informations de don puis quitter",
    "",
    "Options :",
    "  --interval <sec>  Intervalle entre deux mesures (défaut 2)",
    "  --swap            Activer la mesure du swap (supplémentaire)",
    "  --no-suggest      Désactiver les suggestions correctives",
    "  --pidfile <path>  Chemin du fichier pid (mode daemon)",
    "  --logfile <path>  Chemin du fichier de log (mode daemon)",
    "  --probes <mode>   Sources des mesures : auto (défaut), native (aucun outil",
    "                    externe lancé) ou tools (nvidia-smi, PowerShell seuls)",
    "  --explain         Expliquer les mesures manquantes et le statut (Diagnostic)",
    "  --procfs <dir>    Racine de /proc à lire (Linux ; ex. /host/proc)",
    "  --sysfs <dir>     Racine de /sys à lire (Linux ; ex. /host/sys)",
    "  --inference <l>   Serveurs d'inférence : hôte:port,… (défaut KESSNAR_INFERENCE,",
    "                    sinon OLLAMA_HOST et 127.0.0.1 ports 1234, 8080, 8000)",
    "  --textfile <path> Métriques Prometheus réécrites à chaque mesure (daemon, monitoring)",
    "  --timeout <sec>   Délai maximal de --check et --query (défaut 10)",
    "  --confirm <n>     Annoncer un nouveau statut après n mesures de suite (défaut 1)",
    "  --hysteresis <p>  Quitter un état p points sous le seuil qui l'a déclenché (défaut 0)",
    "  --on-alert <cmd>  Commande lancée (sans shell) à chaque changement annoncé",
    "  --webhook <url>   POST JSON vers une adresse http:// à chaque changement annoncé",
    "  --notify          Notification sur le bureau à chaque changement annoncé",
    "  --history <path>  Enregistrer chaque mesure en JSON, une ligne par mesure",
    "                    (monitoring ; daemon : kessnar.history.jsonl près du log)",
    "  --history-max <n> Taille en Mo avant rotation de l'historique (défaut 64)",
    "  --history-files <n> Fichiers d'historique tournés gardés (défaut 4)",
    "  --output <path>   Page de --report (défaut : l'historique suivi de .html)",
    "  --since <date>    Début de la période de --report (RFC 3339)",
    "  --until <date>    Fin de la période de --report (RFC 3339)",
    "  -h, --help        Afficher cette aide",
    "",
    "Exemples :",
    "  kessnar-cli                            # monitoring continu",
    "  kessnar-cli --query --json             # une mesure en JSON",
    "  kessnar-cli --query --json --swap      # JSON + swap",
    "  kessnar-cli --interval 5               # monitoring toutes les 5 s",
    "  kessnar-cli --daemon                   # arrière-plan",
    "  kessnar-cli --daemon --textfile /var/lib/prometheus/node-exporter/kessnar.prom",
    "  kessnar-cli --stop                     # arrêt du daemon",
    "  kessnar-cli --apply 1234               # terminer le PID 1234",
    "  kessnar-cli --query --explain          # pourquoi une mesure manque",
    "  kessnar-cli --history h.jsonl          # monitoring enregistré",
    "  kessnar-cli --report h.jsonl           # page h.jsonl.html de l'historique",
};

// A set and non-empty variable, joined with "/name"; else the temporary directory.
std::string defaultPath(const char* variable, const char* fileName) {
  // The variable is read again on each call, so the result follows the environment of the process
  // that asks.
  auto dir = platform::GetEnv(variable);
  // An empty variable counts as unset: joined as it is, it would put the file at the root, as
  // "/kessnar-cli.pid". The test of `!dir` has to come first, since `dir->empty()` needs a value
  // to look at.
  if (!dir || dir->empty()) dir = platform::TempDir();
  // With XDG_RUNTIME_DIR set to /run/user/1000, the pid file becomes
  // /run/user/1000/kessnar-cli.pid.
  return *dir + "/" + fileName;
}

}  // namespace

// Standard error keeps the help out of a redirected or piped standard output. The function chooses
// no exit status; that stays with the caller.
void usage() {
  for (const char* line : helpLines) {
    (void)platform::WriteStderr(std::string(line) + "\n");
  }
}

void printDonate() {
  // The explicit std::string on the joined lines makes `+` a text concatenation, which two plain
  // character strings do not offer.
  const std::string lines[] = {
      "KESSNAR Pro est libre et le restera.",
      "",
      "S'il vous rend service, vous pouvez offrir un cafe a son batisseur :",
      "  USDC sur le reseau Base",
      std::string("  ") + KESSNAR_DONATE_ADDRESS,
      "",
      "Aucune obligation, et rien ne change si vous ne le faites pas.",
      std::string("Un merci par mail fait tout autant plaisir : ") + KESSNAR_DONATE_EMAIL,
  };
  for (const auto& line : lines) (void)platform::WriteStdout(line + "\n");
}

// Two processes get the same default only if their XDG_RUNTIME_DIR, or failing that their
// temporary directory, agrees.
std::string defaultPidFile() { return defaultPath("XDG_RUNTIME_DIR", "kessnar-cli.pid"); }

// Depends on another variable than the pid file, so the two defaults can lie in different
// directories.
std::string defaultLogFile() { return defaultPath("XDG_STATE_HOME", "kessnar-cli.log"); }

}  // namespace kessnar::cli
