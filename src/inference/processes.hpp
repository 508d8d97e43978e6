#pragma once

// The processes behind the servers: who listens on a port, whose child a
// GPU memory holder is.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kessnar::inference {

struct ProcessLookup {
  // `likely`: the process found last time for that port, 0 when none.
  std::function<std::optional<std::int64_t>(std::uint16_t port, std::int64_t likely)> listeningPid;
  std::function<std::optional<std::int64_t>(std::int64_t pid)> parentPid;
};

// This machine's: Linux reads `procRoot` (/proc/net/tcp{,6} and the
// descriptors), Windows asks the system's TCP table and process snapshot.
ProcessLookup SystemProcesses(const std::string& procRoot);

}  // namespace kessnar::inference
