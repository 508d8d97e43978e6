#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "hardware/cpu_sampler.hpp"
#include "hardware/nvidia/nvml.hpp"
#include "hardware/probe.hpp"
#include "hardware/provider.hpp"
#include "hardware/runner.hpp"
#include "hardware/windows/windows_native.hpp"
#include "platform/memory.hpp"

namespace kessnar::hardware {

// The Windows probes: each figure from the system in-process first (NVML,
// GetSystemTimes, the process snapshot, WMI, GlobalMemoryStatusEx), then from
// nvidia-smi.exe or a PowerShell query; the PDH counters fill in per-process
// VRAM under WDDM. Its sources refer to it, so it stays where it was made.
class WindowsProvider final : public HardwareProvider {
 public:
  explicit WindowsProvider(std::chrono::milliseconds toolTimeout = defaultToolTimeout,
                           ProbeMode mode = ProbeMode::Auto);
  WindowsProvider(const WindowsProvider&) = delete;
  WindowsProvider& operator=(const WindowsProvider&) = delete;

  // Takes the first CPU sample now, so that whatever runs before the first
  // GetCPU counts toward its window.
  void StartCPUWindow();

  Result<models::Resource> GetCPU() override;
  Result<std::vector<models::GPU>> GetGPUList() override;
  Result<models::Resource> GetRAM() override;
  Result<models::Resource> GetSwap() override;
  Result<std::vector<models::TempSensor>> GetTemps() override;
  Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override;
  Result<std::vector<models::Process>> VRAMProcesses() override;
  Result<models::HolderListing> VRAMHolders() override;
  std::vector<models::SourceFailure> TakeSourceFailures() override { return failures_.Take(); }

 private:
  std::chrono::milliseconds toolTimeout_;
  ProbeMode mode_;
  FailureLog failures_;
  NvmlSession nvml_;
  CPUSampler cpuSampler_;
  WmiThermalZone wmi_;
  WddmVRAM wddm_;
  Chain<models::Resource> cpu_;
  Chain<std::vector<models::GPU>> gpus_;
  Chain<std::vector<models::TempSensor>> gpuTemps_;
  Chain<std::vector<models::TempSensor>> cpuTemps_;
  Chain<std::vector<models::Process>> topProcesses_;
  Chain<std::vector<models::Process>> vramProcesses_;
  Chain<std::vector<models::VRAMHolder>> holders_;
  std::vector<std::int64_t> gpuIndexes_;  // the last GPU list's
  std::int64_t topCount_ = 5;
};

// Physical memory from a filled memory-status record: used = total - available.
Result<models::Resource> ramFromPhysicalMemory(const platform::PhysicalMemory& memory);

}  // namespace kessnar::hardware
