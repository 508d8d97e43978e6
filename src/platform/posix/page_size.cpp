#include <unistd.h>

#include "platform/memory.hpp"

namespace kessnar::platform {

std::int64_t PageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  // POSIX allows -1 here; every Linux page is at least 4 KiB.
  return size > 0 ? size : 4096;
}

}  // namespace kessnar::platform
