#pragma once

// The program as a Windows service: registered with the service manager,
// started by it at boot, logging to %ProgramData% and to the event log.
// Beside the detached --daemon, which stays what it is.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "monitor/settings.hpp"

namespace kessnar::service {

inline constexpr std::string_view serviceName = "kessnar-cli";
inline constexpr std::string_view displayName = "KESSNAR moniteur RAM/VRAM";

struct Options {
  monitor::Settings settings;
  std::string logFile;  // empty: kessnar.log in the service's %ProgramData% folder
};

// How a service command went: the lines to print, and the exit status kind.
struct Outcome {
  enum class Kind : std::uint8_t { Done, Failed, Refused };  // Refused: exit 2
  Kind kind = Kind::Done;
  std::vector<std::string> lines;     // standard output
  std::vector<std::string> warnings;  // standard error
};

// The arguments the manager starts the service with.
std::vector<std::string> ServiceArguments(const Options& opts);

// Registers (or updates) the service with the options given, and its event source.
Outcome Install(const Options& opts);
// Stops and removes it, and its event source.
Outcome Uninstall();
// The service itself, when the manager started it; refused otherwise.
Outcome Run(const Options& opts);

}  // namespace kessnar::service
