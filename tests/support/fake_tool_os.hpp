#pragma once

// What the fake tool does through the OS directly, to play a badly behaved tool.

#include <cstdint>
#include <string>
#include <vector>

namespace kessnar::testing {

// Closes this process's standard output and error.
void CloseOutput();

// Starts `program` with `args`, sharing our standard output and error, and
// does not wait for it; its process id, or -1.
std::int64_t StartSharingOutput(const std::string& program, const std::vector<std::string>& args);

}  // namespace kessnar::testing
