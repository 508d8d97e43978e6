#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/provider.hpp"
#include "hardware/runner.hpp"
#include "platform/platform.hpp"

namespace kessnar::hardware {

// The Windows probes: nvidia-smi.exe, PowerShell queries and
// GlobalMemoryStatusEx. Keeps nothing between calls but the tools' time limit.
class WindowsProvider final : public HardwareProvider {
 public:
  explicit WindowsProvider(std::chrono::milliseconds toolTimeout = defaultToolTimeout)
      : toolTimeout_(toolTimeout) {}

  Result<std::vector<models::ActiveModel>> GetActiveModels() override;
  Result<models::Resource> GetCPU() override;
  Result<std::vector<models::GPU>> GetGPUList() override;
  Result<models::Resource> GetRAM() override;
  Result<models::Resource> GetSwap() override;
  Result<std::vector<models::TempSensor>> GetTemps() override;
  Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override;
  Result<std::vector<models::Process>> VRAMProcesses() override;

 private:
  std::chrono::milliseconds toolTimeout_;
};

// Physical memory from a filled memory-status record: used = total - available.
Result<models::Resource> ramFromMemoryStatus(const platform::MemoryStatusEx& status);

// The CPU query's output (the mean load, in percent) as a Resource clamped to 0..100.
Result<models::Resource> parseCPULoad(std::string_view out);

// The PowerShell script listing the n processes with the largest working sets.
std::string processListScript(std::int64_t n);

}  // namespace kessnar::hardware
