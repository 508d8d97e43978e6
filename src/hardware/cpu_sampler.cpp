/*
 * Turns cumulative processor counters into a busy percentage by comparing two samples. Load sets a
 * fresh reading against last_, then stores it there, so successive calls measure adjoining
 * intervals. StartWindow can open the first interval early, and Load then sleeps only for what
 * remains of it.
 */
#include "hardware/cpu_sampler.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace kessnar::hardware {

// From total 1000, idle 800 to total 1200, idle 950: 50 busy of 200, so 25 %.
std::optional<models::Resource> cpuLoadBetween(const CPUTimes& before, const CPUTimes& after) {
  if (after.total <= before.total) return std::nullopt;
  const std::uint64_t total = after.total - before.total;
  // An idle counter that went backwards counts as no idle time; the unsigned subtraction would
  // wrap.
  const std::uint64_t idle = after.idle > before.idle ? after.idle - before.idle : 0;
  const std::uint64_t busy = total > idle ? total - idle : 0;
  const double load =
      std::clamp(static_cast<double>(busy) / static_cast<double>(total) * 100, 0.0, 100.0);
  return models::Resource{.UsedMB = load, .TotalMB = 100, .Percentage = load};
}

CPUSampler::CPUSampler(Reader read, std::string frozen, Sleeper sleep)
    : read_(std::move(read)), frozen_(std::move(frozen)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

void CPUSampler::StartWindow() {
  auto now = read_();
  if (!now) return;  // Load reports it
  last_ = *now;
  windowStart_ = std::chrono::steady_clock::now();
}

void CPUSampler::finishStartedWindow() {
  if (!windowStart_) return;
  const auto elapsed = std::chrono::steady_clock::now() - *windowStart_;
  // Cleared so that later calls to Load don't wait again.
  windowStart_.reset();
  if (elapsed < window) sleep_(window - elapsed);
}

base::Result<models::Resource> CPUSampler::Load() {
  finishStartedWindow();
  auto now = read_();
  if (!now) return base::fail(now.error());
  // Without an earlier sample, or with no time counted since it (counters
  // also restart when CPUs go offline), measure over a short window.
  if (!last_ || now->total <= last_->total) {
    last_ = *now;
    sleep_(window);
    now = read_();
    if (!now) return base::fail(now.error());
  }
  // last_ advances even when the comparison below fails.
  const CPUTimes before = std::exchange(last_, *now).value_or(*now);
  if (auto load = cpuLoadBetween(before, *now)) return *load;
  return base::fail(frozen_);
}

}  // namespace kessnar::hardware
