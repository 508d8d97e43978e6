#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

// One instance of a performance counter with a wildcard instance.
struct CounterValue {
  std::string instance;  // "pid_1234_luid_0x00000000_0x0000C6A6_phys_0"
  double value = 0;
};

struct GPUCounterReadings {
  // Every instance of \GPU Process Memory(*)\Local Usage (bytes), from one
  // collection; instances that ended before being read are left out.
  base::Result<std::vector<CounterValue>> values;
  // After a failure: whether asking again may answer. Not when pdh.dll or
  // the counter is absent (Windows before 10 1709, Wine, other systems).
  bool mayAnswerLater = false;
};

GPUCounterReadings GPUProcessLocalUsage();

struct DisplayAdapter {
  std::string description;
  std::uint32_t vendorId = 0;  // PCI vendor: 0x10DE for NVIDIA
  // The adapter's locally unique id, as the counters' instance names spell it.
  std::uint32_t luidHigh = 0;
  std::uint32_t luidLow = 0;
};

// The display adapters DXGI lists, software ones included. Windows only.
base::Result<std::vector<DisplayAdapter>> DisplayAdapters();

}  // namespace kessnar::platform
