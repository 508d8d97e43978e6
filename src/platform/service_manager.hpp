#pragma once

// The Windows service manager and event log: registering the program as a
// service, running under the manager, and writing events that Event Viewer
// and monitoring agents read. Linux has its own service managers (the
// package's systemd unit): every call fails there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

// How the service is registered: started at boot (delayed), restarted after
// a failure.
struct ServiceEntry {
  std::string name;
  std::string displayName;
  std::string description;
  std::string executable;
  std::vector<std::string> arguments;
  std::chrono::seconds restartDelay{10};
  int restarts = 2;  // restarts after failures, the count reset after a day
};

// What the manager was asked to do.
enum class ServiceChange : std::uint8_t {
  Created,  // a new service
  Updated,  // an existing one now runs with these settings
  Removed,  // stopped when running, then deleted
  Absent,   // nothing to remove
};

// Why the manager refused, where the caller says something different for it.
struct ServiceFault {
  enum class Kind : std::uint8_t {
    Other,
    AccessDenied,     // not an administrator
    NotUnderManager,  // started by a user, not by the manager
    Unsupported,      // no such manager on this system
  };
  Kind kind = Kind::Other;
  base::Error error{""};
};
template <class T>
using ServiceResult = std::expected<T, ServiceFault>;

// Registers `entry`, or updates it when it exists. Settings the manager does
// not take (an older system) are named in `warnings`; the service is there.
ServiceResult<ServiceChange> InstallService(const ServiceEntry& entry,
                                            std::vector<std::string>& warnings);
// Stops the service (waiting up to `stopWait`) and deletes it.
ServiceResult<ServiceChange> RemoveService(std::string_view name,
                                           std::chrono::milliseconds stopWait);

// Runs `body` as the service `name` under the manager: RUNNING is reported
// before `body` starts; a stop or a shutdown requests `body`'s stop token, and
// a body still running `stopLimit` later is left behind: STOPPED is reported
// and the process ends. `body`'s result becomes the service's exit code (0 a
// clean stop). Fails at once when the manager did not start this process.
struct ServiceRun {
  std::function<int(std::stop_token)> body;
  std::chrono::milliseconds stopLimit{4500};
};
ServiceResult<void> RunUnderServiceManager(std::string_view name, const ServiceRun& run);

// The event source `source` of the Application log, its messages taken from
// `messageFile` (the program itself, which carries them).
base::Status RegisterEventLogSource(std::string_view source, const std::string& messageFile);
base::Status RemoveEventLogSource(std::string_view source);

enum class EventKind : std::uint8_t { Information, Warning, Error };
// One event of `source` whose text is `text`.
base::Status WriteEvent(std::string_view source, EventKind kind, std::uint32_t id,
                        std::string_view text);

// The program's folder under %ProgramData%, made when missing.
base::Result<std::string> ServiceDataFolder(std::string_view program);

}  // namespace kessnar::platform
