/*
 * Takes the system's idle, kernel and user times in one call and joins each split FILETIME into a
 * single 64-bit count of 100 ns units.
 */
#include "platform/system_times.hpp"

#include <windows.h>

#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

base::Result<SystemTimes> GetSystemTimes() {
  FILETIME idle{}, kernel{}, user{};
  if (!::GetSystemTimes(&idle, &kernel, &user)) {
    return base::fail(windows::LastError("GetSystemTimes"));
  }
  // Windows includes idle time in the kernel time, so the sum of all three would count idle twice.
  return SystemTimes{.idle = Ticks(idle), .kernel = Ticks(kernel), .user = Ticks(user)};
}

}  // namespace kessnar::platform
