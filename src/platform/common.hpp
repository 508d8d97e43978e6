#pragma once

// Pieces both implementations share; not part of the platform's interface.

#include <chrono>

#include "base/error.hpp"

namespace kessnar::platform {

// "délai dépassé (30s)": the cause when a tool outlives its time limit.
base::Error TimeoutError(std::chrono::milliseconds timeout);

}  // namespace kessnar::platform
