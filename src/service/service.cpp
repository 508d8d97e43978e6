/*
 * Installs, removes and runs the program as a Windows service. Install registers the executable
 * with the arguments from ServiceArguments; the manager later starts it with them, and Run hands
 * serve to the manager as the service body. serve runs the monitoring loop, with a rotating log
 * for its lines and the Windows event log for the start, the stop and each announced change.
 * Install, Uninstall and Run report through an Outcome and print nothing themselves;
 * managerFailure turns the manager's faults into its messages.
 */
#include "service/service.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "daemon/daemon.hpp"
#include "daemon/service_log.hpp"
#include "history/recorder.hpp"
#include "monitor/monitor.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/service_manager.hpp"
#include "service/rotating_log.hpp"

namespace kessnar::service {

namespace {

using platform::ServiceFault;

constexpr std::string_view description =
    "Surveille la RAM, la VRAM, le CPU, le swap et les températures ; journal dans "
    "%ProgramData%\\kessnar-cli.";
// How long RemoveService may wait while the service is being removed.
constexpr std::chrono::seconds removeWait{10};
// 16 shifted by 20 bits is 16777216 bytes, or 16 MiB. RotatingLog keeps one older file beside the
// current one, so the two normally take up to twice that.
constexpr std::uint64_t logLimit = std::uint64_t{16} << 20;
constexpr std::string_view installCommand = "--install-service";
constexpr std::string_view uninstallCommand = "--uninstall-service";

// Event ids of the program's message table (each message is its text alone).
enum EventId : std::uint32_t { started = 1, stopped = 2, statusChanged = 3 };

// The line goes into the warnings, which are for standard error, so a failure leaves standard
// output empty.
Outcome failed(std::string line, Outcome::Kind kind = Outcome::Kind::Failed) {
  return {.kind = kind, .lines = {}, .warnings = {std::move(line)}};
}

// Only Unsupported is a refusal (exit status 2): the command does not exist on this platform.
// Missing rights and all other faults are failures, and the others carry the system's own message.
Outcome managerFailure(std::string_view command, const ServiceFault& fault) {
  switch (fault.kind) {
    case ServiceFault::Kind::AccessDenied:
      return failed("Erreur: " + std::string(command) +
                    " demande un administrateur (invite de commandes « Exécuter en tant "
                    "qu'administrateur »)");
    case ServiceFault::Kind::Unsupported:
      return failed("Erreur: " + std::string(command) +
                        " n'existe que sous Windows ; sous Linux, l'unité systemd du paquet "
                        "(kessnar-cli.service) tient ce rôle",
                    Outcome::Kind::Refused);
    default:
      return failed("Erreur: " + std::string(command) + " : " + fault.error.message());
  }
}

// An empty result means that the data folder could not be had.
std::string defaultLogFile() {
  auto folder = platform::ServiceDataFolder(serviceName);
  if (!folder) return {};
  return *folder + "\\kessnar.log";
}

// A return to OK falls under the default and is recorded as information.
platform::EventKind eventKindOf(models::Status status) {
  switch (status) {
    case models::Status::Critical:
      return platform::EventKind::Error;
    case models::Status::Warning:
      return platform::EventKind::Warning;
    default:
      return platform::EventKind::Information;
  }
}

// Events go to the event log; the first one that cannot be written is said
// in the log, once, so that a missing event is not a mystery.
class EventWriter {
 public:
  // Keeps a reference, so the log must outlive the writer; serve declares the log first for that
  // reason.
  explicit EventWriter(daemon::ServiceLog& log, std::function<base::LocalTime()> now)
      : log_(log), now_(std::move(now)) {}

  void Write(platform::EventKind kind, EventId id, std::string_view text) {
    auto written = platform::WriteEvent(serviceName, kind, id, text);
    // Later events are still attempted after a failure; only the notice is limited to one.
    if (written || failed_) return;
    failed_ = true;
    log_.Write(
        daemon::logLine(now_(), "Journal des événements Windows : " + written.error().message()));
  }

