/*
 * Rates measured figures against fixed thresholds and words the result in French. computeStatus
 * folds resourceStatus and offloadStatus together through worse, while statusReasons takes a
 * finished snapshot and applies the same thresholds again to find which figures reached its
 * status. Temperatures go their own way: they have their own limits and rating, and show up in the
 * reasons but not in the overall status. Nothing is kept between calls.
 */
#include "monitor/decision.hpp"

#include "base/text.hpp"

namespace kessnar::monitor {

using models::StatusCritical;
using models::StatusOK;
using models::StatusWarning;

// The pair {0, 0} for an unlisted family is what tempStatus reads as "no thresholds", so the two
// functions must keep agreeing on it.
Thresholds TempThresholds(std::string_view family) {
  if (family == "CPU") return {75, 90};
  if (family == "GPU") return {70, 85};
  if (family == "NVMe") return {60, 70};
  return {0, 0};
}

std::string_view computeStatus(const std::optional<models::Resource>& ram,
                               const std::optional<models::Resource>& vram,
                               const std::optional<models::Resource>& cpu,
                               const std::optional<models::Resource>& swap,
                               const std::vector<models::ActiveModel>& models) {
  // OK is the floor when nothing is measured. With RAM at 81 % (WARNING) and VRAM at 86 %
  // (CRITICAL), the fold ends on CRITICAL.
  std::string_view worst = StatusOK;
  worst = worse(worst, resourceStatus(ram, RAMThresholds.warn, RAMThresholds.crit));
  worst = worse(worst, resourceStatus(vram, VRAMThresholds.warn, VRAMThresholds.crit));
  worst = worse(worst, resourceStatus(cpu, CPUThresholds.warn, CPUThresholds.crit));
  worst = worse(worst, resourceStatus(swap, SwapThresholds.warn, SwapThresholds.crit));
  worst = worse(worst, offloadStatus(models));
  return worst;
}

namespace {

struct Rated {
  std::string_view name;
  std::optional<models::Resource> figure;
  Thresholds limits;
};

std::string thresholdText(std::string_view status, Thresholds limits) {
  return base::Fixed(status == StatusCritical ? limits.crit : limits.warn, 0);
}

}  // namespace

std::vector<std::string> statusReasons(const models::SystemStats& stats) {
  const std::string_view overall = stats.Status;
  const std::string prefix = "Statut " + stats.Status + " : ";
  std::vector<std::string> reasons;
  // A zero total marks a figure that was not measured; it becomes nullopt so that the loop below
  // skips it.
  const auto measured = [](const models::Resource& r) {
    return r.TotalMB > 0 ? std::optional<models::Resource>(r) : std::nullopt;
  };
  const Rated figures[] = {
      {"RAM", measured(stats.Memory), RAMThresholds},
      {"VRAM", measured(stats.VideoMemory), VRAMThresholds},
      {"CPU", measured(stats.CPU), CPUThresholds},
      {"Swap", stats.Swap, SwapThresholds},
  };
  for (const Rated& rated : figures) {
    if (!rated.figure) continue;
    const std::string_view status =
        resourceStatus(rated.figure, rated.limits.warn, rated.limits.crit);
    // Only figures at exactly the overall level explain it: under CRITICAL, a RAM figure at
    // WARNING is left out.
    if (status == StatusOK || status != overall) continue;
    reasons.push_back(prefix + std::string(rated.name) + " " +
                      base::Fixed(rated.figure->Percentage, 1) + " % (seuil " +
                      thresholdText(status, rated.limits) + ")");
  }
  for (const models::ActiveModel& model : stats.Models) {
    // Offloading has no WARNING level, so it can only explain a CRITICAL status.
    if (!model.Offload || model.OffloadPct < OffloadCritPct || overall != StatusCritical) continue;
    reasons.push_back(prefix + "modèle " + model.Name + " " + base::Fixed(model.OffloadPct, 0) +
                      " % hors VRAM (seuil " + base::Fixed(OffloadCritPct, 0) + ")");
  }
  // Added before the sensors are looked at, so a hot sensor alone still follows this line and is
  // not taken for the cause of the status.
  if (reasons.empty()) reasons.push_back(prefix + "aucun seuil atteint");
  for (const models::TempSensor& sensor : stats.Temps) {
    if (sensor.Status.empty() || sensor.Status == StatusOK) continue;
    const Thresholds limits{sensor.WarnC, sensor.CritC};
    reasons.push_back("Température " + sensor.Name + " " + base::Fixed(sensor.TempC, 0) +
                      " °C : " + sensor.Status + " (seuil " + thresholdText(sensor.Status, limits) +
                      ", hors statut global)");
  }
  return reasons;
}

// Both bounds are inclusive and the critical one is tested first: with the RAM limits, 92 rates
// CRITICAL, 91.9 and 80 rate WARNING.
std::string_view resourceStatus(const std::optional<models::Resource>& r, double warnPct,
                                double critPct) {
  if (!r) return StatusOK;
  // A NaN percentage fails both comparisons and stays OK.
  if (r->Percentage >= critPct) return StatusCritical;
  if (r->Percentage >= warnPct) return StatusWarning;
  return StatusOK;
}

std::string_view worse(std::string_view a, std::string_view b) {
  return models::StatusRank(a) >= models::StatusRank(b) ? a : b;
}

std::string_view offloadStatus(const std::vector<models::ActiveModel>& models) {
  // Starting below zero keeps the result OK when no model is offloaded; shares of 12 and 35 give
  // 35, which is CRITICAL.
  double maxPct = -1;
  for (const models::ActiveModel& model : models) {
    if (model.Offload && model.OffloadPct > maxPct) maxPct = model.OffloadPct;
  }
  return maxPct >= OffloadCritPct ? StatusCritical : StatusOK;
}

std::string_view tempStatus(double t, double warnC, double critC) {
  // Without thresholds every reading would otherwise be CRITICAL from 0 °C up.
  if (warnC == 0 && critC == 0) return StatusOK;
  if (t >= critC) return StatusCritical;
  if (t >= warnC) return StatusWarning;
  return StatusOK;
}

}  // namespace kessnar::monitor
