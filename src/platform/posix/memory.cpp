/*
 * Reads the machine's RAM figures through sysinfo(2) and returns them in bytes.
 */
#include "platform/memory.hpp"

#include <sys/sysinfo.h>

#include <cerrno>
#include <system_error>

namespace kessnar::platform {

Result<PhysicalMemory> ReadPhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return base::fail(std::generic_category().message(errno));
  // The counts come in mem_unit bytes: 1000 with unit 4096 gives 4096000.
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  return PhysicalMemory{.totalBytes = info.totalram * unit,
                        .availableBytes = (info.freeram + info.bufferram) * unit};
}

}  // namespace kessnar::platform
