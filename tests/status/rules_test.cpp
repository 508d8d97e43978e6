/*
 * Checks how figures become a status: Decide rates a whole snapshot, RateTemperature rates one
 * reading against the limits of its family, and HeldRatings does so with a memory of its earlier
 * answers. In the large table each case carries a function, made by helpers such as ram or sensor,
 * that computes the word when the loop calls it. The HeldRatings tests feed one object several
 * readings in order, since each answer depends on the ones before.
 */
#include "status/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kessnar::status {
namespace {

using models::Resource;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Keeps the three figures in agreement with a total above zero: 80 gives 800 of 1000.
Resource at(double percentage) { return Resource{percentage * 10, 1000, percentage}; }

// The flag and the percentage are set apart, so a case can give a high percentage to a model that
// is not offloaded.
models::ActiveModel model(bool offload, double offloadPct) {
  models::ActiveModel m;
  m.Name = "llama";
  m.Offload = offload;
  m.OffloadPct = offloadPct;
  return m;
}

// The status of a snapshot holding these figures; an absent one is not measured.
std::string_view decide(std::optional<Resource> ram, std::optional<Resource> vram,
                        std::optional<Resource> cpu, std::optional<Resource> swap,
                        std::vector<models::ActiveModel> active = {}) {
  models::SystemStats stats;
  // These three fields are plain resources, so an absent figure becomes a default one. Swap is
  // optional in the snapshot and is passed on as it is.
  stats.Memory = ram.value_or(Resource{});
  stats.VideoMemory = vram.value_or(Resource{});
  stats.CPU = cpu.value_or(Resource{});
  stats.Swap = swap;
  stats.Models = std::move(active);
  return Word(Decide(stats));
}

// The figure is captured by copy, so the function can run long after this call has returned.
std::function<std::string_view()> ram(double pct) {
  return [=] { return decide(at(pct), {}, {}, {}); };
}
std::function<std::string_view()> vram(double pct) {
  return [=] { return decide({}, at(pct), {}, {}); };
}
std::function<std::string_view()> cpu(double pct) {
  return [=] { return decide({}, {}, at(pct), {}); };
}
std::function<std::string_view()> swap(double pct) {
  return [=] { return decide({}, {}, {}, at(pct)); };
}
std::function<std::string_view()> offload(std::vector<models::ActiveModel> models) {
  return [=] { return decide({}, {}, {}, {}, models); };
}
// Goes straight to the temperature rules without a snapshot, so Decide plays no part in these
// cases.
std::function<std::string_view()> sensor(std::string family, double tempC) {
  return [=] { return Word(RateTemperature(tempC, TempThresholds(family))); };
}

struct RatingCase {
  std::string name;
  std::function<std::string_view()> rate;
  std::string_view want;
};

TEST(DecisionTest, RatesEachMeasureAgainstItsThresholds) {
  // A threshold belongs to the worse state: 79.9 is OK and 80 is WARNING. CPU load becomes
  // CRITICAL only at 100, and offload jumps from OK at 29.9 to CRITICAL at 30 with no WARNING
  // between. NaN must end as OK, which follows when each limit is tested with >=, as comparisons
  // with NaN are false. Where several figures are given, the worst one decides.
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
      {"nothing measured", [] { return decide({}, {}, {}, {}); }, "OK"},
      {"RAM warning, VRAM critical", [] { return decide(at(85), at(90), at(10), {}); }, "CRITICAL"},
      {"RAM critical, rest OK", [] { return decide(at(95), at(10), at(10), at(10)); }, "CRITICAL"},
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

TEST(DecisionTest, ThresholdsByFamily) {
  // An unknown family gets 0 and 0, and the match minds case. Zero here stands for no limits, not
  // for limits at zero: the table above rates a Chipset at 120 as OK.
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

TEST(DecisionTest, WorseAndWordsFollowTheRanks) {
  // The worse status is given once as the first argument and once as the second, so returning a
  // fixed side would fail.
  EXPECT_EQ(Worse(Status::Warning, Status::OK), Status::Warning);
  EXPECT_EQ(Worse(Status::OK, Status::Critical), Status::Critical);
  EXPECT_EQ(Word(Status::OK), "OK");
  EXPECT_EQ(Word(Status::Warning), "WARNING");
  EXPECT_EQ(Word(Status::Critical), "CRITICAL");
}

// RAM (80/92) held 3 points: each figure is read after the one before it.
TEST(HeldRatings, LeavingAStateNeedsTheFigureBelowItsThresholdByThePoints) {
  // With 3 points the limits for leaving are 77 and 89. After 93, the readings 91 and 90 stay
  // CRITICAL because they are not below 89; 79 is below 89 but not below 77, so it drops to
  // WARNING. With 0 points the same 79 is OK.
  const struct {
    double points;
    std::vector<double> ram;
    std::string want;
  } cases[] = {
      {0, {85, 93, 91, 93, 94, 90, 79}, "W C W C C W OK"},
      {3, {85, 93, 91, 93, 94, 90, 79}, "W C C C C C W"},
      {3, {93, 70}, "C OK"},  // falling past both lowered thresholds at once
      {3, {85, 77.5, 76.9}, "W W OK"},
      {3, {85, nan, 78}, "W OK OK"},  // unmeasured, it starts afresh
  };
  for (const auto& c : cases) {
    // One object serves a whole row, so the memory carries from figure to figure but not from row
    // to row.
    HeldRatings held(c.points);
    std::string got;
    for (const double ram : c.ram) {
      models::SystemStats stats;
      // NaN leaves the memory figure at its default, which counts as not measured. That clears
      // what was held: the 78 after it is OK, though it would have stayed WARNING when held from
      // 85.
      if (!std::isnan(ram)) stats.Memory = at(ram);
      const Status status = held.Decide(stats);
      if (!got.empty()) got += ' ';
      // OK is spelled out; the other two are shortened to their first letter.
      got += status == Status::OK ? "OK" : std::string(1, Word(status)[0]);
    }
    EXPECT_EQ(got, c.want) << "points " << c.points;
  }
}

TEST(HeldRatings, GPUSensorsAreHeldEachOnItsOwn) {
  HeldRatings held(5);
  // Builds one round of readings, already rated on their own with their limits filled in, ready
  // for HoldTemperatures to adjust in place.
  const auto sensors = [](double gpu0, double gpu1, double cpu) {
    std::vector<models::TempSensor> list{
        {"GPU", "GPU 0", gpu0}, {"GPU", "GPU 1", gpu1}, {"CPU", "Package", cpu}};
    for (models::TempSensor& s : list) {
      const Thresholds limits = TempThresholds(s.Name);
      s.WarnC = limits.warn;
      s.CritC = limits.crit;
      s.Status = RateTemperature(s.TempC, limits);
    }
    return list;
  };
  // The first round sets what is held: 86 is CRITICAL and 72 is WARNING.
  auto first = sensors(86, 72, 91);
  held.HoldTemperatures(first);
  auto second = sensors(82, 64, 80);  // GPU 0 stays CRITICAL (82 > 85-5), GPU 1 drops (< 70-5)
  held.HoldTemperatures(second);
  // Taken alone, 82 rates WARNING, so CRITICAL here shows that the earlier rating was kept for
  // this sensor.
  EXPECT_EQ(second[0].Status, Status::Critical);
  EXPECT_EQ(second[1].Status, Status::OK);
  EXPECT_EQ(second[2].Status, Status::Warning);  // not a GPU: rated as read
}

}  // namespace
}  // namespace kessnar::status
