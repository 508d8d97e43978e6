#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

struct ProcessMemory {
  std::int64_t pid = 0;
  // As the system names the process: "chrome.exe", "System"; empty for the
  // idle process.
  std::string imageName;
  std::uint64_t workingSetBytes = 0;
  std::int64_t parentPid = 0;  // the process that created it (it may have ended since)
};

// Every process with its working set, from one system snapshot: no process is
// opened, so none can refuse access or end half-read. Windows:
// NtQuerySystemInformation(SystemProcessInformation). Elsewhere: not supported.
base::Result<std::vector<ProcessMemory>> ProcessSnapshot();

}  // namespace kessnar::platform
