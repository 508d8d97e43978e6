#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kessnar::base {

using Duration = std::chrono::nanoseconds;  // signed 64-bit count of nanoseconds
inline constexpr std::int64_t nanosPerSecond = 1'000'000'000;
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Broken-down local time, as the OS's time-zone rules give it.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "2025-03-07 09:05:02"
std::string DateTimeText(const LocalTime& t);
// "09:05:02"
std::string TimeOfDayText(const LocalTime& t);
// RFC 3339 in UTC with up to nine fraction digits, no trailing zeros:
// "2026-12-16T23:37:07.5Z".
std::string Rfc3339Utc(WallTime t);
// Duration text: "2s", "1m30s", "1h0m0s", "1.5s", "500ms", "0s".
std::string DurationText(Duration d);

}  // namespace kessnar::base
