#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gpu_counters.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/system_times.hpp"
#include "platform/thermal_zones.hpp"

namespace kessnar::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(SystemTimesWindows, KernelIncludesIdleAndTimeMovesOn) {
  const auto before = GetSystemTimes();
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_GE(before->kernel, before->idle);
  // Busy for a few clock ticks, so that the counters move.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
  }
  const auto after = GetSystemTimes();
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_GT(after->kernel + after->user, before->kernel + before->user);
  EXPECT_GE(after->idle, before->idle);
}

std::optional<ProcessMemory> Own(const std::vector<ProcessMemory>& snapshot) {
  const auto own = std::ranges::find(snapshot, static_cast<std::int64_t>(::GetCurrentProcessId()),
                                     &ProcessMemory::pid);
  if (own == snapshot.end()) return std::nullopt;
  return *own;
}

// Memory committed but never touched is no part of the working set; once
// written it is: what sets the working set apart from the other sizes.
TEST(ProcessSnapshotWindows, OwnProcessWithItsWorkingSet) {
  constexpr std::size_t size = 64 << 20;
  void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);

  const auto untouched = ProcessSnapshot();
  ASSERT_TRUE(untouched) << untouched.error().message();
  EXPECT_GT(untouched->size(), 1u);
  const auto before = Own(*untouched);
  ASSERT_TRUE(before) << "own pid missing from the snapshot";
  EXPECT_EQ(before->imageName, "test_platform.exe");
  EXPECT_GT(before->workingSetBytes, 1u << 20);
  EXPECT_LT(before->workingSetBytes, size);

  std::fill_n(static_cast<volatile char*>(block), size, 1);
  const auto touched = ProcessSnapshot();
  ASSERT_TRUE(touched) << touched.error().message();
  const auto after = Own(*touched);
  ASSERT_TRUE(after);
  EXPECT_GE(after->workingSetBytes, before->workingSetBytes + size * 9 / 10);
  ::VirtualFree(block, 0, MEM_RELEASE);
}

// First in the program, while WMI still has to start: a query given no time
// is abandoned, and the calls made before it ends are refused at once; both
// may answer later.
TEST(ThermalZonesWindows, AbandonedQueryHoldsBackTheNextOnes) {
  const auto hurried = ThermalZoneTemperatures(std::chrono::milliseconds(1));
  if (hurried.tenthsKelvin ||
      hurried.tenthsKelvin.error().message() != "WMI: délai dépassé (1ms)") {
    GTEST_SKIP() << "WMI answered within 1 ms";
  }
  EXPECT_TRUE(hurried.mayAnswerLater);
  const std::string refused = "WMI: la requête précédente n'a toujours pas répondu";
  for (;;) {
    const auto next = ThermalZoneTemperatures(std::chrono::seconds(20));
    if (next.tenthsKelvin || next.tenthsKelvin.error().message() != refused) break;
    EXPECT_TRUE(next.mayAnswerLater);
    ::Sleep(10);
  }
}

// Wine answers with no zone at all, Windows without the ACPI zones with an
// error: either comes well before the limit, and the next call is not
// refused as still running.
TEST(ThermalZonesWindows, AnswersOrFailsWithinItsLimit) {
  for (int call = 0; call < 2; ++call) {
    const auto zones = ThermalZoneTemperatures(std::chrono::seconds(20));
    if (zones.tenthsKelvin) {
      for (const double tenths : *zones.tenthsKelvin) EXPECT_GT(tenths, 0);
      continue;
    }
    const std::string& message = zones.tenthsKelvin.error().message();
    EXPECT_THAT(message, HasSubstr("WMI"));
    EXPECT_THAT(message, Not(HasSubstr("délai dépassé")));
    EXPECT_THAT(message, Not(HasSubstr("toujours")));
  }
}

// Wine has no GPU counters: absent for good, said at once.
TEST(GPUCountersWindows, AnswersOrFailsCleanly) {
  const auto counters = GPUProcessLocalUsage();
  if (counters.values) {
    for (const CounterValue& counter : *counters.values) {
      EXPECT_GE(counter.value, 0) << counter.instance;
    }
    return;
  }
  EXPECT_THAT(counters.values.error().message(), HasSubstr("GPU Process Memory"));
  if (counters.values.error().message().contains("absent")) {
    EXPECT_FALSE(counters.mayAnswerLater);
  }
}

TEST(GPUCountersWindows, AdaptersHaveTheirNames) {
  const auto adapters = DisplayAdapters();
  if (!adapters) {
    EXPECT_THAT(adapters.error().message(), HasSubstr("DXGI"));
    return;
  }
  for (const DisplayAdapter& adapter : *adapters) EXPECT_FALSE(adapter.description.empty());
}

}  // namespace
}  // namespace kessnar::platform
