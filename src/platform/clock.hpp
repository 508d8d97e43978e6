#pragma once

// The OS clocks.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include "base/clock.hpp"

namespace kessnar::platform {

base::WallTime WallNow();
// Local broken-down time from the OS's own time-zone rules.
base::LocalTime ToLocal(base::WallTime t);

}  // namespace kessnar::platform
