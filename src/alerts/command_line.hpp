#pragma once

// A command given as one option value, split into its words without a
// shell: nothing in it is expanded, run or redirected.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::alerts {

// Words are separated by blanks; 'single' quotes keep everything literally,
// "double" quotes too except \" and \\. A backslash outside quotes is itself
// (a Windows path). Fails on an unclosed quote or an empty command.
base::Result<std::vector<std::string>> SplitCommandLine(std::string_view text);

}  // namespace kessnar::alerts
