#include <windows.h>

#include "platform/platform.hpp"

namespace kessnar::platform {

std::int64_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace kessnar::platform
