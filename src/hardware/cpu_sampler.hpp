#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// Cumulative processor time as the OS counts it, in its own unit (jiffies,
// 100 ns ticks).
struct CPUTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // part of total
};

// The busy share of processor time between two samples, in the CPU record
// (UsedMB = Percentage = load, TotalMB = 100); nothing when no time elapsed
// between them.
std::optional<models::Resource> cpuLoadBetween(const CPUTimes& before, const CPUTimes& after);

// Keeps the previous sample, so that each measurement covers the time since
// the one before (the service's interval). Serves one caller at a time.
class CPUSampler {
 public:
  using Reader = std::function<base::Result<CPUTimes>()>;
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  // The window of a measurement without an earlier sample.
  static constexpr std::chrono::milliseconds window{150};

  // `frozen` is the failure when the counters did not move over a window; a
  // failed read gives the reader's own error.
  CPUSampler(Reader read, std::string frozen, Sleeper sleep = {});

  // Takes the first sample now, so that whatever runs before the first Load
  // counts toward its window.
  void StartWindow();
  base::Result<models::Resource> Load();

 private:
  Reader read_;
  std::string frozen_;
  Sleeper sleep_;
  std::optional<CPUTimes> last_;
  std::optional<std::chrono::steady_clock::time_point> windowStart_;

  void finishStartedWindow();
};

}  // namespace kessnar::hardware
