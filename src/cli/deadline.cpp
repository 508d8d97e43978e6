#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/cli.hpp"

namespace kessnar::cli {

namespace {

constexpr std::chrono::hours longestWait{24 * 365 * 100};

// Shared with the measuring thread, which may outlive the wait.
struct Pending {
  std::mutex lock;
  std::condition_variable done;
  std::optional<models::SystemStats> stats;
};

}  // namespace

std::optional<models::SystemStats> snapshotWithin(
    const std::function<models::SystemStats()>& measure, std::chrono::seconds limit) {
  auto pending = std::make_shared<Pending>();
  std::thread measuring([pending, &measure] {
    models::SystemStats stats = measure();
    const std::lock_guard hold(pending->lock);
    pending->stats = std::move(stats);
    pending->done.notify_one();
  });
  // The clock's end is some 292 years after boot: a longer wait is no limit.
  const auto wait = std::min<std::chrono::seconds>(limit, longestWait);
  std::unique_lock hold(pending->lock);
  if (!pending->done.wait_for(hold, wait, [&] { return pending->stats.has_value(); })) {
    // A probe stuck in the kernel cannot be interrupted: it ends with the process.
    measuring.detach();
    return std::nullopt;
  }
  hold.unlock();
  measuring.join();
  return std::move(pending->stats);
}

void endNow(int status) { std::_Exit(status); }

std::string deadlineText(std::chrono::seconds limit) {
  return "délai dépassé (" + std::to_string(limit.count()) + "s)";
}

}  // namespace kessnar::cli
