#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace kessnar::platform {

// Processor time since boot, summed over every processor, in 100 ns units.
// Kernel time includes idle time, as the system counts it.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Windows: GetSystemTimes. Elsewhere: not supported.
base::Result<SystemTimes> GetSystemTimes();

}  // namespace kessnar::platform
