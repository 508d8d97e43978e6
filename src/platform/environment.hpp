#pragma once

// The process environment.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(std::string_view name);
// The whole environment, "NAME=value" entries in the OS's order.
std::vector<std::string> Environment();
// Sets a variable of this process's environment, or removes it when `value`
// is nothing; children started afterwards inherit the change.
Status SetEnv(std::string_view name, std::optional<std::string_view> value);
// This machine's name, as the network knows it.
Result<std::string> HostName();

}  // namespace kessnar::platform
