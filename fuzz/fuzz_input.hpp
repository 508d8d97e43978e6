#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kessnar::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its NUL bytes: argument vectors and file sets alike.
inline std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = text.find('\0');
    parts.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    text.remove_prefix(nul + 1);
  }
}

// Ends the run as a crash so libFuzzer keeps the input.
[[noreturn]] inline void Violated() { __builtin_trap(); }

inline void Require(bool holds) {
  if (!holds) Violated();
}

}  // namespace kessnar::fuzz
