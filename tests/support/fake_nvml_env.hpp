#pragma once

#include <optional>
#include <string>

// An environment variable of the process as it is now, also one the test set
// after the start (the C runtime's copy on Windows would miss it).
std::optional<std::string> FakeNvmlSetting(const char* name);
