#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::base {

// Trims Unicode white space (UTF-8 encoded; line ends, NEL, NBSP, U+2000..U+200A,
// U+2028/2029, U+202F, U+205F, U+3000, U+1680, ...) from both ends.
std::string_view TrimSpace(std::string_view text);

// Trims every character of `cutset` (ASCII only) from both ends.
std::string_view TrimChars(std::string_view text, std::string_view cutset);

// Splits at every occurrence of `sep`; n < 0: no limit, otherwise at most n
// parts (the last holds the rest).
std::vector<std::string_view> Split(std::string_view text, char sep, int n = -1);

// Go-style %q: double quotes, backslash escapes for '"', '\\', control
// characters (\a\b\f\n\r\t\v, \xNN, \uNNNN), invalid UTF-8 bytes as \xNN;
// printable non-ASCII letters stay as they are.
std::string Quote(std::string_view text);

// printf-style %.Nf, correctly rounded (std::to_chars), identical on every target.
std::string Fixed(double value, int decimals);

// Unicode simple lower-case mapping of UTF-8 text (invalid bytes kept as they are).
std::string ToLower(std::string_view text);

// Reads a signed decimal integer (optional sign, digits only, whole text).
Result<std::int64_t> ParseInt(std::string_view text);

// Reads a real in decimal notation (optional sign, digits, point, exponent;
// also inf/nan spellings), whole text.
Result<double> ParseFloat(std::string_view text);

}  // namespace kessnar::base
