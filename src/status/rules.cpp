/*
 * Turns figures into the statuses OK, WARNING and CRITICAL. Rate compares one figure with its
 * limits, and RateHeld adds the memory that keeps a status from flickering around a limit.
 * HeldRatings keeps the last statuses between snapshots: its Decide takes the worst of the
 * resources and models, while HoldTemperatures corrects GPU sensors in place and does not feed
 * into Decide.
 */
#include "status/rules.hpp"

#include <algorithm>

namespace kessnar::status {

namespace {

// Measured when its total is above 0 (NaN fails that too).
std::optional<models::Resource> Measured(const models::Resource& r) {
  if (!(r.TotalMB > 0)) return std::nullopt;
  return r;
}

std::optional<models::Resource> RAM(const models::SystemStats& s) { return Measured(s.Memory); }
std::optional<models::Resource> VRAM(const models::SystemStats& s) {
  return Measured(s.VideoMemory);
}
std::optional<models::Resource> CPU(const models::SystemStats& s) { return Measured(s.CPU); }
std::optional<models::Resource> Swap(const models::SystemStats& s) {
  if (!s.Swap) return std::nullopt;
  return Measured(*s.Swap);
}

}  // namespace

// Thresholds are percentages, warning first. With 100 as its critical limit, the CPU turns
// CRITICAL only at full load. HeldRatings remembers statuses by position in this table.
const std::array<Rule, 4> ResourceRules{{
    {.label = "RAM", .perfLabel = "ram", .thresholds = {80, 92}, .read = RAM, .perGPU = false},
    {.label = "VRAM", .perfLabel = "vram", .thresholds = {75, 85}, .read = VRAM, .perGPU = true},
    {.label = "CPU", .perfLabel = "cpu", .thresholds = {80, 100}, .read = CPU, .perGPU = false},
    {.label = "Swap", .perfLabel = "swap", .thresholds = {50, 80}, .read = Swap, .perGPU = false},
}};

Thresholds TempThresholds(std::string_view family) {
  if (family == "CPU") return {75, 90};
  if (family == "GPU") return {70, 85};
  if (family == "NVMe") return {60, 70};
  // Both at 0 means no thresholds, which RateTemperature reads as always OK.
  return {0, 0};
}

Status Rate(double percentage, Thresholds limits) {
  // Critical is tested first and limits are inclusive: for RAM, 92 is CRITICAL and 91.9 is
  // WARNING.
  if (percentage >= limits.crit) return Status::Critical;
  if (percentage >= limits.warn) return Status::Warning;
  return Status::OK;
}

Status RateTemperature(double tempC, Thresholds limits) {
  // Without thresholds every reading would otherwise be CRITICAL from 0 °C up.
  if (limits.warn == 0 && limits.crit == 0) return Status::OK;
  return Rate(tempC, limits);
}

Status RateModel(const models::ActiveModel& model) {
  return model.Offload && model.OffloadPct >= OffloadCritPct ? Status::Critical : Status::OK;
}

// With 0 points RateHeld gives the plain rating, so this depends on the one snapshot alone.
Status Decide(const models::SystemStats& stats) { return HeldRatings(0).Decide(stats); }

// Rises at once, falls only when the figure is `points` below the limit. With limits 80 and 92, 3
// points and CRITICAL held, 90 stays CRITICAL (lowered limit 89) and 88 drops to WARNING.
Status RateHeld(double percentage, Thresholds limits, Status held, double points) {
  const Status now = Rate(percentage, limits);
  if (now >= held) return now;
  const Status lowered = Rate(percentage, {limits.warn - points, limits.crit - points});
  // The minimum keeps lowered limits from raising a status: with 15 points and WARNING held, 79
  // would rate CRITICAL against 77.
  return std::min(held, lowered);
}

Status HeldRatings::Decide(const models::SystemStats& stats) {
  Status worst = Status::OK;
  for (std::size_t i = 0; i < ResourceRules.size(); ++i) {
    const Rule& rule = ResourceRules[i];
    const auto figure = rule.read(stats);
    // A figure that was not measured starts afresh when it comes back.
    resources_[i] =
        figure ? RateHeld(figure->Percentage, rule.thresholds, resources_[i], points_) : Status::OK;
    worst = Worse(worst, resources_[i]);
  }
  // Models are rated afresh each time, with nothing held.
  for (const models::ActiveModel& model : stats.Models) worst = Worse(worst, RateModel(model));
  return worst;
}

void HeldRatings::HoldTemperatures(std::vector<models::TempSensor>& sensors) {
  std::vector<std::pair<std::string, Status>> rated;
  for (models::TempSensor& sensor : sensors) {
    if (sensor.Name != "GPU" || (sensor.WarnC == 0 && sensor.CritC == 0)) continue;
    // Looks in the previous call's list, by label; a sensor not seen then starts from OK.
    const auto last =
        std::ranges::find(gpuSensors_, sensor.Label, &std::pair<std::string, Status>::first);
    const Status held = last == gpuSensors_.end() ? Status::OK : last->second;
    sensor.Status = RateHeld(sensor.TempC, {sensor.WarnC, sensor.CritC}, held, points_);
    rated.emplace_back(sensor.Label, sensor.Status);
  }
  // Replacing the whole list forgets sensors that are gone from this reading.
  gpuSensors_ = std::move(rated);
}

// Relies on the enum's order: OK, then Warning, then Critical.
Status Worse(Status a, Status b) { return std::max(a, b); }

std::string_view Word(Status status) {
  switch (status) {
    case Status::Warning:
      return "WARNING";
    case Status::Critical:
      return "CRITICAL";
    case Status::OK:
      break;
  }
  return "OK";
}

}  // namespace kessnar::status
