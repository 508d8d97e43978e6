/*
 * Checks how measured percentages, offloaded models and temperatures turn into a status, and which
 * figures are then named as its reasons. Small builders make a call that measures one thing and
 * leaves the rest empty, so each table row tests one threshold by itself. The reasons test first
 * rates a full set of figures with the same function the program uses, then asks for the
 * explanation of that status. Nothing is shared between tests.
 */
#include "monitor/decision.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kessnar::monitor {
namespace {

using models::Resource;

// Each ordered comparison with NaN is false, so a reading that is not a number reaches no
// threshold and must rate as OK.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The used amount agrees with the percentage, on a total of 1000: 79.9 gives 799 of 1000.
Resource at(double percentage) { return Resource{percentage * 10, 1000, percentage}; }

models::ActiveModel model(bool offload, double offloadPct) {
  models::ActiveModel m;
  m.Name = "llama";
  m.Offload = offload;
  m.OffloadPct = offloadPct;
  return m;
}

// Returns a call to be made later, with the percentage captured by value, so the table can hold it
// after this function has ended. The arguments left as {} stand for figures that were not
// measured.
std::function<std::string_view()> ram(double pct) {
  return [=] { return computeStatus(at(pct), {}, {}, {}, {}); };
}
std::function<std::string_view()> vram(double pct) {
  return [=] { return computeStatus({}, at(pct), {}, {}, {}); };
}
std::function<std::string_view()> cpu(double pct) {
  return [=] { return computeStatus({}, {}, at(pct), {}, {}); };
}
std::function<std::string_view()> swap(double pct) {
  return [=] { return computeStatus({}, {}, {}, at(pct), {}); };
}
std::function<std::string_view()> offload(std::vector<models::ActiveModel> models) {
  return [=] { return computeStatus({}, {}, {}, {}, models); };
}
// Looks the thresholds up by family, so these rows cover the lookup and the rating together.
std::function<std::string_view()> sensor(std::string family, double tempC) {
  return [=] {
    const auto [warn, crit] = TempThresholds(family);
    return tempStatus(tempC, warn, crit);
  };
}

struct RatingCase {
  std::string name;
  std::function<std::string_view()> rate;
  std::string_view want;
};

// Thresholds are inclusive, hence the pairs just below and exactly on each one: RAM at 79.9 is OK
// and at 80 a warning. The overall status is the worst of its parts. Offload goes straight to
// critical from 30 % and counts only when the model is flagged, so 90 % on an unflagged model
// stays OK. A family without thresholds is OK even at 120 °C.
TEST(DecisionTest, RatesEachMeasureAgainstItsThresholds) {
  const RatingCase cases[] = {
      {"RAM 79.9", ram(79.9), "OK"},
      {"RAM 80", ram(80), "WARNING"},
      {"RAM 91.9", ram(91.9), "WARNING"},
      {"RAM 92", ram(92), "CRITICAL"},
      {"RAM NaN", ram(nan), "OK"},
      {"VRAM 74.9", vram(74.9), "OK"},
      {"VRAM 75", vram(75), "WARNING"},
      {"VRAM 85", vram(85), "CRITICAL"},
      {"CPU 79.9", cpu(79.9), "OK"},
      {"CPU 99.9", cpu(99.9), "WARNING"},
      {"CPU 100", cpu(100), "CRITICAL"},
      {"swap 49.9", swap(49.9), "OK"},
      {"swap 50", swap(50), "WARNING"},
      {"swap 80", swap(80), "CRITICAL"},
      {"offload 30", offload({model(true, 30)}), "CRITICAL"},
      {"offload 29.9", offload({model(true, 29.9)}), "OK"},
      {"not offloaded at 90", offload({model(false, 90)}), "OK"},
      {"largest offload counts", offload({model(true, 10), model(true, 40)}), "CRITICAL"},
      {"no models", offload({}), "OK"},
      {"nothing measured", [] { return computeStatus({}, {}, {}, {}, {}); }, "OK"},
      {"RAM warning, VRAM critical", [] { return computeStatus(at(85), at(90), at(10), {}, {}); },
       "CRITICAL"},
      {"RAM critical, rest OK", [] { return computeStatus(at(95), at(10), at(10), at(10), {}); },
       "CRITICAL"},
      {"GPU 69.9 °C", sensor("GPU", 69.9), "OK"},
      {"GPU 70 °C", sensor("GPU", 70), "WARNING"},
      {"GPU 85 °C", sensor("GPU", 85), "CRITICAL"},
      {"CPU 89.9 °C", sensor("CPU", 89.9), "WARNING"},
      {"CPU 90 °C", sensor("CPU", 90), "CRITICAL"},
      {"NVMe 60 °C", sensor("NVMe", 60), "WARNING"},
      {"NVMe 70 °C", sensor("NVMe", 70), "CRITICAL"},
      {"family without thresholds", sensor("Chipset", 120), "OK"},
      {"family compared with its case", sensor("gpu", 99), "OK"},
      {"NaN °C", sensor("GPU", nan), "OK"},
  };
  for (const RatingCase& c : cases) {
    EXPECT_EQ(c.rate(), c.want) << c.name;
  }
}

// Only the figures at the snapshot's own status are named: one rated lower, or
// one not measured, never is.
TEST(DecisionTest, StatusReasonsNameOnlyTheDecidingFigures) {
  const auto snapshot = [](Resource ram, Resource vram, Resource cpu,
                           std::optional<Resource> swap = std::nullopt,
                           std::vector<models::ActiveModel> active = {}) {
    models::SystemStats stats;
    stats.Memory = ram;
    stats.VideoMemory = vram;
    stats.CPU = cpu;
    stats.Swap = swap;
    stats.Models = std::move(active);
    // Reads the models back from the record, since the parameter has just been moved from.
    // Computing the status here keeps it consistent with the figures it has to explain.
    stats.Status = std::string(computeStatus(ram, vram, cpu, swap, stats.Models));
    return stats;
  };
  // All zeros: this is how a figure without a measurement looks in a snapshot.
  const Resource unmeasured{};
  const struct {
    std::string name;
    models::SystemStats stats;
    std::vector<std::string> want;
  } cases[] = {
      {"all low", snapshot(at(10), at(10), at(10)), {"Statut OK : aucun seuil atteint"}},
      {"VRAM critical, RAM only warning",
       snapshot(at(85), at(90), at(10)),
       {"Statut CRITICAL : VRAM 90.0 % (seuil 85)"}},
      {"two warnings",
       snapshot(at(81), at(76), at(10)),
       {"Statut WARNING : RAM 81.0 % (seuil 80)", "Statut WARNING : VRAM 76.0 % (seuil 75)"}},
      {"swap critical, CPU warning",
       snapshot(at(10), unmeasured, at(85), at(80)),
       {"Statut CRITICAL : Swap 80.0 % (seuil 80)"}},
      {"unmeasured figures are never named",
       snapshot(unmeasured, unmeasured, unmeasured),
       {"Statut OK : aucun seuil atteint"}},
      {"a model out of VRAM beside a RAM warning",
       snapshot(at(85), at(10), at(10), std::nullopt, {model(true, 40)}),
       {"Statut CRITICAL : modèle llama 40 % hors VRAM (seuil 30)"}},
      {"a model under the threshold is not named",
       snapshot(at(85), at(10), at(10), std::nullopt, {model(true, 20)}),
       {"Statut WARNING : RAM 85.0 % (seuil 80)"}},
  };
  // Several figures at the deciding level each get a line, RAM before VRAM, and an OK status gets
  // a single general line.
  for (const auto& c : cases) EXPECT_EQ(statusReasons(c.stats), c.want) << c.name;
}

// An unknown family gives 0 for both thresholds, which means none, not a limit of 0 °C. The lookup
// is case-sensitive: "NVMe" is known and "nvme" is not.
TEST(DecisionTest, ThresholdsByFamily) {
  const struct {
    std::string family;
    double warn, crit;
  } cases[] = {{"CPU", 75, 90}, {"GPU", 70, 85}, {"NVMe", 60, 70}, {"nvme", 0, 0}, {"", 0, 0}};
  for (const auto& c : cases) {
    const auto [warn, crit] = TempThresholds(c.family);
    EXPECT_EQ(warn, c.warn) << c.family;
    EXPECT_EQ(crit, c.crit) << c.family;
  }
}

// An unknown word ranks level with OK, so whichever of the two comes first is returned.
TEST(DecisionTest, WorseKeepsTheFirstOnEqualRank) {
  EXPECT_EQ(worse("WARNING", "OK"), "WARNING");
  EXPECT_EQ(worse("OK", "CRITICAL"), "CRITICAL");
  EXPECT_EQ(worse("unknown", "OK"), "unknown");
  EXPECT_EQ(worse("OK", "unknown"), "OK");
}

}  // namespace
}  // namespace kessnar::monitor
