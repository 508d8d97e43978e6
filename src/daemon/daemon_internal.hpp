#pragma once

// The pieces of the service behind Start and Stop, shared by the module's
// files and its tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "daemon/daemon.hpp"
#include "platform/files.hpp"

namespace kessnar::daemon {

inline constexpr std::string_view daemonVariable = "KESSNAR_DAEMON";

// Launching side: starts the service process and prints its PID.
base::Status detach(const Options& opts);
// Service side: pid file, monitor, start line, loop. Returns only on failure.
base::Status runLoop(const Options& opts);

// The service's arguments, without the program name.
std::vector<std::string> daemonArguments(const Options& opts);
// `inherited` without any KESSNAR_DAEMON entry, then "KESSNAR_DAEMON=1".
std::vector<std::string> daemonEnvironment(std::vector<std::string> inherited);
// The interval in whole seconds, truncated toward zero.
std::int64_t wholeSeconds(base::Duration interval);

// The log line of `message` at local time `at`: "[YYYY-MM-DD HH:MM:SS] message\n".
std::string logLine(const base::LocalTime& at, std::string_view message);

base::Result<platform::File> openLogFile(const std::string& path);
// The log file, with standard output and error pointed at it too.
base::Result<platform::File> openServiceLog(const std::string& path);
base::Status writePidFile(const std::string& path, std::int64_t pid);

// Refuses a PID whose running process is not the program itself, so a stale
// pid file never ends an unrelated process.
base::Status checkServiceProcess(std::int64_t pid, const std::string& pidFile);

// One per OS (daemon_posix.cpp / daemon_windows.cpp).

// Whether two environment variable or executable names are the same name:
// exact on POSIX, ASCII case-insensitive on Windows.
bool sameName(std::string_view a, std::string_view b);
// Ends the process tree of `pid`.
base::Status terminate(std::int64_t pid);

}  // namespace kessnar::daemon
