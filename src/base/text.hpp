#pragma once

#include <cstdint>
#include <expected>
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

// Text from outside (a process or model name, a server's error) made safe to
// print in a line: control characters (C0, DEL, C1) shown escaped as \n, \r,
// \t, \xNN or \u00NN, so one line stays one line and no terminal sequence
// passes; everything else, invalid UTF-8 above C1 included, is kept.
std::string Printable(std::string_view text);

// printf-style %.Nf, correctly rounded (std::to_chars), identical on every target.
std::string Fixed(double value, int decimals);

// Whether two texts are equal when ASCII letters are folded to lower case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Unicode simple lower-case mapping of UTF-8 text (invalid bytes kept as they are).
std::string ToLower(std::string_view text);

// Why an integer text was refused, in strconv's two kinds.
enum class IntFault { Syntax, Range };

// Go's strconv.ParseInt(text, base, 64) for base 10 or 0: with base 0 the
// prefixes 0x, 0o, 0b and a lone leading 0 choose the base, and single
// underscores may separate digits.
std::expected<std::int64_t, IntFault> ParseGoInteger(std::string_view text, int base);

// Reads a signed decimal integer (optional sign, digits only, whole text).
Result<std::int64_t> ParseInt(std::string_view text);

// Go's strconv.ParseFloat(text, 64) on the whole text: optional sign, decimal
// digits with a point and exponent (or 0x hexadecimal with a p exponent),
// underscores between digits, inf/infinity/nan in any case. A value too small
// reads as zero; one too large is a range error.
Result<double> ParseFloat(std::string_view text);
// ParseFloat for a measured figure: nan and inf are no measurement.
Result<double> ParseFiniteFloat(std::string_view text);

}  // namespace kessnar::base
