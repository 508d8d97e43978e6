#pragma once

#include <chrono>
#include <string>

#include "hardware/retry.hpp"

namespace kessnar::testing {

// A steady clock that moves only when told; times of day read "t=Ns" from its start.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};

  void Advance(std::chrono::seconds by) { now += by; }

  hardware::RetryClock Retry() {
    return {.now = [this] { return now; },
            .timeOfDayAfter =
                [this](std::chrono::seconds wait) {
                  const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                      now.time_since_epoch() + wait);
                  return "t=" + std::to_string(at.count()) + "s";
                }};
  }
};

}  // namespace kessnar::testing
