#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"
#include "platform/platform.hpp"

namespace kessnar::hardware {

// CREATE_NO_WINDOW: no console window flashes up while a tool runs.
inline constexpr std::uint32_t createNoWindow = 0x08000000;

// A hung tool must not freeze the monitor: past this it is killed.
inline constexpr std::chrono::milliseconds defaultToolTimeout{30'000};

// Asks for a hidden window and creation without a console window.
void hideWindow(platform::Command& command);

// Runs `name` (looked up on PATH) with `args`; its standard output unchanged.
// Fails with "<name> indisponible ou en échec: <cause>".
base::Result<std::string> runCmdWin(std::string_view name, std::vector<std::string> args,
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
