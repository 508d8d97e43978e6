#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kessnar::base::utf8 {

inline constexpr char32_t RuneError = 0xFFFD;

// One decoded character. An invalid or truncated sequence decodes as
// RuneError with size 1, so callers step over bad input one byte at a time.
struct Rune {
  char32_t value;
  std::size_t size;
};

// Decodes the character at the start of `text` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
Rune Decode(std::string_view text);

// Appends the UTF-8 encoding of a valid character.
void Append(std::string& out, char32_t rune);

}  // namespace kessnar::base::utf8
