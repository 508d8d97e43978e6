/*
 * Compares the text forms of local times, UTC instants and durations with exact strings. The two
 * table tests walk their cases in one loop, where EXPECT_EQ lets the later cases run after a
 * mismatch. Both tables reach the two ends of a signed 64-bit nanosecond count, where careless
 * arithmetic overflows first.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kessnar::base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Counts from midnight UTC, because sys_days holds whole days since 1970-01-01. Sums such as 23h +
// 37min + 7s convert to nanoseconds without loss.
WallTime At(year_month_day date, nanoseconds sinceMidnight) {
  return WallTime{sys_days{date}} + sinceMidnight;
}

TEST(LocalTimeText, PadsEveryField) {
  const LocalTime t{2025, 3, 7, 9, 5, 2};
  EXPECT_EQ(DateTimeText(t), "2025-03-07 09:05:02");
  EXPECT_EQ(TimeOfDayText(t), "09:05:02");
  EXPECT_EQ(DateTimeText(LocalTime{987, 12, 31, 23, 59, 59}), "0987-12-31 23:59:59");
}

TEST(Rfc3339Utc, WritesUpToNineFractionDigitsWithoutTrailingZeros) {
  struct Case {
    WallTime time;
    std::string want;
  };
  // The case one nanosecond before the epoch needs its seconds rounded down, not towards zero:
  // -1ns is second -1 plus 999999999ns, hence 23:59:59.999999999 of the day before.
  const Case cases[] = {
      {WallTime{}, "1970-01-01T00:00:00Z"},
      {At(2026y / 12 / 16, 23h + 37min + 7s), "2026-12-16T23:37:07Z"},
      {At(2026y / 12 / 16, 23h + 37min + 7s + 500ms), "2026-12-16T23:37:07.5Z"},
      {At(2026y / 1 / 2, 3h + 4min + 5s + 120ms), "2026-01-02T03:04:05.12Z"},
      {At(2026y / 1 / 2, 3h + 4min + 5s + 123ms), "2026-01-02T03:04:05.123Z"},
      {At(2026y / 1 / 2, 3h + 4min + 5s + 123456789ns), "2026-01-02T03:04:05.123456789Z"},
      {At(2024y / 2 / 29, 1ns), "2024-02-29T00:00:00.000000001Z"},
      {WallTime{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
      {At(2026y / 3 / 1, 10us), "2026-03-01T00:00:00.00001Z"},
      // The ends of a 64-bit count of nanoseconds.
      {WallTime{nanoseconds{std::numeric_limits<std::int64_t>::max()}},
       "2262-04-11T23:47:16.854775807Z"},
      {WallTime{nanoseconds{std::numeric_limits<std::int64_t>::min()}},
       "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rfc3339Utc(c.time), c.want);
}

TEST(DurationText, FollowsGoDurationString) {
  struct Case {
    Duration d;
    std::string want;
  };
  // Below one second a single unit is used, so 1500ns gives 1.5µs. From one second up the lower
  // units stay even when zero, so 1h gives 1h0m0s. The minimum has no positive counterpart in 64
  // bits, so it cannot simply be negated before formatting.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {500ms, "500ms"},
      {1001us, "1.001ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {2s, "2s"},
      {1s + 1ns, "1.000000001s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {1h + 1min + 1s + 1ms, "1h1m1.001s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {Duration{std::numeric_limits<std::int64_t>::max()}, "2562047h47m16.854775807s"},
      {Duration{std::numeric_limits<std::int64_t>::min()}, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationText(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace kessnar::base
