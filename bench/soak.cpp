// Runs the monitoring loop over a fixed provider for 10,000 checks (or the
// number given) at a 100 µs interval and prints the resident set and the open
// descriptors at checks 10, 1,000 and the last. Fails when descriptors leaked,
// and with --check-rss when the resident set grew by more than 5 % after check
// 1,000 (the first checks still fault in code and heap pages; under ASan the
// quarantine keeps freed memory, so the figure means nothing there). Built
// with the sanitizers, LeakSanitizer reports any leak at exit.
// With --top the checks are the live view's frames instead: a snapshot, the
// view updated, a key pressed, the frame laid out and written to /dev/null.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "fixed_provider.hpp"
#include "monitor/monitor.hpp"
#include "top/session.hpp"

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

// Runs `frames` frames of the live view, calling `measured` after each.
void viewFrames(monitor::Monitor& engine, bench::FixedProvider& provider, std::int64_t frames,
                const std::function<void(std::int64_t)>& measured) {
  top::Session session({});
  std::ofstream sink("/dev/null", std::ios::binary);
  const std::u32string keys = U"jjjjskkkse?e";
  for (std::int64_t frame = 1; frame <= frames; ++frame) {
    session.Update(engine.CollectSnapshot(), *provider.TopProcesses(10), "12:34:56");
    (void)session.Press({.code = platform::KeyCode::Char, .ch = keys[frame % keys.size()]});
    sink << session.Frame({.color = true, .utf8 = true}, {.columns = 132, .rows = 43});
    measured(frame);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t checks = 10'000;
  bool checkRSS = false;
  bool top = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--check-rss") {
      checkRSS = true;
    } else if (arg == "--top") {
      top = true;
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
  const auto measured = [&](std::int64_t count) {
    if (count == early) atEarly = Measure();
    if (count == warm) atWarm = Measure();
    if (count == checks) {
      atEnd = Measure();
      stop.request_stop();
    }
  };
  if (top) {
    viewFrames(engine, provider, checks, measured);
  } else {
    monitor::LoopEnv env = monitor::SystemLoopEnv();
    env.writeLine = [&](std::string_view line) {
      if (line.starts_with("[MONITOR]")) measured(++done);
    };
    engine.SetLoopEnv(std::move(env));
    if (auto run = engine.Start(stop.get_token()); !run) {
      std::cerr << "soak: " << run.error().message() << "\n";
      return 1;
    }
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
