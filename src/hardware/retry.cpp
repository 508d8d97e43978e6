/*
 * Schedules when a failed source is asked again. Failed lengthens the wait and fixes the next
 * attempt, Due compares that moment with the steady clock, and Reset ends the wait. Once the
 * moment has passed, Due stays true until Failed or Reset is called.
 */
#include "hardware/retry.hpp"

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "platform/clock.hpp"

namespace kessnar::hardware {

namespace {

constexpr std::chrono::minutes firstDelay{1};
constexpr std::chrono::minutes longestDelay{15};

}  // namespace

RetryClock SystemRetryClock() {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .timeOfDayAfter =
              [](std::chrono::seconds wait) {
                return base::TimeOfDayText(platform::ToLocal(platform::WallNow() + wait));
              }};
}

RetryDelay::RetryDelay(RetryClock clock) : clock_(std::move(clock)) {}

void RetryDelay::Failed() {
  // Doubling 8 minutes gives 16, which the cap cuts to 15; after Reset the wait starts at 1 again.
  delay_ = waiting_ ? std::min(delay_ * 2, longestDelay) : firstDelay;
  waiting_ = true;
  nextAttempt_ = clock_.now() + delay_;
  nextText_ = "nouvel essai à " + clock_.timeOfDayAfter(delay_);
}

void RetryDelay::Reset() {
  waiting_ = false;
  delay_ = std::chrono::minutes(0);
  nextText_.clear();
}

bool RetryDelay::Due() const { return waiting_ && clock_.now() >= nextAttempt_; }

}  // namespace kessnar::hardware
