#pragma once

// The console.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <string_view>

#include "base/error.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

// Writes `text` (UTF-8, line ends untranslated) to standard output or error in
// one write; on a Windows console it is shown as UTF-16. Fails only when the
// write fails.
Status WriteStdout(std::string_view text);
Status WriteStderr(std::string_view text);

// Whether standard error is a terminal (a console on Windows), where a
// progress line may be redrawn.
bool StderrIsTerminal();

}  // namespace kessnar::platform
