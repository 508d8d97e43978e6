#pragma once

// Pieces both implementations share; not part of the platform's interface.

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace kessnar::platform {

// "délai dépassé (30s)": the cause when a tool outlives its time limit.
base::Error TimeoutError(std::chrono::milliseconds timeout);
// The cause when a tool writes more than maxToolOutput.
base::Error OutputLimitError();
// The cause when the tool has ended but something it started still holds its
// output open.
base::Error HeldOpenError();

// Why a file is not read: not a regular file.
base::Error NotRegularFileError(const std::string& path);

}  // namespace kessnar::platform
