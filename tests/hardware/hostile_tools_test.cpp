// Badly behaved GPU tools: each run ends in a probe failure within the time
// limit, and leaves no process and no descriptor behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "census.hpp"
#include "hardware/nvidia/smi.hpp"
#include "hardware/runner.hpp"
#include "platform/files.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Long enough for a tool to start under Wine on a busy machine.
constexpr auto limit = 10s;

struct HostileCase {
  std::string name;
  std::string behaviour;  // the fake tool's <key>.hostile
  std::string out;        // what it prints first
  std::string cause;      // found in the probe's error
};

// The fixed seed gives the same bytes on each run, so a failure can be replayed. At 200,000 bytes
// the output stays well under the 4 Mio limit, which leaves its content as the reason to fail.
std::string Garbage() {
  std::mt19937 bytes(7);
  std::string garbage(200'000, '\0');
  for (char& c : garbage) c = static_cast<char>(bytes());
  return garbage;
}

const std::string gpuLine = "0, 1000, 8000\n";

// The cause expected for "close" spells out the 10s of limit, so the two have to change together.
std::vector<HostileCase> Cases() {
  return {
      {"crash", "crash", gpuLine, std::string(census::AbortCause())},
      {"100 Mio", "flood", "", "sortie trop volumineuse (plus de 4 Mio)"},
      {"octets binaires", "", Garbage(), "nvidia-smi: "},
      {"sortie fermée", "close", gpuLine, "délai dépassé (10s)"},
      {"petit-enfant", "grandchild", gpuLine,
       "sortie gardée ouverte par un processus lancé par l'outil"},
  };
}

std::vector<std::int64_t> RecordedPids(const testing::ToolFixture& tools) {
  std::vector<std::int64_t> pids;
  const std::string log = platform::ReadFile(tools.dir() + "/pids.log").value_or("");
  for (std::string_view line : base::Split(log, '\n')) {
    // A line that is no number is skipped and an unreadable log counts as empty, so trouble here
    // shows as a wrong pid count in the test.
    if (auto pid = base::ParseInt(base::TrimSpace(line))) pids.push_back(*pid);
  }
  return pids;
}

// Killed processes are reaped by someone else, a moment later.
std::size_t StillRunning(const std::vector<std::int64_t>& pids) {
  const auto patience = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::size_t running = 0;
    for (const std::int64_t pid : pids) running += census::Running(pid);
    // Past the deadline the number still alive is returned, so a stuck process fails an
    // expectation instead of hanging the test.
    if (running == 0 || std::chrono::steady_clock::now() > patience) return running;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(HostileTools, EachFailsTheProbeAndLeavesNothingBehind) {
  for (const HostileCase& hostile : Cases()) {
    SCOPED_TRACE(hostile.name);
    testing::ToolFixture tools;
    tools.Reply("gpu", hostile.out);
    if (!hostile.behaviour.empty()) tools.Write("gpu.hostile", hostile.behaviour);

    // Counted after the fixture's files are written, and again before pids.log is opened, so the
    // two counts enclose the probe and not the test's own file work.
    const std::size_t handlesBefore = census::OpenHandles();
    const auto start = std::chrono::steady_clock::now();
    const auto gpus = nvidiaGPUList("nvidia-smi", limit);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::size_t handlesAfter = census::OpenHandles();
    const std::vector<std::int64_t> pids = RecordedPids(tools);
    const std::size_t running = StillRunning(pids);

    // error() below needs a failed result. ASSERT leaves the whole test, so the cases after a
    // wrong answer do not run.
    ASSERT_FALSE(gpus) << "the probe answered";
    EXPECT_THAT(gpus.error().message(), HasSubstr(hostile.cause));
    EXPECT_EQ(handlesAfter, handlesBefore);
    // The grandchild case logs two processes, the tool and the one it starts; the other cases log
    // one.
    EXPECT_EQ(pids.size(), hostile.behaviour == "grandchild" ? 2u : 1u);
    EXPECT_EQ(running, 0u);
    std::cout << "[hostile] " << hostile.name << " | "
              << base::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(took))
              << " | descripteurs " << handlesBefore << " -> " << handlesAfter << " | processus "
              << pids.size() << " lancés, " << running << " restants | "
              << gpus.error().message().substr(0, 120) << "\n";
  }
}

}  // namespace
}  // namespace kessnar::hardware
