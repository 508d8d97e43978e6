#pragma once

// The status rules: which figures of a snapshot rate it, at which
// thresholds, and the decision that reads them. The engine, the status
// reasons and the check's performance data all read this one table.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::status {

using models::Status;

struct Thresholds {
  double warn = 0;
  double crit = 0;
};

// One figure that sets the overall status.
struct Rule {
  std::string_view label;      // "VRAM": in the status reasons and the check line
  std::string_view perfLabel;  // "vram": in the check's performance data
  Thresholds thresholds;
  // The figure, or nothing when the snapshot did not measure it.
  std::optional<models::Resource> (*read)(const models::SystemStats& stats);
  // The figure is the busiest GPU's: each GPU's own figure may follow it.
  bool perGPU = false;
};

// RAM, VRAM, CPU and swap, in the order every output names them.
extern const std::array<Rule, 4> ResourceRules;

// The share of an offloaded model outside VRAM that rates CRITICAL.
inline constexpr double OffloadCritPct = 30;
inline constexpr Thresholds OffloadThresholds{0, OffloadCritPct};

// Temperature thresholds in °C of a sensor family ("CPU", "GPU", "NVMe",
// compared exactly); 0 and 0 for any other family.
Thresholds TempThresholds(std::string_view family);

// A percentage against its thresholds; NaN rates OK.
Status Rate(double percentage, Thresholds limits);
// A temperature; a family without thresholds (both 0) rates OK whatever it reads.
Status RateTemperature(double tempC, Thresholds limits);
// CRITICAL for a model offloaded with 30 % or more outside VRAM.
Status RateModel(const models::ActiveModel& model);

// The overall status: the worst of the resource rules and the models.
// Temperatures do not take part.
Status Decide(const models::SystemStats& stats);

// A figure that rated `held` at the previous check leaves that state only
// once it falls `points` below the threshold that raised it; a rise is
// rated at once. With 0 points this is Rate.
Status RateHeld(double percentage, Thresholds limits, Status held, double points);

// The ratings of one check, kept for the next: the overall status and the
// GPU sensors, each leaving a state only `points` below its threshold.
class HeldRatings {
 public:
  explicit HeldRatings(double points) : points_(points) {}
  // The overall status, as Decide, each resource rule held apart.
  Status Decide(const models::SystemStats& stats);
  // Re-rates the GPU sensors already rated (their thresholds set) against
  // their last ratings; other families keep their rating.
  void HoldTemperatures(std::vector<models::TempSensor>& sensors);

 private:
  double points_ = 0;
  std::array<Status, 4> resources_{};  // one per ResourceRules entry
  std::vector<std::pair<std::string, Status>> gpuSensors_;
};

// The more severe of two statuses.
Status Worse(Status a, Status b);

// "OK", "WARNING", "CRITICAL".
std::string_view Word(Status status);

}  // namespace kessnar::status
