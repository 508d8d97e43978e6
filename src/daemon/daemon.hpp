#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "monitor/settings.hpp"
#include "platform/files.hpp"

namespace kessnar::daemon {

// The background service's settings, built by the dispatcher.
struct Options {
  monitor::Settings Settings;  // the engine's, passed on to the service as arguments
  std::string PIDFile;         // path of the pid file
  std::string LogFile;         // path of the log file
};

// In the process the user started, re-launches the program detached and
// returns; in that detached process (KESSNAR_DAEMON is "1") writes the pid
// file and runs the monitoring loop, returning only when that fails.
base::Status Start(const Options& opts);

// On the launching side, the id of the service that already runs on the pid
// file: a live kessnar-cli named by it. Nothing for a stale pid file (its
// process gone, another program, this very process) and on the service side.
std::optional<std::int64_t> AlreadyRunning(const Options& opts);

// The engine's settings as the options that give them again, for a service
// started later with them.
std::vector<std::string> SettingsArguments(const monitor::Settings& chosen);

// The log line of `message` at local time `at`: "[YYYY-MM-DD HH:MM:SS] message\n".
std::string logLine(const base::LocalTime& at, std::string_view message);
// The log opened for appending; a link or anything but a regular file is refused.
base::Result<platform::File> openLogFile(const std::string& path);

// Ends the service named by the pid file. The pid file is left as it is.
base::Status Stop(const std::string& pidFile);

}  // namespace kessnar::daemon
