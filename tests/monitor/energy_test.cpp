/*
 * Checks the energy total kept for a GPU over a session, from an energy counter where there is one
 * and from power over time otherwise. A helper feeds readings to one meter, two virtual seconds
 * apart, and collects the running totals.
 */
#include "monitor/energy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace kessnar::monitor {
namespace {

using namespace std::chrono_literals;

struct Reading {
  std::optional<double> counterJ;
  std::optional<double> powerW;
};

// The session totals the meter gives at checks two seconds apart.
std::vector<std::optional<double>> totals(const std::vector<Reading>& readings,
                                          bool* integrated = nullptr) {
  EnergyMeter meter;
  EnergyMeter::Time now{};
  std::vector<std::optional<double>> seen;
  for (const Reading& reading : readings) {
    // The GPU record is new at each check, so the earlier total can only come from the meter.
    std::vector<models::GPU> gpus(1);
    gpus[0].EnergyJ = reading.counterJ;
    gpus[0].PowerW = reading.powerW;
    meter.Add(gpus, now);
    seen.push_back(gpus[0].SessionEnergyJ);
    if (integrated != nullptr) *integrated = gpus[0].SessionEnergyIntegrated;
    now += 2s;
  }
  return seen;
}

// The first reading sets the base, so it counts 0. Then 1500 - 1000 adds 500, the drop to 200 adds
// the 200 counted since the reset, and 700 - 200 adds 500: 1200 J. Power is present too, but the
// counter is preferred.
TEST(EnergyMeter, TheCounterAfterAResetCountsFromItsNewStart) {
  bool integrated = true;
  EXPECT_EQ(totals({{1000, 90}, {1500, 90}, {200, 90}, {700, 90}}, &integrated),
            (std::vector<std::optional<double>>{0, 500, 700, 1200}));
  EXPECT_FALSE(integrated);
}

TEST(EnergyMeter, WithoutACounterPowerIsIntegratedOverTime) {
  bool integrated = false;
  // 100 W then 200 W over 2 s: 300 J; then 200 W for 2 s: 400 J more.
  EXPECT_EQ(totals({{std::nullopt, 100}, {std::nullopt, 200}, {std::nullopt, 200}}, &integrated),
            (std::vector<std::optional<double>>{0, 300, 700}));
  EXPECT_TRUE(integrated);
}

TEST(EnergyMeter, NothingToCountLeavesTheTotalOut) {
  EXPECT_EQ(totals({{std::nullopt, std::nullopt}}),
            (std::vector<std::optional<double>>{std::nullopt}));
}

}  // namespace
}  // namespace kessnar::monitor
