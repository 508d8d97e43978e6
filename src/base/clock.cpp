/*
 * Formats times and durations as text, using integer arithmetic throughout so that fractions come
 * out exact. Small helpers append to a string owned by the caller, and the public functions chain
 * them in reading order. Local times are printed field by field as given, with no range check,
 * while the UTC form first splits its nanosecond count into seconds and fraction.
 */
#include "base/clock.hpp"

#include <charconv>

namespace kessnar::base {

namespace {

// Zero-padded decimal of at least `width` digits.
void AppendPadded(std::string& out, std::int64_t value, int width) {
  // Enough for any signed 64-bit value, which takes at most 20 characters.
  char buffer[24];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  const auto digits = static_cast<int>(result.ptr - buffer);
  if (digits < width) out.append(static_cast<std::size_t>(width - digits), '0');
  out.append(buffer, result.ptr);
}

// The separator goes after the date, so the caller can append the time of day straight away.
std::string DateText(int year, int month, int day, char separator) {
  std::string out;
  AppendPadded(out, year, 4);
  out += '-';
  AppendPadded(out, month, 2);
  out += '-';
  AppendPadded(out, day, 2);
  out += separator;
  return out;
}

void AppendTimeOfDay(std::string& out, std::int64_t hour, std::int64_t minute,
                     std::int64_t second) {
  AppendPadded(out, hour, 2);
  out += ':';
  AppendPadded(out, minute, 2);
  out += ':';
  AppendPadded(out, second, 2);
}

// ".5", ".000123": `value` as the fraction of 10^digits, without trailing
// zeros; nothing when it is zero.
void AppendFraction(std::string& out, std::uint64_t value, int digits) {
  // Division yields the lowest digit first, so digits are collected backwards and zeros are
  // skipped until one counts. With nine digits, 50000 drops four zeros and comes out as ".00005".
  std::string reversed;
  bool significant = false;
  for (int i = 0; i < digits; ++i, value /= 10) {
    const auto digit = static_cast<char>('0' + value % 10);
    significant = significant || digit != '0';
    if (significant) reversed.push_back(digit);
  }
  if (!significant) return;
  out += '.';
  out.append(reversed.rbegin(), reversed.rend());
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string DateTimeText(const LocalTime& t) {
  std::string out = DateText(t.year, t.month, t.day, ' ');
  AppendTimeOfDay(out, t.hour, t.minute, t.second);
  return out;
}

std::string TimeOfDayText(const LocalTime& t) {
  std::string out;
  AppendTimeOfDay(out, t.hour, t.minute, t.second);
  return out;
}

std::string Rfc3339Utc(WallTime t) {
  using namespace std::chrono;
  // Split in plain integers: whole seconds or days counted back in
  // nanoseconds would overflow near the ends of the representable range.
  constexpr std::int64_t perSecond = nanosPerSecond;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t fraction = count % perSecond;
  std::int64_t wholeSeconds = count / perSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative fraction. One
  // nanosecond before the epoch becomes second -1 and fraction 999999999, printed as
  // 23:59:59.999999999.
  if (fraction < 0) {
    fraction += perSecond;
    --wholeSeconds;
  }
  const sys_seconds second{seconds{wholeSeconds}};
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970.
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{second - day};
  std::string out =
      DateText(static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
               static_cast<int>(unsigned{date.day()}), 'T');
  AppendTimeOfDay(out, time.hours().count(), time.minutes().count(), time.seconds().count());
  AppendFraction(out, static_cast<std::uint64_t>(fraction), 9);
  out += 'Z';
  return out;
}

// Go's time.Duration.String(): hours, minutes and seconds with a decimal
// fraction; below one second the largest unit among ms, µs and ns.
std::string DurationText(Duration d) {
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  // Unsigned so that the most negative duration has a magnitude too.
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out = negative ? "-" : "";
  // Without this return, zero would reach the unit choice below and read "0ns".
  if (u == 0) return "0s";
  constexpr auto second = static_cast<std::uint64_t>(nanosPerSecond);
  if (u < second) {
    struct Unit {
      std::uint64_t size;
      int digits;
      const char* name;
    };
    // The digit count matches the unit size, so the remainder prints as its fraction: 1500 ns is 1
    // and 500 of 1000, hence "1.5µs".
    const Unit unit = u < 1'000       ? Unit{1, 0, "ns"}
                      : u < 1'000'000 ? Unit{1'000, 3, "\u00B5s"}
                                      : Unit{1'000'000, 6, "ms"};
    AppendUnsigned(out, u / unit.size);
    AppendFraction(out, u % unit.size, unit.digits);
    out += unit.name;
    return out;
  }
  const std::uint64_t totalSeconds = u / second;
  const std::uint64_t hours = totalSeconds / 3600;
  const std::uint64_t minutes = totalSeconds / 60 % 60;
  if (hours > 0) {
    AppendUnsigned(out, hours);
    out += 'h';
  }
  // Once hours are written, zero minutes are too: 3605 seconds read "1h0m5s".
  if (hours > 0 || minutes > 0) {
    AppendUnsigned(out, minutes);
    out += 'm';
  }
  AppendUnsigned(out, totalSeconds % 60);
  AppendFraction(out, u % second, 9);
  out += 's';
  return out;
}

}  // namespace kessnar::base
