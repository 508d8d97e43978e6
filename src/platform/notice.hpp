#pragma once

// Desktop notices: a short message for the person at the machine.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace kessnar::platform {

enum class Urgency : std::uint8_t { Low, Normal, Critical };

// Shows `title` and `text` as a desktop notification: through notify-send
// (the session bus's notification service) on Linux, as a notification-area
// balloon on Windows. Blocks for a few seconds at most.
base::Status ShowDesktopNotice(std::string_view title, std::string_view text, Urgency urgency);

}  // namespace kessnar::platform
