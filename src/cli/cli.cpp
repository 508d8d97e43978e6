#include "cli/cli.hpp"

#include <string>

#include "base/flags.hpp"
#include "daemon/daemon.hpp"
#include "platform/platform.hpp"

namespace kessnar::cli {

namespace {

constexpr const char* version = KESSNAR_VERSION;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

struct Options {
  bool query = false;
  bool json = false;
  std::int64_t interval = 2;
  bool swap = false;
  bool daemon = false;
  bool stop = false;
  std::int64_t apply = 0;
  std::string pidfile;
  std::string logfile;
  bool noSuggest = false;
  bool prometheus = false;
  bool check = false;
  std::string textfile;
  bool version = false;
  bool donate = false;
};

void registerOptions(base::flags::FlagSet& flags, Options& o) {
  flags.Bool("query", &o.query, "Mode one-shot : une seule mesure puis sortie");
  flags.Bool("json", &o.json, "Sortie JSON (avec --query)");
  flags.Int("interval", &o.interval, "Intervalle entre deux mesures (secondes)");
  flags.Bool("swap", &o.swap, "Activer la mesure du swap (supplémentaire)");
  flags.Bool("daemon", &o.daemon, "Mode daemon : détachement, pid, log daté");
  flags.Bool("stop", &o.stop, "Arrêter le daemon (via fichier pid)");
  flags.Int("apply", &o.apply, "Appliquer la suggestion : terminer le PID (risqué, explicite)");
  flags.String("pidfile", &o.pidfile, "Chemin du fichier pid (mode daemon)");
  flags.String("logfile", &o.logfile, "Chemin du fichier de log (mode daemon)");
  flags.Bool("no-suggest", &o.noSuggest, "Désactiver les suggestions correctives");
  flags.Bool("prometheus", &o.prometheus, "Sortie au format Prometheus (avec --query)");
  flags.Bool("check", &o.check, "Contrôle pour Nagios/Icinga : une ligne, code de sortie 0 à 3");
  flags.String("textfile", &o.textfile,
               "Écrire les métriques Prometheus dans ce fichier à chaque mesure");
  flags.Bool("version", &o.version, "Afficher la version puis quitter");
  flags.Bool("donate", &o.donate, "Afficher les informations de don et quitter");
}

int stopService(const std::string& pidFile) {
  if (auto stopped = daemon::Stop(pidFile); !stopped) {
    (void)platform::WriteStderr("Erreur: " + stopped.error().message() + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("Daemon arrêté.\n");
  return exitOK;
}

int startService(const Options& o) {
  daemon::Options opts;
  opts.Interval = base::Duration(o.interval * nanosPerSecond);
  opts.Swap = o.swap;
  opts.PIDFile = o.pidfile;
  opts.LogFile = o.logfile;
  opts.NoSuggest = o.noSuggest;
  opts.Textfile = o.textfile;
  opts.OnCheck = textfileWriter(o.textfile);
  if (auto started = daemon::Start(opts); !started) {
    (void)platform::WriteStderr("Erreur daemon: " + started.error().message() + "\n");
    return exitError;
  }
  return exitOK;
}

int dispatch(const Options& o) {
  if (o.version) {
    (void)platform::WriteStdout(std::string(version) + "\n");
    return exitOK;
  }
  if (o.donate) {
    printDonate();
    return exitOK;
  }
  if (o.stop) return stopService(o.pidfile);
  if (o.apply > 0) return runApply(o.apply);
  if (o.check) {
    auto provider = hardware::New();
    return runCheck(*provider, o.swap);
  }

  // Refused before any provider is made or any line printed.
  if (!o.query && !validInterval(o.interval)) {
    refuseInterval(o.interval);
    return exitUsage;
  }
  if (o.query) {
    auto provider = hardware::New();
    if (o.prometheus) return runPrometheusQuery(*provider, o.swap);
    return runQuery(*provider, o.json, o.swap, o.noSuggest);
  }
  if (o.daemon) return startService(o);
  auto provider = hardware::New();
  return runMonitoring(*provider, o.interval, o.swap, o.noSuggest, textfileWriter(o.textfile));
}

}  // namespace

bool validInterval(std::int64_t seconds) { return seconds >= 1 && seconds <= maxIntervalSeconds; }

void refuseInterval(std::int64_t seconds) {
  (void)platform::WriteStderr("Erreur: intervalle invalide (" + std::to_string(seconds) +
                              ") : attendu un nombre de secondes entre 1 et " +
                              std::to_string(maxIntervalSeconds) + "\n");
}

monitor::Monitor newMonitor(hardware::HardwareProvider& provider, std::int64_t interval,
                            bool swap) {
  const base::Duration period(interval * nanosPerSecond);
  return swap ? monitor::NewMonitorWithSwap(provider, period)
              : monitor::NewMonitor(provider, period);
}

int Main(const std::vector<std::string>& args) {
  Options o;
  // Computed before reading, whether the options are given or not.
  o.pidfile = defaultPidFile();
  o.logfile = defaultLogFile();

  base::flags::FlagSet flags;
  registerOptions(flags, o);
  if (auto read = flags.Parse(args); !read) {
    if (read.error().kind == base::flags::Stop::Kind::Help) {
      usage();
      return exitOK;
    }
    (void)platform::WriteStderr(read.error().line + "\n");
    usage();
    return exitUsage;
  }
  return dispatch(o);
}

}  // namespace kessnar::cli
