#pragma once

#include <optional>
#include <string_view>

#include "base/clock.hpp"

namespace kessnar::history {

// "2026-12-16T23:37:07.5Z" or "2026-12-16T23:37:07+01:00" (a space may stand
// for the T); nothing for any other text or an impossible date.
std::optional<base::WallTime> ParseRfc3339(std::string_view text);

}  // namespace kessnar::history
