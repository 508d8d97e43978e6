#pragma once

// What a test process holds and what still runs, counted the way each OS can.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kessnar::hardware::census {

// Descriptors (POSIX) or handles (Windows) this process has open.
std::size_t OpenHandles();
// Whether the process runs (an ended one that nobody reaped yet does not).
bool Running(std::int64_t pid);
// How a run reports a tool that called abort().
std::string_view AbortCause();

}  // namespace kessnar::hardware::census
