#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"
#include "platform/process.hpp"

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

// The three nvidia-smi queries; `tool` is "nvidia-smi.exe" on Windows and
// "nvidia-smi" on Linux.

// GPU memory; a failed run gives "nvidia-smi indisponible (GPU NVIDIA requis): <runner error>".
base::Result<std::vector<models::GPU>> nvidiaGPUList(std::string_view tool,
                                                     std::chrono::milliseconds timeout);
// Processes holding GPU memory; a failed run gives the runner's error unchanged.
base::Result<std::vector<models::Process>> nvidiaComputeApps(std::string_view tool,
                                                             std::chrono::milliseconds timeout);
// GPU temperatures; the runner's or the parser's error.
base::Result<std::vector<models::TempSensor>> nvidiaTemps(std::string_view tool,
                                                          std::chrono::milliseconds timeout);

}  // namespace kessnar::hardware
