#pragma once

// The pieces of the service behind Start and Stop, shared by the module's
// files and its tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "daemon/daemon.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace kessnar::daemon {

inline constexpr std::string_view daemonVariable = "KESSNAR_DAEMON";
// The number by which the service finds the pipe to its launcher.
inline constexpr std::string_view readyVariable = "KESSNAR_READY_FD";
// How long the launcher waits for the service to say how its start went.
inline constexpr std::chrono::milliseconds readyWait{5000};

// Launching side: starts the service process, waits until it runs, prints its PID.
base::Status detach(const Options& opts);
// Service side: pid file, monitor, start line, loop. Returns only on failure.
base::Status runLoop(const Options& opts);

// The service's arguments, without the program name.
std::vector<std::string> daemonArguments(const Options& opts);
// `inherited` without any KESSNAR_DAEMON or KESSNAR_READY_FD entry, then
// "KESSNAR_READY_FD=<readyNumber>" and, last, "KESSNAR_DAEMON=1".
std::vector<std::string> daemonEnvironment(std::vector<std::string> inherited,
                                           std::string_view readyNumber);
// The interval in whole seconds, truncated toward zero.
std::int64_t wholeSeconds(base::Duration interval);

// What the service tells its launcher: that it runs, or why it could not start.
std::string readyMessage(const base::Status& started);
// The launcher's reading of what came through the ready pipe from the
// service `pid` (logging to `logFile`): the service's own error, or one that
// says it ended or kept silent.
base::Status readyOutcome(const platform::PipeText& said, std::int64_t pid,
                          const std::string& logFile);

// The service's own line: the log opened, appended to and closed again; a
// line that cannot be written is dropped silently.
void logf(const std::string& logFile, const base::LocalTime& at, std::string_view message);

// Standard output and error pointed at the log file, for rotation.
base::Status pointStandardStreamsAt(const std::string& logFile);
base::Status writePidFile(const std::string& path, std::int64_t pid);

// Refuses a PID whose running process is not the program itself, so a stale
// pid file never ends an unrelated process.
base::Status checkServiceProcess(std::int64_t pid, const std::string& pidFile);
// The PID in the pid file when it names a running kessnar-cli other than
// this process.
std::optional<std::int64_t> runningService(const std::string& pidFile);

// One per OS (daemon_posix.cpp / daemon_windows.cpp).

// Whether two environment variable or executable names are the same name:
// exact on POSIX, ASCII case-insensitive on Windows.
bool sameName(std::string_view a, std::string_view b);
// Ends the process tree of `pid`.
base::Status terminate(std::int64_t pid);

}  // namespace kessnar::daemon
