#pragma once

// The energy each GPU used since the loop started.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::monitor {

// Sums, check after check, the driver's energy counter of each GPU: a counter
// that went back (the driver was reloaded) counts from its new start, so the
// total never goes back. A GPU without a counter has its power integrated
// over time instead, and is marked so.
class EnergyMeter {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Sets SessionEnergyJ (and SessionEnergyIntegrated) of every GPU that has
  // a counter or a power reading, as of `now`.
  void Add(std::vector<models::GPU>& gpus, Time now);

 private:
  struct Track {
    std::int64_t index = 0;
    std::optional<double> counterJ;  // at the last check
    std::optional<double> powerW;    // at the last check
    Time at{};
    double totalJ = 0;
    bool integrated = false;
  };

  std::vector<Track> tracks_;
};

}  // namespace kessnar::monitor
