/*
 * Reads a timestamp at fixed positions: the digits and separators of the date and time are checked
 * first, then an optional fraction, then a zone that must end the text. Anything out of place
 * gives nothing, and the result is the UTC instant.
 */
#include "history/time.hpp"

#include <charconv>
#include <chrono>

namespace kessnar::history {

namespace {

// Exactly `width` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  // Tested before reading, so a text that is too short fails here. Callers ask for four digits at
  // most, so `value` stays under 10,000.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool separatorAt(std::string_view text, std::size_t at, char separator) {
  return at < text.size() && text[at] == separator;
}

}  // namespace

std::optional<base::WallTime> ParseRfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!separatorAt(text, 4, '-') || !separatorAt(text, 7, '-') || !separatorAt(text, 13, ':') ||
      !separatorAt(text, 16, ':') || (!separatorAt(text, 10, 'T') && !separatorAt(text, 10, ' '))) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // `ok` refuses dates such as 30 February. Second 60 is let through, as in a leap second, and the
  // sum below carries it into the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (separatorAt(text, at, '.')) {
    ++at;
    std::int64_t scale = 100'000'000;
    const std::size_t first = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // The first digit weighs 100,000,000 ns, the next ones a tenth each time: ".25" gives
      // 200,000,000 + 50,000,000. From the tenth digit on the scale is 0, so extra digits are
      // accepted and dropped.
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (at == first) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (separatorAt(text, at, 'Z') && at + 1 == text.size()) {
    // UTC
  } else if ((separatorAt(text, at, '+') || separatorAt(text, at, '-')) && at + 6 == text.size() &&
             separatorAt(text, at + 3, ':')) {
    const auto hours = digits(text, at + 1, 2);
    const auto minutes = digits(text, at + 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = std::chrono::minutes(*hours * 60 + *minutes);
    if (text[at] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const auto midnight = std::chrono::sys_days(date);
  // The offset is subtracted to reach UTC: 23:37:07+01:00 becomes 22:37:07Z, and a negative offset
  // adds time.
  return base::WallTime(midnight) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::nanoseconds(nanos) - offset;
}

}  // namespace kessnar::history
