#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kessnar::fuzz {

// Strict RFC 8259 reading of a whole document that must also be valid UTF-8
// text: no overlong forms, no surrogates (escaped ones only in pairs), nothing
// above U+10FFFF. Returns what is wrong and where, or nothing when it is valid.
std::optional<std::string> CheckStrictJson(std::string_view text);

}  // namespace kessnar::fuzz
