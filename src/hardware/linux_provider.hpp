#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hardware/provider.hpp"
#include "hardware/runner.hpp"
#include "platform/platform.hpp"

namespace kessnar::hardware {

// The kernel's cumulative jiffies of the /proc/stat "cpu " line.
struct CPUTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle + iowait
};

// Measurements of a Linux machine from /proc and /sys under `root`, so tests
// can point it at a fixture tree; GPUs through "nvidia-smi".
//
// The previous /proc/stat sample is the one state kept between calls; like
// every provider it serves one caller at a time.
class LinuxProvider : public HardwareProvider {
 public:
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  // The window of the first CPU measurement.
  static constexpr std::chrono::milliseconds cpuWindow{150};

  explicit LinuxProvider(std::string root = "/",
                         std::chrono::milliseconds toolTimeout = defaultToolTimeout,
                         std::int64_t pageSize = platform::PageSize(), Sleeper sleep = {});

  // Takes the first /proc/stat sample now, so that whatever runs before the
  // first GetCPU (other probes, a slow nvidia-smi) counts toward its window.
  void StartCPUWindow();

  Result<std::vector<models::ActiveModel>> GetActiveModels() override;
  Result<models::Resource> GetCPU() override;
  Result<std::vector<models::GPU>> GetGPUList() override;
  Result<models::Resource> GetRAM() override;
  Result<models::Resource> GetSwap() override;
  Result<std::vector<models::TempSensor>> GetTemps() override;
  Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override;
  Result<std::vector<models::Process>> VRAMProcesses() override;

 private:
  std::filesystem::path root_;
  std::chrono::milliseconds toolTimeout_;
  std::int64_t pageSize_;
  Sleeper sleep_;
  std::optional<CPUTimes> lastCPU_;
  std::optional<std::chrono::steady_clock::time_point> windowStart_;

  void finishStartedWindow();
};

}  // namespace kessnar::hardware
