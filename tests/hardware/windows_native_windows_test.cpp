/*
 * Runs the native readings against the real system, without injected data. Since the figures vary
 * from machine to machine, the tests check ranges, ordering and the one process they can be sure
 * of: their own.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "hardware/windows/windows_native.hpp"

namespace kessnar::hardware {
namespace {

TEST(WindowsNativeReal, CPULoadFromTheSystemsTimes) {
  CPUSampler sampler = systemTimesSampler();
  sampler.StartWindow();
  // The second round has no StartWindow of its own and measures from the sample before.
  for (int i = 0; i < 2; ++i) {
    const auto load = sampler.Load();
    ASSERT_TRUE(load) << load.error().message();
    EXPECT_GE(load->Percentage, 0);
    EXPECT_LE(load->Percentage, 100);
    EXPECT_EQ(load->UsedMB, load->Percentage);
    EXPECT_EQ(load->TotalMB, 100);
  }
}

TEST(WindowsNativeReal, OwnProcessAmongTheLargest) {
  // The count is set far above a usual number of processes, so that a small one like this is not
  // cut off.
  const auto processes = nativeTopProcesses(100000);
  ASSERT_TRUE(processes) << processes.error().message();
  const auto own = std::ranges::find(*processes, static_cast<std::int64_t>(::GetCurrentProcessId()),
                                     &models::Process::PID);
  ASSERT_NE(own, processes->end());
  // The executable's name without its ".exe".
  EXPECT_EQ(own->Name, "test_hardware");
  EXPECT_GT(own->RAMMB, 1);
  EXPECT_EQ(own->VRAMMB, -1);
  EXPECT_TRUE(std::ranges::is_sorted(*processes, std::ranges::greater{}, &models::Process::RAMMB));

  const auto top = nativeTopProcesses(0);
  ASSERT_TRUE(top) << top.error().message();
  // A count of 0 means five, or fewer if fewer are running.
  EXPECT_EQ(top->size(), std::min<std::size_t>(5, processes->size()));
}

}  // namespace
}  // namespace kessnar::hardware
