/*
 * Feeds a Summarizer synthetic checks in time order, calls Finish after the last, and examines the
 * Summary: first how a long series is reduced to columns, then where periods of pressure begin and
 * end.
 */
#include "history_report/summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace kessnar::history_report {
namespace {

using namespace std::chrono_literals;

// With totalMB at 100, the used megabytes and the percentage are the same number, so an expected
// value holds whichever of them is charted.
history::Entry check(base::WallTime at, double ram, models::Status status) {
  return {.time = at,
          .status = status,
          .memory = history::Figure{.usedMB = ram, .totalMB = 100, .percentage = ram},
          .cpu = std::nullopt,
          .swap = std::nullopt,
          .gpus = {},
          .temps = {},
          .holders = {},
          .suggestions = {},
          .models = {}};
}

// A week at 2 s fits in the columns, and no peak or trough is lost on the way.
TEST(Summarizer, DecimatesToTheColumnsKeepingEachExtreme) {
  constexpr std::size_t columns = 100;
  // Seven days of 86,400 s, one check every 2 s: 604,800 / 2 = 302,400.
  constexpr int checks = 302'400;
  Summarizer summarizer(columns);
  const base::WallTime start{std::chrono::sys_days{std::chrono::year{2026} / 12 / 1}};
  for (int i = 0; i < checks; ++i) {
    double ram = 50;
    if (i == 123'457) ram = 99;
    if (i == 250'001) ram = 3;
    summarizer.Add(check(start + i * 2s, ram, models::Status::OK));
  }
  const Summary summary = summarizer.Finish();
  EXPECT_EQ(summary.checks, static_cast<std::uint64_t>(checks));
  ASSERT_EQ(summary.charts.size(), 1u);
  const std::vector<Bucket>& buckets = summary.charts[0].series.at(0).buckets;
  EXPECT_LE(buckets.size(), columns);
  EXPECT_GT(buckets.size(), columns / 2);
  EXPECT_LE(summary.statuses.size(), columns);
  const auto most = std::ranges::max(buckets, {}, &Bucket::max);
  const auto least = std::ranges::min(buckets, {}, &Bucket::min);
  EXPECT_EQ(most.max, 99);
  EXPECT_EQ(least.min, 3);
  // The other checks are all 50, so min and max differ only in a bucket that took in an outlier.
  // Two such buckets mean 99 and 3 landed apart.
  EXPECT_EQ(std::ranges::count_if(buckets, [](const Bucket& b) { return b.min != b.max; }), 2);
  ASSERT_TRUE(summary.ramPeak);
  EXPECT_EQ(summary.ramPeak->time, start + 123'457 * 2s);
}

TEST(Summarizer, PeriodsRunFromTheFirstCheckUnderPressureToTheFirstBackToOK) {
  using models::Status;
  Summarizer summarizer(50);
  const base::WallTime start{std::chrono::sys_days{std::chrono::year{2026} / 12 / 1}};
  // At 10 s steps, the first period opens at 10 s and closes with the OK at 30 s; the second opens
  // at 40 s and, with no OK after it, ends at the last check.
  const Status statuses[] = {Status::OK, Status::Warning, Status::Critical,
                             Status::OK, Status::Warning, Status::Warning};
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    history::Entry entry = check(start + i * 10s, 50, statuses[i]);
    if (i == 2)
      entry.holders.push_back(
          {.pid = 7, .process = "trainer", .gpuIndex = 0, .memoryMB = 900, .kind = "vram"});
    summarizer.Add(entry);
  }
  const Summary summary = summarizer.Finish();
  ASSERT_EQ(summary.periods.size(), 2u);
  EXPECT_EQ(summary.periods[0].start, start + 10s);
  EXPECT_EQ(summary.periods[0].end, start + 30s);
  EXPECT_EQ(summary.periods[0].worst, Status::Critical);
  ASSERT_EQ(summary.periods[0].top.size(), 1u);
  EXPECT_EQ(summary.periods[0].top[0].process, "trainer");
  EXPECT_FALSE(summary.periods[0].open);
  EXPECT_TRUE(summary.periods[1].open);
  EXPECT_EQ(summary.periods[1].end, start + 50s);
  // Counts the checks that are not OK (indexes 1, 2, 4 and 5), not the periods.
  EXPECT_EQ(summary.alerts, 4u);
}

}  // namespace
}  // namespace kessnar::history_report
