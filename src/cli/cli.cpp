/*
 * Turns the command line into one mode of the program and its exit code. Main presets the
 * defaults, lets the flag set write into an Options, notes which options were given and hands the
 * result to dispatch. There the values are checked first, then the modes are tested in a fixed
 * order, so the first one that matches wins when several are given. The check and query modes get
 * a deadline from --timeout, while the continuous ones need a valid interval. A refused option
 * value ends with exitUsage; a daemon that cannot start or stop, or a history that cannot be
 * written, ends with exitError.
 */
#include "cli/cli.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "base/flags.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "history/recorder.hpp"
#include "inference/servers.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "service/service.hpp"

namespace kessnar::cli {

namespace {

constexpr const char* version = KESSNAR_VERSION;

// Past this a history of megabytes or files is a typo.
constexpr std::int64_t maxHistoryCount = 1'000'000;

// The command line as read; the engine's part goes to monitor::Settings.
struct Options {
  bool query = false;
  bool top = false;
  bool json = false;
  // Any value is accepted while reading. dispatch refuses a bad one for the modes that need it,
  // and engineSettings then leaves the engine's own default in place.
  std::int64_t interval = 2;
  bool daemon = false;
  bool stop = false;
  std::int64_t apply = 0;
  // Main puts the default path here and in logfile before the flags are read, so a given value
  // replaces it.
  std::string pidfile;
  std::string logfile;
  bool prometheus = false;
  bool check = false;
  bool version = false;
  bool donate = false;
  std::string probes = "auto";
  std::string unload;
  std::string procfs;
  std::string sysfs;
  std::int64_t timeout = defaultTimeoutSeconds;
  ReportRequest report;
  monitor::Settings settings;  // the switches and the textfile are read into it directly
  // Given on the command line, whatever the value: an explicit 0 is a fault.
  bool applyGiven = false;
  bool unloadGiven = false;
  bool onAlertGiven = false;
  bool webhookGiven = false;
  // The path has a default before reading, so its value alone cannot tell whether the option was
  // given; runServiceMode needs to know.
  bool logfileGiven = false;
  // The Windows service.
  bool installService = false;
  bool uninstallService = false;
  bool serviceEntry = false;
  bool reportGiven = false;
  bool historyGiven = false;
};

// Ties each option to the address of its field, which Parse fills later, so `o` must stay in place
// and outlive the parsing. Main looks some of these names up again through WasSet; a renamed
// option has to change there too.
void registerOptions(base::flags::FlagSet& flags, Options& o) {
  flags.Bool("query", &o.query, "Mode one-shot : une seule mesure puis sortie");
  flags.Bool("top", &o.top, "Vue plein écran en direct, avec les détenteurs de mémoire");
  flags.Bool("json", &o.json, "Sortie JSON (avec --query)");
  flags.Int("interval", &o.interval, "Intervalle entre deux mesures (secondes)");
  flags.Bool("swap", &o.settings.swap, "Activer la mesure du swap (supplémentaire)");
  flags.Bool("daemon", &o.daemon, "Mode daemon : détachement, pid, log daté");
  flags.Bool("stop", &o.stop, "Arrêter le daemon (via fichier pid)");
  flags.Int("apply", &o.apply, "Appliquer la suggestion : terminer le PID (risqué, explicite)");
  flags.String("pidfile", &o.pidfile, "Chemin du fichier pid (mode daemon)");
  flags.String("logfile", &o.logfile, "Chemin du fichier de log (mode daemon)");
  flags.Bool("no-suggest", &o.settings.noSuggest, "Désactiver les suggestions correctives");
  flags.Bool("prometheus", &o.prometheus, "Sortie au format Prometheus (avec --query)");
  flags.Bool("check", &o.check, "Contrôle pour Nagios/Icinga : une ligne, code de sortie 0 à 3");
  flags.String("textfile", &o.settings.textfile,
               "Écrire les métriques Prometheus dans ce fichier à chaque mesure");
  flags.Bool("version", &o.version, "Afficher la version puis quitter");
  flags.Bool("donate", &o.donate, "Afficher les informations de don et quitter");
  flags.String("probes", &o.probes, "Sources des mesures : auto, native ou tools");
  flags.Bool("explain", &o.settings.explain, "Expliquer les mesures manquantes et le statut");
  flags.String("unload", &o.unload, "Décharger ce modèle du serveur d'inférence (explicite)");
  flags.String("procfs", &o.procfs, "Racine de /proc (Linux)");
  flags.String("sysfs", &o.sysfs, "Racine de /sys (Linux)");
  flags.String("inference", &o.settings.inference,
               "Serveurs d'inférence à interroger : hôte:port,… (défaut KESSNAR_INFERENCE)");
  flags.Int("timeout", &o.timeout, "Délai maximal de --check et --query (secondes)");
  // Has to be a reference: with a copy, the options below would write into a local that is gone
  // before Parse runs.
  alerts::Settings& alerts = o.settings.alerts;
  flags.Int("confirm", &alerts.confirm,
            "Annoncer un nouveau statut après N mesures consécutives (défaut 1)");
  flags.Int("hysteresis", &alerts.hysteresis,
            "Quitter un état seulement P points sous le seuil qui l'a déclenché (défaut 0)");
  flags.String("on-alert", &alerts.onAlert,
               "Lancer cette commande (sans shell) à chaque changement annoncé");
  flags.String("webhook", &alerts.webhook,
               "POST JSON vers cette adresse http:// à chaque changement annoncé");
  flags.Bool("notify", &alerts.notify, "Notification sur le bureau à chaque changement annoncé");
  flags.Bool("install-service", &o.installService,
             "Installer le service Windows avec les options données (administrateur)");
  flags.Bool("uninstall-service", &o.uninstallService, "Arrêter et supprimer le service Windows");
  flags.Bool("service", &o.serviceEntry, "Point d'entrée du service Windows (gestionnaire seul)");
  history::Settings& history = o.settings.history;
  flags.String("history", &history.path,
               "Enregistrer chaque mesure (une ligne JSON) dans ce fichier");
  flags.Int("history-max", &history.maxMB,
            "Taille (Mo) au-delà de laquelle l'historique tourne (défaut 64)");
  flags.Int("history-files", &history.files, "Fichiers d'historique tournés gardés (défaut 4)");
  flags.String("report", &o.report.history, "Page HTML (ou JSON avec --json) d'un historique");
  flags.String("output", &o.report.output, "Fichier de la page de --report (défaut FICHIER.html)");
  flags.String("since", &o.report.since, "Début de la période de --report (RFC 3339)");
  flags.String("until", &o.report.until, "Fin de la période de --report (RFC 3339)");
}

// Values that were given but mean nothing: refused rather than taken for
// "not given", which would start endless monitoring.
std::optional<std::string> nonsenseRefusal(const Options& o) {
  // `--apply 0` leaves the field equal to its default, so only applyGiven shows that it was asked
  // for. dispatch tests `apply > 0` and would pass over it.
  if (o.applyGiven && o.apply <= 0) {
    return "Erreur: PID invalide pour --apply (" + std::to_string(o.apply) +
           ") : attendu un nombre supérieur à 0";
  }
  if (o.unloadGiven && o.unload.empty()) return "Erreur: --unload attend un nom de modèle";
  if (o.onAlertGiven && o.settings.alerts.onAlert.empty())
    return "Erreur: --on-alert : commande vide";
  if (o.webhookGiven && o.settings.alerts.webhook.empty()) {
    return "Erreur: --webhook attend une adresse http://";
  }
  if (o.reportGiven && o.report.history.empty()) {
    return "Erreur: --report attend le fichier d'historique";
  }
  if (o.historyGiven && o.settings.history.path.empty()) {
    return "Erreur: --history attend un chemin de fichier";
  }
  // Checked whether or not a history is recorded, so the defaults must lie in the range too: 1 and
  // 1000000 are accepted, 0 and 1000001 refused. The list needs pairs of one type, so both fields
  // must keep the same integer type.
  for (const auto& [name, value] : {std::pair{"--history-max", o.settings.history.maxMB},
                                    std::pair{"--history-files", o.settings.history.files}}) {
    if (value < 1 || value > maxHistoryCount) {
      return std::string("Erreur: valeur invalide pour ") + name + " (" + std::to_string(value) +
             ") : attendu un nombre entre 1 et " + std::to_string(maxHistoryCount);
    }
  }
  // The timeout shares the bounds of the interval. It is checked for every mode that gets this
  // far, not just for --check and --query.
  if (!validInterval(o.timeout)) {
    return "Erreur: délai invalide pour --timeout (" + std::to_string(o.timeout) +
           ") : attendu un nombre de secondes entre 1 et " + std::to_string(maxIntervalSeconds);
  }
  return std::nullopt;
}

// A history that would be refused at every check is refused before the loop starts.
std::optional<std::string> historyRefusal(const monitor::Settings& settings) {
  // An empty path means that no history is recorded, so there is nothing to test.
  if (settings.history.path.empty()) return std::nullopt;
  if (auto usable = history::CheckWritable(settings.history.path); !usable) {
    return usable.error().message();
  }
  return std::nullopt;
}

// Every /proc has both; a tree with neither is a mistyped path.
bool looksLikeProc(const std::string& dir) {
  // With an error code, exists() reports a path it cannot examine as false instead of throwing;
  // the code itself is not needed.
  std::error_code fault;
  const std::filesystem::path root(dir);
  return std::filesystem::exists(root / "meminfo", fault) ||
         std::filesystem::exists(root / "stat", fault);
}

// The engine's settings, or the refusal line of a value that cannot be used.
std::expected<monitor::Settings, std::string> engineSettings(const Options& o) {
  const auto mode = hardware::ParseProbeMode(o.probes);
  if (!mode) {
    return std::unexpected("Erreur: valeur invalide pour --probes (" + base::Quote(o.probes) +
                           ") : attendu auto, native ou tools");
  }
  // A copy to complete: the options stay as the user gave them, and the interval, the probe mode,
  // the roots and the server list are filled in here.
  monitor::Settings settings = o.settings;
  // A one-shot mode never reads the interval, whatever it is.
  if (validInterval(o.interval))
    settings.interval = base::Duration(o.interval * base::nanosPerSecond);
  hardware::ProviderOptions& options = settings.measuring;
  options.mode = *mode;
  // The tuples carry pointers so that one loop can read either option and write its own target. An
  // empty value is skipped before the platform test, so leaving both options out is accepted on
  // every system.
  for (const auto& [name, value, target] : {std::tuple{"--procfs", &o.procfs, &options.procfs},
                                            std::tuple{"--sysfs", &o.sysfs, &options.sysfs}}) {
    if (value->empty()) continue;
    if (!hardware::HostRootsSupported()) {
      return std::unexpected(std::string("Erreur: ") + name + " n'a de sens que sous Linux");
    }
    *target = *value;
  }
  // A typo would otherwise measure nothing, and say nothing about it.
  if (!o.procfs.empty() && !looksLikeProc(o.procfs)) {
    return std::unexpected("Erreur: --procfs " + o.procfs +
                           " n'est pas un /proc (ni meminfo ni stat)");
  }
  // Runs for one-shot modes too, so an alert option that cannot be used stops a --query as well.
  if (auto usable = alerts::Validate(settings.alerts); !usable) {
    return std::unexpected(usable.error().message());
  }
  // The command line wins over the environment. An option given as an empty text counts as not
  // given and falls back to the variable; if that is unset, the text stays empty.
  if (settings.inference.empty()) {
    settings.inference = platform::GetEnv("KESSNAR_INFERENCE").value_or("");
  }
  if (!settings.inference.empty()) {
    // Parsed only to find faults early: the list is dropped and the settings keep the text. A bad
    // value from the environment is refused in the same way as one from the option.
    if (auto list = inference::ParseServerList(settings.inference); !list) {
      return std::unexpected("Erreur: " + list.error().message());
    }
  }
  return settings;
}

int stopService(const std::string& pidFile) {
  if (auto stopped = daemon::Stop(pidFile); !stopped) {
    (void)platform::WriteStderr("Erreur: " + stopped.error().message() + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("Daemon arrêté.\n");
  return exitOK;
}

int startService(const Options& o, monitor::Settings settings) {
  // Without --history the daemon takes a path derived from its log file, whereas plain monitoring
  // leaves the path empty. `settings` is this function's own copy, so the caller's stays
  // unchanged.
  if (settings.history.path.empty()) settings.history.path = history::PathBesideLog(o.logfile);
  const daemon::Options opts{.Settings = settings, .PIDFile = o.pidfile, .LogFile = o.logfile};
  // Refused before anything starts: a second service would take the pid file over.
  if (const auto running = daemon::AlreadyRunning(opts)) {
    (void)platform::WriteStderr("Erreur: un daemon tourne déjà (PID " + std::to_string(*running) +
                                ")\n");
    return exitError;
  }
  // Comes after the path is filled in, so a derived path is tested just like a given one.
  if (const auto refused = historyRefusal(settings)) {
    (void)platform::WriteStderr("Erreur daemon: " + *refused + "\n");
    return exitError;
  }
  if (auto started = daemon::Start(opts); !started) {
    (void)platform::WriteStderr("Erreur daemon: " + started.error().message() + "\n");
    return exitError;
  }
  return exitOK;
}

// Prints what the service operation reported, ordinary lines to stdout and warnings to stderr,
// whatever the outcome. A refusal counts as a usage error; kinds other than Done and Refused
// become exitError.
int serviceCommand(const service::Outcome& outcome) {
  for (const std::string& line : outcome.lines) (void)platform::WriteStdout(line + "\n");
  for (const std::string& line : outcome.warnings) (void)platform::WriteStderr(line + "\n");
  switch (outcome.kind) {
    case service::Outcome::Kind::Done:
      return exitOK;
    case service::Outcome::Kind::Refused:
      return exitUsage;
    default:
      return exitError;
  }
}

int runServiceMode(const Options& o, const monitor::Settings& settings) {
  // An empty path stands for "no log file chosen", so the default computed in Main is not passed
  // on as if the user had asked for it.
  const service::Options opts{.settings = settings, .logFile = o.logfileGiven ? o.logfile : ""};
  if (o.installService) return serviceCommand(service::Install(opts));
  if (o.uninstallService) return serviceCommand(service::Uninstall());
  // dispatch calls this only when one of the three service switches is set, so reaching this line
  // means --service.
  return serviceCommand(service::Run(opts));
}

int dispatch(const Options& o) {
  // Answered before any value is checked, so --version and --donate work even beside an option
  // that would be refused.
  if (o.version) {
    (void)platform::WriteStdout(std::string(version) + "\n");
    return exitOK;
  }
  if (o.donate) {
    printDonate();
    return exitOK;
  }
  // Refused before anything is measured or ended.
  const auto settings = engineSettings(o);
  if (!settings) {
    (void)platform::WriteStderr(settings.error() + "\n");
    return exitUsage;
  }
  if (const auto refused = nonsenseRefusal(o)) {
    (void)platform::WriteStderr(*refused + "\n");
    return exitUsage;
  }
  // nonsenseRefusal has already turned away a --report with an empty path, so empty here means
  // that no report was asked for.
  if (!o.report.history.empty()) return runHistoryReport(o.report);
  const std::chrono::seconds deadline(o.timeout);
  if (o.installService || o.uninstallService || o.serviceEntry) {
    // Covers all three service switches, so even --uninstall-service is refused beside `--interval
    // 0`.
    if (!validInterval(o.interval)) {
      refuseInterval(o.interval);
      return exitUsage;
    }
    return runServiceMode(o, *settings);
  }
  if (o.stop) return stopService(o.pidfile);
  // Uses the completed settings rather than the raw option, so servers named only in the
  // environment are reached too.
  if (!o.unload.empty()) return runUnload(o.unload, settings->inference);
  // The /proc root goes along so that the PID is looked up in the same tree as the measurements.
  if (o.apply > 0) return runApply(o.apply, settings->measuring.procfs);
  if (o.check) return runCheck(*settings, deadline);

  // --query measures once and is exempt: `--query --interval 0` runs, while `--top --interval 0`
  // is refused. --check has already returned above.
  if (!o.query && !validInterval(o.interval)) {
    refuseInterval(o.interval);
    return exitUsage;
  }
  if (o.query) {
    // --prometheus wins when --json is given as well, and has an effect only together with
    // --query.
    if (o.prometheus) return runPrometheusQuery(*settings, deadline);
    return runQuery(*settings, o.json, deadline);
  }
  if (o.top) return runTop(*settings);
  if (o.daemon) return startService(o, *settings);
  // Only plain monitoring gets this far; startService makes the same test itself, on a path it may
  // have derived.
  if (const auto refused = historyRefusal(*settings)) {
    (void)platform::WriteStderr("Erreur: " + *refused + "\n");
    return exitError;
  }
  return runMonitoring(*settings);
}

}  // namespace

// Both ends are included. --interval and --timeout share this test, so a change of bounds moves
// both.
bool validInterval(std::int64_t seconds) { return seconds >= 1 && seconds <= maxIntervalSeconds; }

void refuseInterval(std::int64_t seconds) {
  (void)platform::WriteStderr("Erreur: intervalle invalide (" + std::to_string(seconds) +
                              ") : attendu un nombre de secondes entre 1 et " +
                              std::to_string(maxIntervalSeconds) + "\n");
}

int Main(const std::vector<std::string>& args) {
  Options o;
  // Computed before reading, whether the options are given or not.
  o.pidfile = defaultPidFile();
  o.logfile = defaultLogFile();

  base::flags::FlagSet flags;
  registerOptions(flags, o);
  // A request for help also arrives as a failed read, but it is a success for the caller: usage
  // and exitOK, with no error line.
  if (auto read = flags.Parse(args); !read) {
    if (read.error().kind == base::flags::Stop::Kind::Help) {
      usage();
      return exitOK;
    }
    (void)platform::WriteStderr(read.error().line + "\n");
    usage();
    return exitUsage;
  }
  // Asked only after Parse has succeeded, since before that no option has been read.
  o.applyGiven = flags.WasSet("apply");
  o.unloadGiven = flags.WasSet("unload");
  o.onAlertGiven = flags.WasSet("on-alert");
  o.webhookGiven = flags.WasSet("webhook");
  o.logfileGiven = flags.WasSet("logfile");
  o.reportGiven = flags.WasSet("report");
  o.historyGiven = flags.WasSet("history");
  // --json serves both --query and --report; the flag writes only to o.json, so the report's copy
  // is made once reading is done.
  o.report.json = o.json;
  return dispatch(o);
}

}  // namespace kessnar::cli
