#pragma once

// Memory figures of the machine.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <cstdint>

#include "base/error.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

// The size of a memory page in bytes.
std::int64_t PageSize();

struct PhysicalMemory {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
};
// Windows: the system's memory status, the error being its message text.
// POSIX: the kernel's figures (sysinfo).
Result<PhysicalMemory> ReadPhysicalMemory();

}  // namespace kessnar::platform
