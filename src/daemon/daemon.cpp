/*
 * Runs the monitoring loop as a background service, and starts, finds and stops that service. The
 * same program plays both sides: Start looks at KESSNAR_DAEMON and either launches a detached
 * process or, inside it, runs the loop. A pipe, whose number travels in KESSNAR_READY_FD, ties the
 * two: runLoop reports on it once the pid file is written or has failed, and detach turns what it
 * reads into its own result. Afterwards the pid file is the only link to the service, so Stop and
 * AlreadyRunning check the executable name of a live process before relying on its PID.
 */
#include "daemon/daemon.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "daemon/daemon_internal.hpp"
#include "daemon/service_log.hpp"
#include "monitor/monitor.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/service.hpp"

namespace kessnar::daemon {

using base::Error;
using base::fail;
using base::Result;
using base::Status;

namespace {

// If the executable is renamed, this list must follow: under another name, Stop refuses to end a
// live service and AlreadyRunning does not see it.
constexpr std::string_view serviceNames[] = {"kessnar-cli", "kessnar-cli.exe"};

// The '=' must come right after the name: "KESSNAR_DAEMON=1" has it at index 14 and matches,
// "KESSNAR_DAEMON_X=1" has '_' there and does not. The size test comes first to keep that index in
// range.
bool isEntryOf(std::string_view entry, std::string_view variable) {
  return entry.size() > variable.size() && entry[variable.size()] == '=' &&
         sameName(entry.substr(0, variable.size()), variable);
}

bool isServiceName(std::string_view name) {
  for (std::string_view own : serviceNames) {
    if (sameName(name, own)) return true;
  }
  return false;
}

bool isServiceSide() { return platform::GetEnv(daemonVariable) == "1"; }

constexpr std::string_view readyOk = "ok";
constexpr std::string_view readyFailed = "erreur: ";

// The pipe to the launcher, when one started us. Its variable is dropped: it
// means nothing to the tools the service runs.
std::optional<platform::File> launcherPipe() {
  // Without the variable, or with a number that cannot be adopted, there is simply nobody to tell:
  // the service starts all the same.
  const std::optional<std::string> number = platform::GetEnv(readyVariable);
  if (!number) return std::nullopt;
  (void)platform::SetEnv(readyVariable, std::nullopt);
  auto pipe = platform::AdoptReadyPipe(*number);
  if (!pipe) return std::nullopt;
  return std::move(*pipe);
}

// Said once; the pipe is closed on the way out, which ends the launcher's reading.
void tellLauncher(std::optional<platform::File> launcher, const Status& started) {
  if (launcher) (void)launcher->Write(readyMessage(started));
}

// The loop's lines go to standard output. When that is the log file, as the
// launcher sets it up, a hangup points it at the log path again: rotation
// has moved the file away. Otherwise (a terminal, a pipe, a service
// manager's journal) a hangup moves nothing.
ServiceLog standardOutput(const std::string& logFile, ServiceLog::LocalClock now) {
  // Left empty, it makes ServiceLog::Reopen do nothing. The closure below copies the path because
  // it outlives this call's arguments in the general case.
  ServiceLog::Reopener reopen;
  if (platform::StandardOutputIsFile(logFile)) {
    reopen = [logFile] { return pointStandardStreamsAt(logFile); };
  }
  return ServiceLog(platform::WriteStandardOutput, std::move(reopen), std::move(now));
}

}  // namespace

Status Start(const Options& opts) {
  if (isServiceSide()) return runLoop(opts);
  return detach(opts);
}

std::optional<std::int64_t> AlreadyRunning(const Options& opts) {
  if (isServiceSide()) return std::nullopt;
  return runningService(opts.PIDFile);
}

Status detach(const Options& opts) {
  auto exe = platform::ExecutablePath();
  if (!exe) return fail(Error::Wrap("impossible de résoudre le binaire: ", exe.error()));
  auto ready = platform::OpenReadyPipe();
  if (!ready) return fail(Error::Wrap("échec du détachement: ", ready.error()));
  platform::DetachedCommand command{
      .executable = std::move(*exe),
      .args = daemonArguments(opts),
      .environment = daemonEnvironment(platform::Environment(), ready->childNumber),
  };

  auto log = openLogFile(opts.LogFile);
  if (!log) return fail(Error::Wrap("impossible d'ouvrir le log: ", log.error()));
  // The command only borrows the log and the pipe's write end, so both locals must stay alive
  // until StartDetached has returned.
  command.output = &*log;
  command.newSession = true;
  command.ready = &ready->write;

  auto pid = platform::StartDetached(command);
  if (!pid) return fail(Error::Wrap("échec du détachement: ", pid.error()));
  // Only the service holds the write end now: its end of the pipe closing,
  // said or not, is the answer.
  ready->write = platform::File();
  const platform::PipeText said = platform::ReadUntilClosed(ready->read, readyWait);
  // A failure here does not end the process that was started: after a silent wait it may still be
  // running, which is why that message gives its PID and the log path.
  if (auto running = readyOutcome(said, *pid, opts.LogFile); !running) return running;
  (void)platform::WriteStdout("Daemon démarré (PID " + std::to_string(*pid) +
                              "), log: " + opts.LogFile + "\n");
  return {};
}

Status runLoop(const Options& opts) {
  // Before anything else: from here a hangup no longer ends the service.
  platform::WatchHangup();
  // Taken before the engine is built, so the variable is already gone from the environment by
  // then.
  std::optional<platform::File> launcher = launcherPipe();

  const std::int64_t pid = platform::OwnPid();
  // Written before the launcher hears "ok", so that once the start command has succeeded, a Stop
  // can find the service.
  if (auto written = writePidFile(opts.PIDFile, pid); !written) {
    const Status failed = fail(Error::Wrap("impossible d'écrire le pid file: ", written.error()));
    tellLauncher(std::move(launcher), failed);
    return failed;
  }

  monitor::Engine engine = monitor::NewEngine(opts.Settings);

  monitor::LoopEnv env = monitor::SystemLoopEnv();
  // This line goes to the log by its path, so it lands there even when standard output is a
  // terminal or a journal.
  logf(opts.LogFile, env.localNow(),
       "Daemon démarré (PID " + std::to_string(pid) + "), intervalle " +
           base::DurationText(opts.Settings.interval));
  tellLauncher(std::move(launcher), {});

  ServiceLog output = standardOutput(opts.LogFile, env.localNow);
  // output is held by reference: it lives in this frame, which lasts until the monitor's Start
  // returns.
  env.writeLine = [&output](std::string_view line) {
    // A hangup is acted on when the loop next has a line to write; reopening first sends that line
    // to the new file.
    if (platform::TakeHangup()) output.Reopen();
    output.Write(line);
  };
  engine.monitor.SetLoopEnv(env);
  // Nothing cancels the loop: the service runs until it is ended from outside.
  return engine.monitor.Start(std::stop_token{});
}

// Apart from the interval, an option is given only where the setting departs from its default:
// confirm at 1 adds nothing, confirm at 3 adds "--confirm" and "3" as two elements. Defaults come
// from default-constructed ProviderOptions and history::Settings, or stand in the tests
// themselves, as for confirm and hysteresis. A new setting needs its own line here, or the
// detached service never receives it.
std::vector<std::string> SettingsArguments(const monitor::Settings& chosen) {
  const hardware::ProviderOptions machine{};
  std::vector<std::string> args{"--interval", std::to_string(wholeSeconds(chosen.interval))};
  if (chosen.swap) args.emplace_back("--swap");
  if (chosen.noSuggest) args.emplace_back("--no-suggest");
  if (chosen.measuring.mode != machine.mode) {
    args.insert(args.end(),
                {"--probes", std::string(hardware::ProbeModeName(chosen.measuring.mode))});
  }
  if (chosen.explain) args.emplace_back("--explain");
  if (chosen.measuring.procfs != machine.procfs) {
    args.insert(args.end(), {"--procfs", chosen.measuring.procfs});
  }
  if (chosen.measuring.sysfs != machine.sysfs) {
    args.insert(args.end(), {"--sysfs", chosen.measuring.sysfs});
  }
  if (!chosen.textfile.empty()) args.insert(args.end(), {"--textfile", chosen.textfile});
  if (!chosen.inference.empty()) args.insert(args.end(), {"--inference", chosen.inference});
  const alerts::Settings& alerts = chosen.alerts;
  if (alerts.confirm != 1) args.insert(args.end(), {"--confirm", std::to_string(alerts.confirm)});
  if (alerts.hysteresis != 0) {
    args.insert(args.end(), {"--hysteresis", std::to_string(alerts.hysteresis)});
  }
  if (!alerts.onAlert.empty()) args.insert(args.end(), {"--on-alert", alerts.onAlert});
  if (!alerts.webhook.empty()) args.insert(args.end(), {"--webhook", alerts.webhook});
  if (alerts.notify) args.emplace_back("--notify");
  const history::Settings recording{};
  if (!chosen.history.path.empty()) args.insert(args.end(), {"--history", chosen.history.path});
  if (chosen.history.maxMB != recording.maxMB) {
    args.insert(args.end(), {"--history-max", std::to_string(chosen.history.maxMB)});
  }
  if (chosen.history.files != recording.files) {
    args.insert(args.end(), {"--history-files", std::to_string(chosen.history.files)});
  }
  return args;
}

std::vector<std::string> daemonArguments(const Options& opts) {
  std::vector<std::string> args{"--daemon"};
  std::ranges::move(SettingsArguments(opts.Settings), std::back_inserter(args));
  args.insert(args.end(), {"--pidfile", opts.PIDFile, "--logfile", opts.LogFile});
  return args;
}

std::vector<std::string> daemonEnvironment(std::vector<std::string> inherited,
                                           std::string_view readyNumber) {
  // One entry of each only: a Windows environment block with a name twice
  // picks either value.
  std::erase_if(inherited, [](std::string_view entry) {
    // Names are compared by sameName, so on Windows an entry spelled "kessnar_daemon=0" is dropped
    // too.
    return isEntryOf(entry, daemonVariable) || isEntryOf(entry, readyVariable);
  });
  inherited.push_back(std::string(readyVariable) + "=" + std::string(readyNumber));
  inherited.push_back(std::string(daemonVariable) + "=1");
  return inherited;
}

std::int64_t wholeSeconds(base::Duration interval) {
  // Whole seconds plus the fraction as a real, then truncated: the rounding
  // of that real decides the last second of the largest intervals.
  const std::int64_t ns = interval.count();
  // For 90.5 s, whole is 90, the real is 90.5 and the result 90. Above 2^33 s neighbouring doubles
  // lie about 2 microseconds apart, so 9223372035.999999999 s becomes 9223372036.
  const std::int64_t whole = ns / base::nanosPerSecond;
  const double seconds =
      static_cast<double>(whole) + static_cast<double>(ns % base::nanosPerSecond) / 1e9;
  return static_cast<std::int64_t>(seconds);
}

std::string logLine(const base::LocalTime& at, std::string_view message) {
  std::string line = "[";
  line.append(base::DateTimeText(at)).append("] ").append(message).append("\n");
  return line;
}

std::string readyMessage(const Status& started) {
  if (started) return std::string(readyOk);
  return std::string(readyFailed) + started.error().message();
}

Status readyOutcome(const platform::PipeText& said, std::int64_t pid, const std::string& logFile) {
  if (said.text == readyOk) return {};
  const std::string service = "le daemon (PID " + std::to_string(pid) + ")";
  // Tested before the error prefix: while the pipe is still open, a text that starts with "erreur:
  // " may be only part of the message.
  if (!said.closed) {
    return fail(service + " n'a pas confirmé son démarrage en " +
                std::to_string(readyWait.count() / 1000) + " s, voir le log: " + logFile);
  }
  if (said.text.starts_with(readyFailed)) return fail(said.text.substr(readyFailed.size()));
  // Reached when the pipe closed on an empty or unknown text, as when the process dies before
  // tellLauncher: the system closes its end.
  return fail(service + " s'est arrêté sans confirmer son démarrage, voir le log: " + logFile);
}

void logf(const std::string& logFile, const base::LocalTime& at, std::string_view message) {
  auto file = openLogFile(logFile);
  if (!file) return;
  (void)file->Write(logLine(at, message));
}

Result<platform::File> openLogFile(const std::string& path) {
  return platform::OpenAppendNoFollow(
      path, {.link = Error("refus: log file est un lien symbolique (" + path + ")"),
             .notRegular = Error("refus: log file n'est pas un fichier ordinaire (" + path + ")")});
}

Status pointStandardStreamsAt(const std::string& logFile) {
  // Opened before anything is redirected: if that fails, the streams stay where they are and
  // ServiceLog reports the error through them.
  auto file = openLogFile(logFile);
  if (!file) return fail(file.error());
  return platform::RedirectStandardStreams(*file);
}

// Written beside it, then renamed over it: a crash leaves the old file or the
// new one, never part of one.
Status writePidFile(const std::string& path, std::int64_t pid) {
  const auto refusals = [](const std::string& entry) {
    return platform::Refusals{
        .link = Error("refus: pid file est un lien symbolique (" + entry + ")"),
        .notRegular = Error("refus: pid file n'est pas un fichier ordinaire (" + entry + ")")};
  };
  // Kept in the pid file's own directory, because a rename replaces a file in one step only within
  // one filesystem. It has refusals of its own, so that the error names the entry in the way.
  const std::string temporary = path + ".tmp";
  return platform::ReplaceFileNoFollow({.path = path,
                                        .refusals = refusals(path),
                                        .temporary = temporary,
                                        .temporaryRefusals = refusals(temporary)},
                                       std::to_string(pid));
}

Status Stop(const std::string& pidFile) {
  auto content = platform::ReadFile(pidFile);
  if (!content) return fail("daemon non trouvé (pid file absent: " + pidFile + ")");
  auto pid = base::ParseInt(base::TrimSpace(*content));
  // Zero and negative numbers are refused because POSIX kill takes them as process groups, not as
  // one process.
  if (!pid || *pid <= 0) return fail("pid file invalide: " + pidFile);
  if (auto checked = checkServiceProcess(*pid, pidFile); !checked) return checked;
  return terminate(*pid);
}

Status checkServiceProcess(std::int64_t pid, const std::string& pidFile) {
  // A process that is gone is left to the terminator, which reports it.
  if (!platform::ProcessExists(pid)) return {};
  const std::string subject = "le PID " + std::to_string(pid) + " du pid file " + pidFile;
  auto name = platform::ProcessExecutableName(pid);
  // A process whose name cannot be read is treated like a foreign one: in doubt, nothing is ended.
  if (!name) {
    return fail(Error::Wrap(subject + " n'a pas pu être identifié comme kessnar-cli (",
                            name.error(), "), rien n'est arrêté"));
  }
  if (!isServiceName(*name)) {
    return fail(subject + " n'est pas kessnar-cli (processus " + base::Quote(*name) +
                "), rien n'est arrêté");
  }
  return {};
}

// Makes nearly the same checks as Stop, but where Stop reports an error, a doubt here (unreadable
// file, bad number, dead or unnamed process) counts as no service running. Our own PID is excluded
// because a stale file may hold a number the system has since given to this process, whose name
// would match.
std::optional<std::int64_t> runningService(const std::string& pidFile) {
  auto content = platform::ReadFile(pidFile);
  if (!content) return std::nullopt;
  auto pid = base::ParseInt(base::TrimSpace(*content));
  if (!pid || *pid <= 0 || *pid == platform::OwnPid() || !platform::ProcessExists(*pid)) {
    return std::nullopt;
  }
  auto name = platform::ProcessExecutableName(*pid);
  if (!name || !isServiceName(*name)) return std::nullopt;
  return *pid;
}

}  // namespace kessnar::daemon
