#include "report/check.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "report/labels.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

using models::Status;
using status::Thresholds;

// A figure that can set the status, as the text after it names it.
struct Rated {
  std::string text;  // "VRAM 91.6 %"
  Status status;
};

// What the check has to say: the rated figures and the performance data.
struct Findings {
  std::vector<Rated> main;    // RAM, VRAM, CPU, swap: named when all is well
  std::vector<Rated> others;  // models: named only when they set the status
  std::vector<std::string> perfData;
};

// One decimal at most, without a trailing ".0": 37, 45.1.
std::string Short(double value) {
  std::string text = base::Fixed(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// Perfdata labels may hold neither quotes nor '=', and spaces upset the
// graphing tools: anything but letters, digits and ._-: becomes '_'.
std::string PerfLabel(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == ':';
    label.push_back(plain ? c : '_');
  }
  return label;
}

// 'label'=value[unit];warn;crit;min;max with a threshold of 0 left empty and
// the empty fields at the end dropped.
std::string Perf(std::string_view label, double value, std::string_view unit, Thresholds thresholds,
                 bool percent) {
  const auto threshold = [](double t) { return t == 0 ? std::string() : Short(t); };
  std::vector<std::string> fields{Short(value) + std::string(unit), threshold(thresholds.warn),
                                  threshold(thresholds.crit)};
  if (percent) fields.insert(fields.end(), {"0", "100"});
  while (fields.back().empty()) fields.pop_back();
  std::string text = "'";
  text.append(label).append("'=").append(fields.front());
  for (std::size_t i = 1; i < fields.size(); ++i) text.append(";").append(fields[i]);
  return text;
}

// A name in the status text: a line end would start the long output and a
// '|' the performance data.
std::string InLine(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '|' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return text;
}

void AddResource(Findings& found, const status::Rule& rule, const models::SystemStats& stats) {
  const auto r = rule.read(stats);
  if (!r) return;
  found.main.push_back({std::string(rule.label) + " " + base::Fixed(r->Percentage, 1) + " %",
                        status::Rate(r->Percentage, rule.thresholds)});
  found.perfData.push_back(Perf(rule.perfLabel, r->Percentage, "%", rule.thresholds, true));
}

// Each GPU's VRAM beside the busiest one's, when there are several.
void AddGPUs(Findings& found, const std::vector<models::GPU>& gpus, Thresholds thresholds) {
  if (gpus.size() < 2) return;
  for (const models::GPU& gpu : gpus) {
    found.perfData.push_back(
        Perf("vram_gpu" + std::to_string(gpu.Index), gpu.Percentage, "%", thresholds, true));
  }
}

// Each GPU's load and power draw, where its source tells them.
void AddGPUActivity(Findings& found, const std::vector<models::GPU>& gpus) {
  for (const models::GPU& gpu : gpus) {
    const std::string prefix = "gpu" + std::to_string(gpu.Index);
    if (gpu.UtilizationPct) {
      found.perfData.push_back(Perf(prefix + "_util", *gpu.UtilizationPct, "%", {}, true));
    }
    if (gpu.PowerW) {
      found.perfData.push_back(Perf(prefix + "_power", *gpu.PowerW, "W", {}, false));
    }
  }
}

void AddTemperatures(Findings& found, const std::vector<models::TempSensor>& temps) {
  std::vector<std::string> labels;
  labels.reserve(temps.size());
  for (const models::TempSensor& sensor : temps) {
    labels.push_back(PerfLabel("temp_" + sensor.Name + "_" + sensor.Label));
  }
  const std::vector<int> occurrence = Occurrences(labels);
  for (std::size_t i = 0; i < temps.size(); ++i) {
    if (occurrence[i] > 1) labels[i].append("_").append(std::to_string(occurrence[i]));
    found.perfData.push_back(
        Perf(labels[i], temps[i].TempC, "", status::TempThresholds(temps[i].Name), false));
  }
}

void AddModels(Findings& found, const std::vector<models::ActiveModel>& active) {
  std::vector<std::string> labels;
  labels.reserve(active.size());
  for (const models::ActiveModel& model : active) {
    labels.push_back(PerfLabel("offload_" + model.Name));
  }
  const std::vector<int> occurrence = Occurrences(labels);
  for (std::size_t i = 0; i < active.size(); ++i) {
    const models::ActiveModel& model = active[i];
    if (occurrence[i] > 1) labels[i].append("_").append(std::to_string(occurrence[i]));
    found.others.push_back(
        {"modèle " + InLine(model.Name) + " hors VRAM " + base::Fixed(model.OffloadPct, 1) + " %",
         status::RateModel(model)});
    found.perfData.push_back(
        Perf(labels[i], model.OffloadPct, "%", status::OffloadThresholds, true));
  }
}

Findings Find(const models::SystemStats& stats) {
  Findings found;
  for (const status::Rule& rule : status::ResourceRules) {
    AddResource(found, rule, stats);
    if (rule.perGPU) AddGPUs(found, stats.GPUs, rule.thresholds);
  }
  AddGPUActivity(found, stats.GPUs);
  AddTemperatures(found, stats.Temps);
  AddModels(found, stats.Models);
  return found;
}

// Under pressure the figures at the snapshot's status; otherwise the main ones.
std::string Summary(const Findings& found, Status status) {
  std::string text;
  const auto name = [&text](const Rated& figure) {
    text += (text.empty() ? "" : ", ") + figure.text;
  };
  for (const Rated& figure : found.main) {
    if (figure.status == status) name(figure);
  }
  if (status == Status::OK) return text;
  for (const Rated& figure : found.others) {
    if (figure.status == status) name(figure);
  }
  return text;
}

// The plugin exit statuses 0, 1, 2.
int PluginExitCode(Status status) {
  switch (status) {
    case Status::Warning:
      return checkWarning;
    case Status::Critical:
      return checkCritical;
    case Status::OK:
      break;
  }
  return checkOK;
}

}  // namespace

CheckResult PluginCheck(const models::SystemStats& stats) {
  const Findings found = Find(stats);
  if (found.perfData.empty()) return {checkUnknown, "KESSNAR UNKNOWN - aucune mesure disponible"};
  std::string line = "KESSNAR " + std::string(status::Word(stats.Status));
  if (const std::string summary = Summary(found, stats.Status); !summary.empty()) {
    line += " - " + summary;
  }
  line += " |";
  for (const std::string& perf : found.perfData) line += " " + perf;
  return {PluginExitCode(stats.Status), line};
}

CheckResult TimedOutCheck(const std::string& cause) {
  return {checkUnknown, "KESSNAR UNKNOWN - " + cause};
}

}  // namespace kessnar::report