 private:
  daemon::ServiceLog& log_;
  std::function<base::LocalTime()> now_;
  bool failed_ = false;
};

// The loop, writing to the log and telling the event log of its start, its
// stop and every announced change.
int serve(const Options& opts, const std::string& logFile, const std::stop_token& stop) {
  monitor::LoopEnv env = monitor::SystemLoopEnv();
  // Shared because the sink below captures it by value: the log then lives as long as the function
  // that writes to it.
  auto log = std::make_shared<RotatingLog>(logFile, logLimit);
  daemon::ServiceLog output(
      [log](std::string_view text, std::size_t& written) { return log->Write(text, written); }, {},
      env.localNow);
  EventWriter events(output, env.localNow);
  const auto note = [&output, &env](std::string_view message) {
    output.Write(daemon::logLine(env.localNow(), message));
  };

  const std::string start = "Service démarré (PID " + std::to_string(platform::OwnPid()) +
                            "), intervalle " + base::DurationText(opts.settings.interval);
  // The log gets the line before the event is tried, so a notice about a failed event comes after
  // the start line.
  note(start);
  events.Write(platform::EventKind::Information, started, start);

  monitor::Engine engine = monitor::NewEngine(opts.settings);
  // Must come before SetLoopEnv, which hands env to the monitor; this sends the loop's lines to
  // the service log.
  env.writeLine = [&output](std::string_view line) { output.Write(line); };
  engine.monitor.SetLoopEnv(env);
  // The callback borrows `events`. The engine is declared after it and so is destroyed first,
  // which keeps the reference valid.
  engine.monitor.OnEachAnnouncement([&events](models::Status status, std::string_view text) {
    events.Write(eventKindOf(status), statusChanged, text);
  });
  // The result decides the closing words, the kind of the last event and the exit code: 0 without
  // an error, 1 with one.
  const base::Status ran = engine.monitor.Start(stop);

  const std::string end =
      ran ? std::string("Service arrêté") : "Service arrêté : " + ran.error().message();
  note(end);
  events.Write(ran ? platform::EventKind::Information : platform::EventKind::Error, stopped, end);
  return ran ? 0 : 1;
}

}  // namespace

std::vector<std::string> ServiceArguments(const Options& opts) {
  // This option makes the started process act as the service; the settings follow, spelled as
  // command line options.
  std::vector<std::string> args{"--service"};
  std::ranges::move(daemon::SettingsArguments(opts.settings), std::back_inserter(args));
  // Left out when not given, so Run works out the default folder at each start instead of having
  // it fixed at installation.
  if (!opts.logFile.empty()) args.insert(args.end(), {"--logfile", opts.logFile});
  return args;
}

Outcome Install(const Options& opts) {
  auto exe = platform::ExecutablePath();
  if (!exe) return failed("Erreur: impossible de résoudre le binaire: " + exe.error().message());
  Outcome outcome;
  const auto change = platform::InstallService({.name = std::string(serviceName),
                                                .displayName = std::string(displayName),
                                                .description = std::string(description),
                                                .executable = *exe,
                                                .arguments = ServiceArguments(opts)},
                                               outcome.warnings);
  if (!change) return managerFailure(installCommand, change.error());
  // Prefixes what InstallService reported. It has to run before the event source warning is added,
  // which already carries its own prefix.
  for (std::string& warning : outcome.warnings) warning.insert(0, "Avertissement : ");
  // A missing event source does not undo the installation: the outcome stays Done, with a warning.
  if (auto source = platform::RegisterEventLogSource(serviceName, *exe); !source) {
    outcome.warnings.push_back(
        "Avertissement : source du journal des événements non enregistrée (" +
        source.error().message() + ")");
  }
  // An update does not touch a service that is already running, hence the different message: the
  // new options count from its next start.
  outcome.lines.push_back(
      *change == platform::ServiceChange::Created
          ? "Service kessnar-cli installé (démarrage automatique différé, redémarré 10 s après "
            "un échec, deux fois) ; le démarrer : sc start kessnar-cli"
          : "Service kessnar-cli mis à jour avec ces options ; elles valent au prochain "
            "démarrage");
  return outcome;
}

// Removing a service that is not there counts as done, so the command can be repeated. The event
// source goes only after the service was removed or found absent, and a failure there is ignored.
Outcome Uninstall() {
  const auto change = platform::RemoveService(serviceName, removeWait);
  if (!change) return managerFailure(uninstallCommand, change.error());
  (void)platform::RemoveEventLogSource(serviceName);
  return {.kind = Outcome::Kind::Done,
          .lines = {*change == platform::ServiceChange::Removed
                        ? "Service kessnar-cli arrêté et supprimé"
                        : "Service kessnar-cli absent : rien à supprimer"},
          .warnings = {}};
}

Outcome Run(const Options& given) {
  Options opts = given;
  const std::string logFile = opts.logFile.empty() ? defaultLogFile() : opts.logFile;
  // A reference into the local copy, so filling in the default below changes the settings that
  // serve receives. The history then lies beside the log, wherever that is.
  std::string& history = opts.settings.history.path;
  if (history.empty()) history = history::PathBesideLog(logFile);
  // The body borrows opts and logFile from this frame, so it may run only until
  // RunUnderServiceManager returns.
  const platform::ServiceRun run{
      .body = [&](const std::stop_token& stop) { return serve(opts, logFile, stop); }};
  const auto ran = platform::RunUnderServiceManager(serviceName, run);
  // A default Outcome is Done with nothing to print; the code returned by serve is not looked at
  // here.
  if (ran) return {};
  if (ran.error().kind == ServiceFault::Kind::NotUnderManager) {
    return failed(
        "Erreur: --service est lancé par le gestionnaire de services Windows, pas à la main "
        "(kessnar-cli --install-service, puis sc start kessnar-cli)",
        Outcome::Kind::Refused);
  }
  return managerFailure("--service", ran.error());
}

}  // namespace kessnar::service
