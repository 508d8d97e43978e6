#pragma once

// Windows command lines: one string that the child splits again with the
// MSVC rules (CommandLineToArgvW and the C runtime agree on what we produce).

#include <string>
#include <string_view>
#include <vector>

namespace kessnar::platform::windows {

// One argument quoted so that it reads back unchanged (Go's syscall.EscapeArg):
// quoted when empty or holding a space or tab; backslashes doubled before a
// quote and before the closing quote; quotes escaped.
std::string EscapeArg(std::string_view arg);

// The program path (a token of its own: no escapes apply to it) followed by
// the escaped arguments.
std::string MakeCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace kessnar::platform::windows
