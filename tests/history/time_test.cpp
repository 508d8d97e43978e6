/*
 * Round-trips timestamps: each text goes through ParseRfc3339, and whatever it accepts is written
 * back in UTC by base::Rfc3339Utc and compared with the table.
 */
#include "history/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kessnar::history {
namespace {

TEST(ParseRfc3339, ReadsWhatTheRecorderWritesAndOffsets) {
  struct Case {
    std::string text;
    std::string utc;  // as base::Rfc3339Utc writes it back; empty when refused
  };
  const Case cases[] = {
      {"2026-12-16T23:37:07.5Z", "2026-12-16T23:37:07.5Z"},
      {"2026-12-16T23:37:07.123456789Z", "2026-12-16T23:37:07.123456789Z"},
      {"2026-12-17T01:07:07+01:30", "2026-12-16T23:37:07Z"},
      {"2026-12-16 20:00:00-05:00", "2026-12-17T01:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2026-02-29T00:00:00Z", ""},
      {"2026-12-16T24:00:00Z", ""},
      {"2026-12-16T23:37:07", ""},
      {"2026-12-16T23:37:07.Z", ""},
      {"2026-12-16T23:37:07Zjunk", ""},
      {"2026-12-16", ""},
      {"hier", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseRfc3339(c.text);
    // A refusal becomes the empty string, so one comparison covers both outcomes. For
    // 2026-12-17T01:07:07+01:30 the 90 minutes are subtracted, giving 23:37:07Z the day before.
    EXPECT_EQ(parsed ? base::Rfc3339Utc(*parsed) : "", c.utc) << c.text;
  }
}

}  // namespace
}  // namespace kessnar::history
