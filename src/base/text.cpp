/*
 * Text helpers that follow Go's behaviour: trimming, splitting, quoting, lower-casing and number
 * parsing. Where characters matter, the text is decoded from the front one UTF-8 character at a
 * time, and an invalid byte is recognised by its size of 1. Integers are read as an unsigned
 * magnitude, to which sign and signed limits are applied afterwards. Reals pass a grammar check
 * that also builds a cleaned copy, and std::from_chars computes the value from that copy. Trimming
 * and splitting return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.hpp"

namespace kessnar::base {

namespace {

constexpr std::string_view lowerHex = "0123456789abcdef";

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are consecutive, so one range test replaces eleven cases.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The UTF-8 forms of the non-ASCII white space, to trim from the end without
// decoding backwards.
constexpr std::array<std::string_view, 19> wideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Gives the byte length of one white-space character at the end, or 0 if there is none. TrimSpace
// calls it again after each cut until it gets 0.
std::size_t TrailingSpaceSize(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  for (std::string_view space : wideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

// Both ends are included, so a single character is written with the same value twice.
struct RuneRange {
  char32_t first;
  char32_t last;
};

// Characters that Go's strconv.IsPrint refuses beyond ASCII: controls, format
// characters, non-ASCII spaces, surrogates, private use, noncharacters and the
// large unassigned blocks. Smaller unassigned gaps are left printable.
constexpr RuneRange unprintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},      {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x40000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The mask ignores the plane and the lowest bit: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF of every plane
  return std::none_of(std::begin(unprintable), std::end(unprintable),
                      [r](RuneRange range) { return r >= range.first && r <= range.last; });
}

void AppendHex(std::string& out, char32_t value, int digits) {
  // Starts at the highest digit; for four digits the shifts are 12, 8, 4 and 0. Bits above the
  // asked width are dropped, so the caller must choose a width that holds the value.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(lowerHex[(value >> shift) & 0xF]);
  }
}

void AppendEscapedRune(std::string& out, char32_t r) {
  // Both characters are printable, so this test must come before the one that copies printable
  // characters unchanged.
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    utf8::Append(out, r);
    return;
  }
  constexpr std::string_view controls = "\a\b\f\n\r\t\v";
  constexpr std::string_view letters = "abfnrtv";
  // The cast keeps only the low byte, hence the test for ASCII: U+2007 would otherwise match the
  // bell character and be written "\a".
  if (const std::size_t at = controls.find(static_cast<char>(r)); r < 0x80 && at != controls.npos) {
    out.push_back('\\');
    out.push_back(letters[at]);
    return;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// Simple lower-case mapping by ranges. `delta` is added to the character;
// alternating ranges hold upper/lower pairs starting with an upper-case one.
constexpr int alternate = 0;
// A delta of 0 is free to mark alternating ranges, since a range that changes nothing would not
// need an entry.
struct CaseRange {
  char32_t first;
  char32_t last;
  int delta;
};

// clang-format off
constexpr CaseRange lowerRanges[] = {
    {0x41, 0x5A, 32}, {0xC0, 0xD6, 32}, {0xD8, 0xDE, 32},
    {0x100, 0x12F, alternate}, {0x130, 0x130, -199}, {0x132, 0x137, alternate},
    {0x139, 0x148, alternate}, {0x14A, 0x177, alternate}, {0x178, 0x178, -121},
    {0x179, 0x17E, alternate}, {0x181, 0x181, 210}, {0x182, 0x185, alternate},
    {0x186, 0x186, 206}, {0x187, 0x188, alternate}, {0x189, 0x18A, 205},
    {0x18B, 0x18C, alternate}, {0x18E, 0x18E, 79}, {0x18F, 0x18F, 202},
    {0x190, 0x190, 203}, {0x191, 0x192, alternate}, {0x193, 0x193, 205},
    {0x194, 0x194, 207}, {0x196, 0x196, 211}, {0x197, 0x197, 209},
    {0x198, 0x199, alternate}, {0x19C, 0x19C, 211}, {0x19D, 0x19D, 213},
    {0x19F, 0x19F, 214}, {0x1A0, 0x1A5, alternate}, {0x1A6, 0x1A6, 218},
    {0x1A7, 0x1A8, alternate}, {0x1A9, 0x1A9, 218}, {0x1AC, 0x1AD, alternate},
    {0x1AE, 0x1AE, 218}, {0x1AF, 0x1B0, alternate}, {0x1B1, 0x1B2, 217},
    {0x1B3, 0x1B6, alternate}, {0x1B7, 0x1B7, 219}, {0x1B8, 0x1B9, alternate},
    {0x1BC, 0x1BD, alternate}, {0x1C4, 0x1C4, 2}, {0x1C5, 0x1C5, 1},
    {0x1C7, 0x1C7, 2}, {0x1C8, 0x1C8, 1}, {0x1CA, 0x1CA, 2},
    {0x1CB, 0x1DC, alternate}, {0x1DE, 0x1EF, alternate}, {0x1F1, 0x1F1, 2},
    {0x1F2, 0x1F5, alternate}, {0x1F6, 0x1F6, -97}, {0x1F7, 0x1F7, -56},
    {0x1F8, 0x21F, alternate}, {0x220, 0x220, -130}, {0x222, 0x233, alternate},
    {0x23A, 0x23A, 10795}, {0x23B, 0x23C, alternate}, {0x23D, 0x23D, -163},
    {0x23E, 0x23E, 10792}, {0x241, 0x242, alternate}, {0x243, 0x243, -195},
    {0x244, 0x244, 69}, {0x245, 0x245, 71}, {0x246, 0x24F, alternate},
    {0x370, 0x373, alternate}, {0x376, 0x377, alternate}, {0x37F, 0x37F, 116},
    {0x386, 0x386, 38}, {0x388, 0x38A, 37}, {0x38C, 0x38C, 64},
    {0x38E, 0x38F, 63}, {0x391, 0x3A1, 32}, {0x3A3, 0x3AB, 32},
    {0x3CF, 0x3CF, 8}, {0x3D8, 0x3EF, alternate}, {0x3F4, 0x3F4, -60},
    {0x3F7, 0x3F8, alternate}, {0x3F9, 0x3F9, -7}, {0x3FA, 0x3FB, alternate},
    {0x3FD, 0x3FF, -130}, {0x400, 0x40F, 80}, {0x410, 0x42F, 32},
    {0x460, 0x481, alternate}, {0x48A, 0x4BF, alternate}, {0x4C0, 0x4C0, 15},
    {0x4C1, 0x4CE, alternate}, {0x4D0, 0x52F, alternate}, {0x531, 0x556, 48},
    {0x10A0, 0x10C5, 7264}, {0x10C7, 0x10C7, 7264}, {0x10CD, 0x10CD, 7264},
    {0x13A0, 0x13EF, 38864}, {0x13F0, 0x13F5, 8}, {0x1C90, 0x1CBA, -3008},
    {0x1CBD, 0x1CBF, -3008}, {0x1E00, 0x1E95, alternate}, {0x1E9E, 0x1E9E, -7615},
    {0x1EA0, 0x1EFF, alternate}, {0x1F08, 0x1F0F, -8}, {0x1F18, 0x1F1D, -8},
    {0x1F28, 0x1F2F, -8}, {0x1F38, 0x1F3F, -8}, {0x1F48, 0x1F4D, -8},
    {0x1F59, 0x1F59, -8}, {0x1F5B, 0x1F5B, -8}, {0x1F5D, 0x1F5D, -8},
    {0x1F5F, 0x1F5F, -8}, {0x1F68, 0x1F6F, -8}, {0x1F88, 0x1F8F, -8},
    {0x1F98, 0x1F9F, -8}, {0x1FA8, 0x1FAF, -8}, {0x1FB8, 0x1FB9, -8},
    {0x1FBA, 0x1FBB, -74}, {0x1FBC, 0x1FBC, -9}, {0x1FC8, 0x1FCB, -86},
    {0x1FCC, 0x1FCC, -9}, {0x1FD8, 0x1FD9, -8}, {0x1FDA, 0x1FDB, -100},
    {0x1FE8, 0x1FE9, -8}, {0x1FEA, 0x1FEB, -112}, {0x1FEC, 0x1FEC, -7},
    {0x1FF8, 0x1FF9, -128}, {0x1FFA, 0x1FFB, -126}, {0x1FFC, 0x1FFC, -9},
    {0x2126, 0x2126, -7517}, {0x212A, 0x212A, -8383}, {0x212B, 0x212B, -8262},
    {0x2132, 0x2132, 28}, {0x2160, 0x216F, 16}, {0x2183, 0x2184, alternate},
    {0x24B6, 0x24CF, 26}, {0x2C00, 0x2C2F, 48}, {0x2C60, 0x2C61, alternate},
    {0x2C62, 0x2C62, -10743}, {0x2C63, 0x2C63, -3814}, {0x2C64, 0x2C64, -10727},
    {0x2C67, 0x2C6C, alternate}, {0x2C80, 0x2CE3, alternate}, {0xA640, 0xA66D, alternate},
    {0xA680, 0xA69B, alternate}, {0xA722, 0xA72F, alternate}, {0xA732, 0xA76F, alternate},
    {0xA779, 0xA77C, alternate}, {0xA77E, 0xA787, alternate}, {0xA78B, 0xA78C, alternate},
    {0xA790, 0xA793, alternate}, {0xA796, 0xA7A9, alternate}, {0xFF21, 0xFF3A, 32},
    {0x10400, 0x10427, 40},
};
// clang-format on

static_assert(std::adjacent_find(std::begin(lowerRanges), std::end(lowerRanges),
                                 [](const CaseRange& a, const CaseRange& b) {
                                   // Equality counts as an overlap because both ends belong to
                                   // their range.
                                   return a.last >= b.first || a.first > a.last;
                                 }) == std::end(lowerRanges),
              "lowerRanges must be sorted and disjoint for the binary search");

char32_t LowerRune(char32_t r) {
  // Finds the first range that does not end before the character. The character is then inside
  // that range or in the gap before it, which the next test tells apart.
  const auto* range = std::lower_bound(
      std::begin(lowerRanges), std::end(lowerRanges), r,
      [](const CaseRange& candidate, char32_t rune) { return candidate.last < rune; });
  if (range == std::end(lowerRanges) || r < range->first) return r;
  // Computed in signed integers because many deltas are negative: 0x178 is 376, and 376 - 121
  // gives 255, or 0xFF.
  if (range->delta != alternate) return static_cast<char32_t>(static_cast<int>(r) + range->delta);
  // Counts from the start of the range, not by the character's own parity, as some ranges start on
  // an odd value: 0x139 maps to 0x13A, and 0x13A stays.
  return (r - range->first) % 2 == 0 ? r + 1 : r;
}

// strconv's NumError text: strconv.<function>: parsing "<text>": <reason>.
Error NumberError(std::string_view function, std::string_view text, std::string_view reason) {
  std::string message = "strconv.";
  message.append(function).append(": parsing ").append(Quote(text)).append(": ").append(reason);
  return Error(std::move(message));
}

// Sets the bit that separates the two cases. Other characters change as well ("_" becomes 0x7f),
// so the result is only fit for comparison with lower-case letters.
char LowerAscii(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits, or between a base prefix and a digit
// (strconv's underscoreOK).
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (LowerAscii(s[1]) == 'b' || LowerAscii(s[1]) == 'o' || LowerAscii(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets "0x_1" through.
    saw = '0';
    // Only in hex are a to f digits. In a decimal real the "e" is something else, so "1_e5" is
    // refused.
    hex = LowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      // Catches a leading underscore and a doubled one, as in "1__0".
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  // An underscore at the very end has no digit after it.
  return saw != '_';
}

// strconv.ParseUint(text, base, 64) for base 0 or 10.
std::expected<std::uint64_t, IntFault> ParseGoUnsigned(std::string_view text, int base) {
  if (text.empty()) return std::unexpected(IntFault::Syntax);
  const std::string_view whole = text;
  const bool prefixed = base == 0;
  std::uint64_t radix = 10;
  if (prefixed && text[0] == '0') {
    // A prefix needs at least one character behind it. A bare "0x" is therefore read as octal and
    // fails on the "x", while a bare "0" leaves nothing to read and yields 0.
    const char marker = text.size() >= 3 ? LowerAscii(text[1]) : '\0';
    radix = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    text.remove_prefix(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
  }
  constexpr std::uint64_t maxValue = std::numeric_limits<std::uint64_t>::max();
  // The smallest value that overflows when multiplied by the radix. For radix 10 it is
  // 1844674407370955162.
  const std::uint64_t cutoff = maxValue / radix + 1;
  std::uint64_t value = 0;
  bool underscores = false;
  for (const char c : text) {
    std::uint64_t digit = 0;
    // In base 10 an underscore falls through to the syntax fault below.
    if (c == '_' && prefixed) {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') {
      digit = static_cast<std::uint64_t>(LowerAscii(c) - 'a' + 10);
    } else {
      return std::unexpected(IntFault::Syntax);
    }
    // Letters up to z were given a value above, so this one test refuses "9" in octal and "g" in
    // hex alike.
    if (digit >= radix) return std::unexpected(IntFault::Syntax);
    // Overflow is reported at once, like strconv, even if a bad character follows.
    if (value >= cutoff) return std::unexpected(IntFault::Range);
    const std::uint64_t next = value * radix + digit;
    // The product fitted but the sum may wrap: 18446744073709551610 plus 6 comes out as 0, while
    // plus 5 is still the largest value.
    if (next < value * radix) return std::unexpected(IntFault::Range);
    value = next;
  }
  // Needs the text with its prefix, because an underscore right after the prefix is allowed.
  if (underscores && !UnderscoresOK(whole)) return std::unexpected(IntFault::Syntax);
  return value;
}

// ---- ParseFloat: strconv.ParseFloat(text, 64) ----

// "inf", "infinity" (with an optional sign) and "nan", any case, as the whole text.
std::optional<double> SpecialFloat(std::string_view text) {
  const auto equalsFolded = EqualFoldASCII;
  // Compared before a sign is taken off, so "-nan" and "+nan" are not accepted.
  if (equalsFolded(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  double sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (equalsFolded(text, "inf") || equalsFolded(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// The parts of a well-formed number, underscores removed.
struct FloatText {
  bool negative = false;
  bool hex = false;
  std::string body;  // mantissa and exponent, without sign and 0x prefix
  // Position of the most significant non-zero digit relative to the point
  // plus the exponent: above 0 means a huge value, below 0 a tiny one.
  long magnitude = 0;
};

bool IsMantissaDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f');
}

// Checks the grammar of strconv's readFloat: sign, optional 0x, digits with
// at most one point, an exponent (required for hex), underscores between digits.
std::optional<FloatText> ReadFloat(std::string_view s) {
  FloatText out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  // Asks for a character after the prefix; a bare "0x" is read as the digit 0 followed by trailing
  // text, and refused.
  if (i + 2 < s.size() && s[i] == '0' && LowerAscii(s[i + 1]) == 'x') {
    out.hex = true;
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  long digitsBeforePoint = 0, zerosAfterPoint = 0;
  bool sawNonZero = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      // A second point ends the mantissa and is then refused as trailing text.
      if (sawDot) break;
      sawDot = true;
    } else if (IsMantissaDigit(c, out.hex)) {
      sawDigits = true;
      sawNonZero = sawNonZero || c != '0';
      // Leading zeros do not count: "0012.5" has two digits before the point. In "0.00125" none
      // are counted, and the next line counts two zeros after it.
      if (!sawDot && sawNonZero) ++digitsBeforePoint;
      if (sawDot && !sawNonZero) ++zerosAfterPoint;
    } else {
      break;
    }
    // Underscores skipped this line, since from_chars would stop at one.
    out.body.push_back(c);
  }
  // Refuses the empty text, a lone point or sign, and an exponent without a mantissa.
  if (!sawDigits) return std::nullopt;
  // A hex exponent counts powers of two and a hex digit is worth four of them, so both parts of
  // the magnitude use the same unit.
  const long bitsPerDigit = out.hex ? 4 : 1;
  out.magnitude =
      digitsBeforePoint > 0 ? digitsBeforePoint * bitsPerDigit : -zerosAfterPoint * bitsPerDigit;
  const char exponentMark = out.hex ? 'p' : 'e';
  if (i < s.size() && LowerAscii(s[i]) == exponentMark) {
    out.body.push_back(exponentMark);
    ++i;
    long exponentSign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exponentSign = s[i] == '-' ? -1 : 1;
      out.body.push_back(s[i++]);
    }
    // The exponent needs a digit right after its mark or sign, so "1e", "1e+" and "1e_5" all fail.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    long exponent = 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      out.body.push_back(s[i]);
      // Stops growing once it reaches 100000, which keeps it below a million and free of overflow
      // however long the text is. The body still receives every digit.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    out.magnitude += exponentSign * exponent;
  } else if (out.hex) {
    return std::nullopt;
  }
  // Anything left over, such as the "x" in "1.5x", makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoresOK(s)) return std::nullopt;
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    if (IsAsciiSpace(text.front())) {
      text.remove_prefix(1);
      continue;
    }
    const utf8::Rune rune = utf8::Decode(text);
    // A size of 1 is an ASCII character that is no space or an invalid byte, and both end the
    // trimming.
    if (rune.size == 1 || !IsUnicodeSpace(rune.value)) break;
    text.remove_prefix(rune.size);
  }
  while (const std::size_t size = TrailingSpaceSize(text)) text.remove_suffix(size);
  return text;
}

std::string_view TrimChars(std::string_view text, std::string_view cutset) {
  const std::size_t first = text.find_first_not_of(cutset);
  // Nothing but cut characters: the result is empty yet still points at the end of the text.
  if (first == std::string_view::npos) return text.substr(text.size());
  const std::size_t last = text.find_last_not_of(cutset);
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Split(std::string_view text, char sep, int n) {
  std::vector<std::string_view> parts;
  if (n == 0) return parts;
  // A positive n limits the number of parts and a negative one sets no limit. With n = 2, "a:b:c"
  // stops after "a" and leaves "b:c" whole.
  while (n < 0 || static_cast<int>(parts.size()) < n - 1) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  // The remainder is added even when empty, so empty text gives one empty part and "a:" gives two
  // parts.
  parts.push_back(text);
  return parts;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const utf8::Rune rune = utf8::Decode(text);
    // The size tells an invalid byte from a genuine U+FFFD in the text, which takes three bytes.
    if (rune.size == 1 && rune.value == utf8::RuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendEscapedRune(out, rune.value);
    }
    text.remove_prefix(rune.size);
  }
  out.push_back('"');
  return out;
}

std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Sign, 309 integer digits, the point and the decimals.
  std::string out(static_cast<std::size_t>(312 + std::max(decimals, 0)), '\0');
  // The buffer holds the largest double at the asked precision, so the error code need not be
  // looked at. A negative count of decimals is treated as 0.
  const auto result = std::to_chars(out.data(), out.data() + out.size(), value,
                                    std::chars_format::fixed, std::max(decimals, 0));
  out.resize(static_cast<std::size_t>(result.ptr - out.data()));
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Changes letters only. Setting the case bit blindly, as LowerAscii does, would make "[" equal
  // to "{".
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ToLower(std::string_view text) {
  std::string out;
  // Only a first guess, since lower-casing can change the byte length: U+023A grows from two bytes
  // to three, and U+212A shrinks from three to one.
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Rune rune = utf8::Decode(text);
    if (rune.size == 1 && rune.value == utf8::RuneError) {
      out.push_back(text[0]);  // an invalid byte stays as it is
    } else {
      utf8::Append(out, LowerRune(rune.value));
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

std::expected<std::int64_t, IntFault> ParseGoInteger(std::string_view text, int base) {
  if (text.empty()) return std::unexpected(IntFault::Syntax);
  const bool negative = text[0] == '-';
  // Takes off one sign only; a second one, as in "+-5", reaches the digit loop and is a syntax
  // fault.
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const auto magnitude = ParseGoUnsigned(text, base);
  if (!magnitude) return std::unexpected(magnitude.error());
  // The magnitude of the lowest signed value, 9223372036854775808. It is allowed with a minus sign
  // and out of range without one.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (!negative && *magnitude >= limit) return std::unexpected(IntFault::Range);
  if (negative && *magnitude > limit) return std::unexpected(IntFault::Range);
  // Negates in unsigned arithmetic, where the lowest value has no overflow.
  return negative ? static_cast<std::int64_t>(0 - *magnitude)
                  : static_cast<std::int64_t>(*magnitude);
}

Result<std::int64_t> ParseInt(std::string_view text) {
  // Base 10 knows no prefixes or underscores: "010" is 10, while "0x10" and "1_000" are refused.
  const auto value = ParseGoInteger(text, 10);
  if (value) return *value;
  return fail(
      NumberError("ParseInt", text,
                  value.error() == IntFault::Range ? "value out of range" : "invalid syntax"));
}

Result<double> ParseFloat(std::string_view text) {
  // Must come before the grammar check, which accepts only numbers written with digits.
  if (const auto special = SpecialFloat(text)) return *special;
  const auto parts = ReadFloat(text);
  if (!parts) return fail(NumberError("ParseFloat", text, "invalid syntax"));
  double value = 0;
  const char* first = parts->body.data();
  const char* last = first + parts->body.size();
  const auto format = parts->hex ? std::chars_format::hex : std::chars_format::general;
  const auto result = std::from_chars(first, last, value, format);
  // from_chars reports too large and too small with the same code, so the magnitude decides:
  // "1e400" has 401 and fails, "1e-400" has -399 and becomes zero.
  if (result.ec == std::errc::result_out_of_range) {
    // Too small becomes zero quietly; too large is strconv's range error.
    if (parts->magnitude <= 0) return parts->negative ? -0.0 : 0.0;
    return fail(NumberError("ParseFloat", text, "value out of range"));
  }
  if (result.ec != std::errc() || result.ptr != last) {
    return fail(NumberError("ParseFloat", text, "invalid syntax"));
  }
  // The body carries no sign, so it is applied here, and "-0" keeps its negative zero.
  return parts->negative ? -value : value;
}

Result<double> ParseFiniteFloat(std::string_view text) {
  auto value = ParseFloat(text);
  // ParseFloat takes "inf" and "nan" as successes; this turns them into errors. A failure from
  // ParseFloat is passed on as it is.
  if (value && !std::isfinite(*value)) {
    return fail(NumberError("ParseFloat", text, "not a finite number"));
  }
  return value;
}

namespace {

void AppendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  constexpr char hexDigits[] = "0123456789abcdef";
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(hexDigits[(value >> shift) & 0xf]);
}

}  // namespace

// Makes control characters visible and leaves other text as it was. Unlike Quote it adds no quotes
// and does not double backslashes, so the result is for reading and cannot be turned back
// reliably.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    const utf8::Rune rune = utf8::Decode(text);
    const bool invalid = rune.value == utf8::RuneError && rune.size == 1;
    if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\r') {
      out.append("\\r");
    } else if (byte == '\t') {
      out.append("\\t");
    } else if (byte < 0x20 || byte == 0x7f || (invalid && byte >= 0x80 && byte <= 0x9f)) {
      // A lone byte in the C1 range is read as one by terminals in 8-bit mode.
      AppendHex(out, "\\x", byte, 2);
    } else if (!invalid && rune.value >= 0x80 && rune.value <= 0x9f) {
      AppendHex(out, "\\u", static_cast<unsigned>(rune.value), 4);
    } else {
      // Invalid bytes outside 0x80 to 0x9f are also copied unchanged.
      out.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

}  // namespace kessnar::base
