// Runs the monitoring loop over a fixed provider for 10,000 checks (or the
// number given) at a 100 µs interval and prints the resident set and the open
// descriptors at checks 10, 1,000 and the last. Fails when descriptors leaked,
// and with --check-rss when the resident set grew by more than 5 % after check
// 1,000 (the first checks still fault in code and heap pages; under ASan the
// quarantine keeps freed memory, so the figure means nothing there). Built
// with the sanitizers, LeakSanitizer reports any leak at exit.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "fixed_provider.hpp"
#include "monitor/monitor.hpp"

namespace {

using namespace kessnar;

struct Usage {
  std::int64_t rssKB = -1;
  std::int64_t fds = 0;
};

std::int64_t ResidentKB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

Usage Measure() {
  Usage usage{.rssKB = ResidentKB(), .fds = 0};
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++usage.fds;
  }
  return usage;
}

void Print(std::int64_t check, const Usage& usage) {
  std::cout << "check " << check << ": VmRSS " << usage.rssKB << " kB, open fds " << usage.fds
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t checks = 10'000;
  bool checkRSS = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--check-rss") {
      checkRSS = true;
    } else {
      checks = std::stoll(std::string(arg));
    }
  }
  constexpr std::int64_t early = 10, warm = 1'000;
  if (checks <= warm) {
    std::cerr << "soak: more than " << warm << " checks needed\n";
    return 2;
  }

  bench::FixedProvider provider;
  monitor::Settings settings;
  settings.interval = std::chrono::microseconds(100);
  settings.swap = true;
  monitor::Monitor engine(provider, provider, settings);
  std::stop_source stop;
  std::int64_t done = 0;
  Usage atEarly, atWarm, atEnd;
  monitor::LoopEnv env = monitor::SystemLoopEnv();
  env.writeLine = [&](std::string_view line) {
    if (!line.starts_with("[MONITOR]")) return;
    ++done;
    if (done == early) atEarly = Measure();
    if (done == warm) atWarm = Measure();
    if (done == checks) {
      atEnd = Measure();
      stop.request_stop();
    }
  };
  engine.SetLoopEnv(std::move(env));
  if (auto run = engine.Start(stop.get_token()); !run) {
    std::cerr << "soak: " << run.error().message() << "\n";
    return 1;
  }

  Print(early, atEarly);
  Print(warm, atWarm);
  Print(checks, atEnd);
  const double growth =
      100.0 * static_cast<double>(atEnd.rssKB - atWarm.rssKB) / static_cast<double>(atWarm.rssKB);
  std::cout << "VmRSS growth after check " << warm << ": " << growth << " %\n";
  if (atEnd.fds != atEarly.fds) {
    std::cerr << "soak: descriptors leaked\n";
    return 1;
  }
  if (checkRSS && growth > 5) {
    std::cerr << "soak: resident set grew\n";
    return 1;
  }
  return 0;
}
