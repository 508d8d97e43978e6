#include "daemon/daemon.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "daemon/daemon_internal.hpp"
#include "daemon/service_log.hpp"
#include "hardware/provider.hpp"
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

constexpr std::string_view serviceNames[] = {"kessnar-cli", "kessnar-cli.exe"};

bool isDaemonEntry(std::string_view entry) {
  return entry.size() > daemonVariable.size() && entry[daemonVariable.size()] == '=' &&
         sameName(entry.substr(0, daemonVariable.size()), daemonVariable);
}

bool isServiceName(std::string_view name) {
  for (std::string_view own : serviceNames) {
    if (sameName(name, own)) return true;
  }
  return false;
}

}  // namespace

Status Start(const Options& opts) {
  if (platform::GetEnv(daemonVariable) == "1") return runLoop(opts);
  return detach(opts);
}

Status detach(const Options& opts) {
  auto exe = platform::ExecutablePath();
  if (!exe) return fail(Error::Wrap("impossible de résoudre le binaire: ", exe.error()));
  platform::DetachedCommand command{
      .executable = std::move(*exe),
      .args = daemonArguments(opts),
      .environment = daemonEnvironment(platform::Environment()),
  };

  auto log = openLogFile(opts.LogFile);
  if (!log) return fail(Error::Wrap("impossible d'ouvrir le log: ", log.error()));
  command.output = &*log;
  command.newSession = true;

  auto pid = platform::StartDetached(command);
  if (!pid) return fail(Error::Wrap("échec du détachement: ", pid.error()));
  (void)platform::WriteStdout("Daemon démarré (PID " + std::to_string(*pid) +
                              "), log: " + opts.LogFile + "\n");
  return {};
}

Status runLoop(const Options& opts) {
  // Before anything else: from here a hangup asks for the log to be reopened.
  platform::WatchHangup();
  auto log = ServiceLog::Open([path = opts.LogFile] { return openServiceLog(path); },
                              [] { return platform::ToLocal(platform::WallNow()); });
  if (!log) return fail(Error::Wrap("impossible d'ouvrir le log: ", log.error()));

  const std::int64_t pid = platform::OwnPid();
  if (auto written = writePidFile(opts.PIDFile, pid); !written) {
    return fail(Error::Wrap("impossible d'écrire le pid file: ", written.error()));
  }

  hardware::ProviderOptions measuring;
  measuring.mode = hardware::ParseProbeMode(opts.Probes).value_or(hardware::ProbeMode::Auto);
  if (!opts.Procfs.empty()) measuring.procfs = opts.Procfs;
  if (!opts.Sysfs.empty()) measuring.sysfs = opts.Sysfs;
  const std::unique_ptr<hardware::HardwareProvider> provider = hardware::New(measuring);
  monitor::Monitor engine = opts.Swap ? monitor::NewMonitorWithSwap(*provider, opts.Interval)
                                      : monitor::NewMonitor(*provider, opts.Interval);
  if (opts.NoSuggest) engine.DisableSuggestions();
  if (opts.Explain) engine.EnableExplain();
  if (opts.OnCheck) engine.OnEachCheck(opts.OnCheck);
  monitor::LoopEnv env = monitor::SystemLoopEnv();
  env.writeLine = [&log](std::string_view line) {
    if (platform::TakeHangup()) log->Reopen();
    log->Write(line);
  };
  engine.SetLoopEnv(env);

  env.writeLine(logLine(env.localNow(), "Daemon démarré (PID " + std::to_string(pid) +
                                            "), intervalle " + base::DurationText(opts.Interval)));
  // Nothing cancels the loop: the service runs until it is ended from outside.
  return engine.Start(std::stop_token{});
}

std::vector<std::string> daemonArguments(const Options& opts) {
  std::vector<std::string> args{"--daemon", "--interval",
                                std::to_string(wholeSeconds(opts.Interval))};
  if (opts.Swap) args.emplace_back("--swap");
  if (opts.NoSuggest) args.emplace_back("--no-suggest");
  if (opts.Probes != "auto") args.insert(args.end(), {"--probes", opts.Probes});
  if (opts.Explain) args.emplace_back("--explain");
  if (!opts.Procfs.empty()) args.insert(args.end(), {"--procfs", opts.Procfs});
  if (!opts.Sysfs.empty()) args.insert(args.end(), {"--sysfs", opts.Sysfs});
  if (!opts.Textfile.empty()) args.insert(args.end(), {"--textfile", opts.Textfile});
  args.insert(args.end(), {"--pidfile", opts.PIDFile, "--logfile", opts.LogFile});
  return args;
}

std::vector<std::string> daemonEnvironment(std::vector<std::string> inherited) {
  // One entry only: a Windows environment block with the name twice picks
  // either value.
  std::erase_if(inherited, isDaemonEntry);
  inherited.push_back(std::string(daemonVariable) + "=1");
  return inherited;
}

std::int64_t wholeSeconds(base::Duration interval) {
  // Whole seconds plus the fraction as a real, then truncated: the rounding
  // of that real decides the last second of the largest intervals.
  const std::int64_t ns = interval.count();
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

Result<platform::File> openLogFile(const std::string& path) {
  return platform::OpenAppendNoFollow(
      path, {.link = Error("refus: log file est un lien symbolique (" + path + ")"),
             .notRegular = Error("refus: log file n'est pas un fichier ordinaire (" + path + ")")});
}

Result<platform::File> openServiceLog(const std::string& path) {
  auto file = openLogFile(path);
  if (!file) return file;
  // Whatever else reaches standard output or error lands in the same log,
  // and a rotated log is no longer held open through them.
  if (auto redirected = platform::RedirectStandardStreams(*file); !redirected) {
    return fail(redirected.error());
  }
  return file;
}

// Written beside it, then renamed over it: a crash leaves the old file or the
// new one, never part of one.
Status writePidFile(const std::string& path, std::int64_t pid) {
  const auto refusals = [](const std::string& entry) {
    return platform::Refusals{
        .link = Error("refus: pid file est un lien symbolique (" + entry + ")"),
        .notRegular = Error("refus: pid file n'est pas un fichier ordinaire (" + entry + ")")};
  };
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
  if (!pid || *pid <= 0) return fail("pid file invalide: " + pidFile);
  if (auto checked = checkServiceProcess(*pid, pidFile); !checked) return checked;
  return terminate(*pid);
}

Status checkServiceProcess(std::int64_t pid, const std::string& pidFile) {
  // A process that is gone is left to the terminator, which reports it.
  if (!platform::ProcessExists(pid)) return {};
  const std::string subject = "le PID " + std::to_string(pid) + " du pid file " + pidFile;
  auto name = platform::ProcessExecutableName(pid);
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

}  // namespace kessnar::daemon
