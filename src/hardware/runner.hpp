#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::hardware {

// A hung tool must not freeze the monitor: past this it is killed.
inline constexpr std::chrono::milliseconds defaultToolTimeout{30'000};

// Runs `name` (looked up on PATH) with `args`; its standard output unchanged.
// Fails with "<name> indisponible ou en échec: <cause>".
base::Result<std::string> runTool(std::string_view name, std::vector<std::string> args,
                                  std::chrono::milliseconds timeout = defaultToolTimeout);

// Runs powershell.exe -NoProfile -NonInteractive -Command <script>.
// Fails with "PowerShell indisponible ou en échec: <cause>".
base::Result<std::string> runPowershell(std::string_view script,
                                        std::chrono::milliseconds timeout = defaultToolTimeout);

}  // namespace kessnar::hardware
