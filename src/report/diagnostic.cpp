#include "report/diagnostic.hpp"

#include <cmath>

#include "base/text.hpp"
#include "report/labels.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

using models::Status;

std::string ThresholdText(Status rated, status::Thresholds limits) {
  return base::Fixed(rated == Status::Critical ? limits.crit : limits.warn, 0);
}

std::string TemperatureReason(const models::TempSensor& sensor) {
  return "Température " + sensor.Name + " " + base::Fixed(sensor.TempC, 0) +
         " °C : " + std::string(status::Word(sensor.Status)) + " (seuil " +
         ThresholdText(sensor.Status, {sensor.WarnC, sensor.CritC}) + ", hors statut global)";
}

// Memory no holder accounts for, worth a line from 5 % of the card.
bool Unclaimed(const models::GPU& gpu) {
  return gpu.UnattributedMB && gpu.TotalMB > 0 && *gpu.UnattributedMB >= gpu.TotalMB * 0.05;
}

const std::vector<models::VRAMHolder> noHolders;

// The unclaimed memory, and the processes with the GPU's device file open
// that the driver does not list: they may hold it.
std::string UnclaimedLines(const models::GPU& gpu, const models::SystemStats& stats) {
  std::string lines = "  VRAM GPU " + std::to_string(gpu.Index) + " : " +
                      base::Fixed(gpu.UnattributedMB.value_or(0), 0) +
                      " MB non attribués à un processus\n";
  std::string openers;
  for (const models::VRAMHolder& holder : stats.Holders ? *stats.Holders : noHolders) {
    if (holder.GPUIndex != gpu.Index || holder.Source != models::HolderDeviceFile) continue;
    if (!openers.empty()) openers += ", ";
    const std::string pid = "PID " + std::to_string(holder.PID);
    openers += holder.Process.empty() ? pid : base::Printable(holder.Process) + " (" + pid + ")";
  }
  if (!openers.empty()) {
    lines += "    Périphérique ouvert hors de la liste du pilote : " + openers + "\n";
  }
  return lines;
}

}  // namespace

std::vector<std::string> StatusReasons(const models::SystemStats& stats) {
  const Status overall = stats.Status;
  const std::string prefix = "Statut " + std::string(status::Word(overall)) + " : ";
  std::vector<std::string> reasons;
  for (const status::Rule& rule : status::ResourceRules) {
    const auto figure = rule.read(stats);
    if (!figure) continue;
    const Status rated = status::Rate(figure->Percentage, rule.thresholds);
    if (rated == Status::OK || rated != overall) continue;
    reasons.push_back(prefix + std::string(rule.label) + " " + base::Fixed(figure->Percentage, 1) +
                      " % (seuil " + ThresholdText(rated, rule.thresholds) + ")");
  }
  for (const models::ActiveModel& model : stats.Models) {
    if (status::RateModel(model) != overall || overall == Status::OK) continue;
    reasons.push_back(prefix + "modèle " + model.Name + " " + base::Fixed(model.OffloadPct, 0) +
                      " % hors VRAM (seuil " +
                      ThresholdText(Status::Critical, status::OffloadThresholds) + ")");
  }
  if (reasons.empty()) reasons.push_back(prefix + "aucun seuil atteint");
  for (const models::TempSensor& sensor : stats.Temps) {
    if (sensor.Status != Status::OK) reasons.push_back(TemperatureReason(sensor));
  }
  return reasons;
}

std::string FailureLines(const models::SystemStats& stats) {
  std::string lines;
  for (const models::ProbeOutcome& outcome : stats.Probes) {
    for (const models::SourceFailure& failure : outcome.Failures) {
      lines += "  " + std::string(ProbeLabel(outcome.Probe));
      if (!failure.Source.empty()) lines += " (" + failure.Source + ")";
      lines += " : " + base::Printable(failure.Error) + "\n";
    }
  }
  return lines;
}

std::string ModelLine(const models::ActiveModel& model) {
  return "  Modèle " + model.Name + " (" + model.Kind +
         ") : " + base::Fixed(model.SizeMB / 1024, 1) + " Go, " +
         base::Fixed(std::round(model.OffloadPct), 0) + " % hors VRAM";
}

std::string DiagnosticBlock(const models::SystemStats& stats) {
  std::string block = "Diagnostic :\n" + FailureLines(stats);
  for (const models::ActiveModel& model : stats.Models) {
    block += base::Printable(ModelLine(model)) + "\n";
  }
  for (const models::GPU& gpu : stats.GPUs) {
    if (Unclaimed(gpu)) block += UnclaimedLines(gpu, stats);
  }
  for (const std::string& reason : StatusReasons(stats)) {
    block += "  " + base::Printable(reason) + "\n";
  }
  return block;
}

}  // namespace kessnar::report
