#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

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
