/*
 * Asks Windows for the memory page size, widened to 64 bits.
 */
#include <windows.h>

#include "platform/memory.hpp"

namespace kessnar::platform {

std::int64_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace kessnar::platform
