#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kessnar::hardware {

// The clocks a retry schedule reads: a steady one to wait on, and the local
// time of day a wait ends at, for the diagnostics.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string(std::chrono::seconds)> timeOfDayAfter;
};
// The OS's clocks.
RetryClock SystemRetryClock();

// When a source that failed for good (a library absent, a class missing) is
// asked again: a driver may be loaded later, at boot or after an update.
// 1 minute after the failure, then 2, 4, 8, and every 15 minutes after that.
class RetryDelay {
 public:
  explicit RetryDelay(RetryClock clock = SystemRetryClock());

  // It failed for good (again): the next attempt waits the next delay.
  void Failed();
  // It answered, or failed in a way that may pass: no wait any more.
  void Reset();

  // Whether a waiting source may be asked now.
  bool Due() const;
  // "nouvel essai à 14:05:07": the same text until the next attempt.
  const std::string& Next() const { return nextText_; }

 private:
  RetryClock clock_;
  bool waiting_ = false;
  std::chrono::minutes delay_{0};
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::string nextText_;
};

}  // namespace kessnar::hardware
