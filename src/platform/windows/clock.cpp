#include <windows.h>

#include <chrono>

#include "platform/clock.hpp"

namespace kessnar::platform {

namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t fileTimeUnixEpoch = 116444736000000000;

FILETIME ToFileTime(base::WallTime t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const std::int64_t ticks =
      std::chrono::floor<Ticks>(t.time_since_epoch()).count() + fileTimeUnixEpoch;
  const auto value = static_cast<std::uint64_t>(ticks);
  return FILETIME{.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu),
                  .dwHighDateTime = static_cast<DWORD>(value >> 32)};
}

}  // namespace

base::WallTime WallNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The Win32 time-zone rules, with the daylight-saving state of the given
// moment; the C runtime's reading of TZ plays no part.
base::LocalTime ToLocal(base::WallTime t) {
  const FILETIME fileTime = ToFileTime(t);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&fileTime, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    local = utc;
  }
  return base::LocalTime{.year = local.wYear,
                         .month = local.wMonth,
                         .day = local.wDay,
                         .hour = local.wHour,
                         .minute = local.wMinute,
                         .second = local.wSecond};
}

}  // namespace kessnar::platform
