/*
 * Converts between UTF-8 bytes and code points, with no state between calls. Decoding classifies
 * the lead byte once to learn the length, the limits of the second byte and the lead's own payload
 * bits, then folds in six bits from each following byte; the first mismatch ends it. Encoding
 * picks the length from the value alone and does not check it.
 */
#include "base/utf8.hpp"

namespace kessnar::base::utf8 {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte depends on the first one; this is what
// rules out overlong forms, surrogates and values past U+10FFFF.
struct Lead {
  std::size_t size;
  unsigned char secondLow;
  unsigned char secondHigh;
  char32_t bits;
};

// Size 0 marks a byte that cannot start a sequence: a continuation byte, C0, C1, or F5 and above.
// ED must be tested before the E1..EF range that contains it, or surrogates would pass.
Lead Classify(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, char32_t{b} & 0x1Fu};
  if (b == 0xE0) return {3, 0xA0, 0xBF, 0};
  if (b == 0xED) return {3, 0x80, 0x9F, 0xD};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF, char32_t{b} & 0x0Fu};
  if (b == 0xF0) return {4, 0x90, 0xBF, 0};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, char32_t{b} & 0x07u};
  if (b == 0xF4) return {4, 0x80, 0x8F, 4};
  return {0, 0, 0, 0};
}

}  // namespace

Rune Decode(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1};
  const Lead lead = Classify(first);
  // The length is compared before any further byte is read, so a sequence cut off at the end never
  // indexes past the view.
  if (lead.size == 0 || text.size() < lead.size) return {RuneError, 1};
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < lead.secondLow || second > lead.secondHigh) return {RuneError, 1};
  // For E2 82 AC the lead gives 2, the second byte makes it 0x82, and the loop's last byte makes
  // it 0x20AC.
  char32_t value = (lead.bits << 6) | (second & 0x3Fu);
  for (std::size_t i = 2; i < lead.size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(next)) return {RuneError, 1};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, lead.size};
}

void Append(std::string& out, char32_t rune) {
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

}  // namespace kessnar::base::utf8
