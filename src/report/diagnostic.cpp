/*
 * Turns a finished snapshot into French text that explains it: which sources failed, what the
 * models and GPUs are doing, and which figures account for the status. DiagnosticBlock gathers the
 * lines from the helpers in a fixed order, while StatusReasons, FailureLines, ModelLine and
 * ActivityText can also be called alone. Nothing is measured here; figures are rated again with
 * the rules of `status` to find those at the snapshot's level. ModelLine and StatusReasons return
 * text without a line end, which DiagnosticBlock adds after passing the text through Printable.
 */
#include "report/diagnostic.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "report/labels.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

using models::Status;

// A KV cache this full is named: new requests wait or lose their context.
constexpr double kvCacheNamedPct = 90;

// Quotes crit for Critical and warn for whatever else is passed, so callers drop OK figures first:
// an OK would be shown with the warning limit. Limits of 70 and 85 give "85" for a Critical figure
// and "70" for a Warning.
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
  // The total is tested first because a card with a total of 0 and 0 unattributed would pass the 5
  // % test (0 >= 0). A 24000 MB card gets its line from 1200 MB.
  return gpu.UnattributedMB && gpu.TotalMB > 0 && *gpu.UnattributedMB >= gpu.TotalMB * 0.05;
}

// Stands in for an absent holder list. Being a named const vector like the snapshot's own, it lets
// the conditional in UnclaimedLines yield a reference instead of a copy of the list.
const std::vector<models::VRAMHolder> noHolders;

// The unclaimed memory, and the processes with the GPU's device file open
// that the driver does not list: they may hold it.
std::string UnclaimedLines(const models::GPU& gpu, const models::SystemStats& stats) {
  std::string lines = "  VRAM GPU " + std::to_string(gpu.Index) + " : " +
                      base::Fixed(gpu.UnattributedMB.value_or(0), 0) +
                      " MB non attribués à un processus\n";
  std::string openers;
  for (const models::VRAMHolder& holder : stats.Holders ? *stats.Holders : noHolders) {
    // Holders of another GPU or from another source are skipped, which leaves the processes known
    // just by their open device file.
    if (holder.GPUIndex != gpu.Index || holder.Source != models::HolderDeviceFile) continue;
    if (!openers.empty()) openers += ", ";
    const std::string pid = "PID " + std::to_string(holder.PID);
    // A nameless process is shown by its PID alone, "PID 412" rather than "python (PID 412)".
    openers += holder.Process.empty() ? pid : base::Printable(holder.Process) + " (" + pid + ")";
  }
  if (!openers.empty()) {
    lines += "    Périphérique ouvert hors de la liste du pilote : " + openers + "\n";
  }
  return lines;
}

// What each reason the clocks are held back is called here.
struct ThrottleName {
  std::string_view word;
  std::string_view text;
  bool slowsDown;  // the card protects itself: worth a status reason
};
// The row order is the order of the printed text, and `word` must match the snapshot's spelling
// exactly. A reason without a row here is left out of the output, so a new one needs its own row.
constexpr ThrottleName throttleNames[] = {
    {"power_cap", "puissance", false},
    {"thermal", "température", true},
    {"hw_slowdown", "ralentissement matériel", true},
    {"sw_thermal", "température (pilote)", false},
    {"hw_power_brake", "frein d'alimentation", true},
    {"sync_boost", "synchronisation", false},
    {"idle", "inactivité", false},
    {"app_clocks", "horloges imposées", false},
    {"display_clocks", "affichage", false},
};

// The named reasons of `gpu`, all of them or only those where the card slows
// itself down, joined by ", ".
std::string ThrottleText(const models::GPU& gpu, bool slowDownsOnly) {
  std::string text;
  if (!gpu.ThrottleReasons) return text;
  // Walking the table rather than the GPU's list fixes the order and names a repeated reason once.
  // {"thermal", "power_cap"} gives "puissance, température", or "température" alone with
  // `slowDownsOnly`.
  for (const ThrottleName& name : throttleNames) {
    if (slowDownsOnly && !name.slowsDown) continue;
    if (std::ranges::find(*gpu.ThrottleReasons, name.word) == gpu.ThrottleReasons->end()) continue;
    if (!text.empty()) text += ", ";
    text += name.text;
  }
  return text;
}

// "412/450 W": the first figure, then the second when known.
std::string Pair(const std::optional<double>& first, const std::optional<double>& second,
                 std::string_view unit) {
  // ActivityText tests `first` before calling, so the 0 is not reached from there. An absent
  // `second` drops the slash as well: "412 W".
  std::string text = base::Fixed(first.value_or(0), 0);
  if (second) text.append("/").append(base::Fixed(*second, 0));
  return text.append(" ").append(unit);
}

std::string GPUName(const models::GPU& gpu) {
  std::string name = "GPU " + std::to_string(gpu.Index);
  if (!gpu.Name.empty()) name += " (" + base::Printable(gpu.Name) + ")";
  return name;
}

// "  GPU 0 (RTX 4090) : 97 % occupé, …"; nothing when the source tells none of it.
std::string ActivityLine(const models::GPU& gpu) {
  const std::string text = ActivityText(gpu);
  if (text.empty()) return {};
  return std::string("  ").append(GPUName(gpu)).append(" : ").append(text).append("\n");
}

}  // namespace

// Collects the figures that are present and then joins them, so a missing one leaves no stray
// comma. It adds neither indent nor line end; ActivityLine does that and relies on an empty result
// to skip the GPU.
std::string ActivityText(const models::GPU& gpu) {
  std::vector<std::string> parts;
  if (gpu.UtilizationPct) parts.push_back(base::Fixed(*gpu.UtilizationPct, 0) + " % occupé");
  if (gpu.PowerW) parts.push_back(Pair(gpu.PowerW, gpu.PowerLimitW, "W"));
  if (gpu.GraphicsClockMHz) parts.push_back(Pair(gpu.GraphicsClockMHz, gpu.MemoryClockMHz, "MHz"));
  if (gpu.FanPct) parts.push_back("ventilateur " + base::Fixed(*gpu.FanPct, 0) + " %");
  if (!gpu.PState.empty()) parts.push_back(base::Printable(gpu.PState));
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
  const std::string throttled = ThrottleText(gpu, false);
  // The space before the dash is needed only after other figures; when throttling is all that is
  // known, the text starts with the dash.
  if (!throttled.empty())
    text += (text.empty() ? "" : " ") + std::string("— limité par : ") + throttled;
  return text;
}

// Rates the resources and models again and keeps those whose level equals the overall one. With a
// Critical status, a VRAM figure rated Critical is named but a RAM figure rated Warning is not.
// Names may come back unprocessed, so a caller that prints them applies Printable itself, as
// DiagnosticBlock does.
std::vector<std::string> StatusReasons(const models::SystemStats& stats) {
  const Status overall = stats.Status;
  const std::string prefix = "Statut " + std::string(status::Word(overall)) + " : ";
  std::vector<std::string> reasons;
  for (const status::Rule& rule : status::ResourceRules) {
    const auto figure = rule.read(stats);
    if (!figure) continue;
    const Status rated = status::Rate(figure->Percentage, rule.thresholds);
    // The OK test is needed besides the comparison: with an overall OK, every healthy figure would
    // match and be listed as a reason.
    if (rated == Status::OK || rated != overall) continue;
    reasons.push_back(prefix + std::string(rule.label) + " " + base::Fixed(figure->Percentage, 1) +
                      " % (seuil " + ThresholdText(rated, rule.thresholds) + ")");
  }
  for (const models::ActiveModel& model : stats.Models) {
    if (status::RateModel(model) != overall || overall == Status::OK) continue;
    // The limit quoted for a model is the critical offload one, whatever the overall level.
    reasons.push_back(prefix + "modèle " + model.Name + " " + base::Fixed(model.OffloadPct, 0) +
                      " % hors VRAM (seuil " +
                      ThresholdText(Status::Critical, status::OffloadThresholds) + ")");
  }
  // Runs before the sensors and the slowed GPUs are added: those lie outside the overall status
  // and must not suppress this line. It also ensures that the result has at least one entry.
  if (reasons.empty()) reasons.push_back(prefix + "aucun seuil atteint");
  for (const models::TempSensor& sensor : stats.Temps) {
    if (sensor.Status != Status::OK) reasons.push_back(TemperatureReason(sensor));
  }
  // Asks for the slow-down reasons alone, so a GPU held back just by its power cap shows up in
  // ActivityText but not here.
  for (const models::GPU& gpu : stats.GPUs) {
    const std::string slowed = ThrottleText(gpu, true);
    if (!slowed.empty()) {
      reasons.push_back(GPUName(gpu) + " ralenti : " + slowed + " (hors statut global)");
    }
  }
  return reasons;
}

// Gives one line per failure, not per probe: a probe with two failed sources gets two lines, and
// one without failures none.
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
  // Sizes are held in MB and divided by 1024, so 5222 MB reads "5.1 Go". std::round takes halves
  // away from zero before formatting: 36.5 becomes 37.
  return "  Modèle " + model.Name + " (" + model.Kind +
         ") : " + base::Fixed(model.SizeMB / 1024, 1) + " Go, " +
         base::Fixed(std::round(model.OffloadPct), 0) + " % hors VRAM";
}

// What the server claims against the driver, and a KV cache near full.
std::string ModelCheckLines(const models::ActiveModel& model) {
  const std::string name = "  Modèle " + model.Name + " (" + model.Kind + ") : ";
  std::string lines;
  // Both tests are needed: the flag says that the figures disagree, and the optional must hold a
  // value before it is dereferenced.
  if (model.ClaimMismatch && model.ClaimedVRAMMB) {
    lines += base::Printable(name + "annoncé " + base::Fixed(*model.ClaimedVRAMMB / 1024, 1) +
                             " Go en VRAM, le pilote en voit " +
                             base::Fixed(model.VRAMMB / 1024, 1) + " Go") +
             "\n";
  }
  // The limit itself counts, so a cache at exactly 90 % is named.
  if (model.KVCachePct && *model.KVCachePct >= kvCacheNamedPct) {
    lines +=
        base::Printable(name + "cache KV plein à " + base::Fixed(*model.KVCachePct, 0) + " %") +
        "\n";
  }
  return lines;
}

// Failures come first, then each model followed by its own checks, the GPUs' activity, their
// unclaimed memory and finally the reasons. The line ends are added outside Printable, so they
// stay whatever it does to the text.
std::string DiagnosticBlock(const models::SystemStats& stats) {
  std::string block = "Diagnostic :\n" + FailureLines(stats);
  for (const models::ActiveModel& model : stats.Models) {
    block += base::Printable(ModelLine(model)) + "\n";
    block += ModelCheckLines(model);
  }
  for (const models::GPU& gpu : stats.GPUs) block += ActivityLine(gpu);
  for (const models::GPU& gpu : stats.GPUs) {
    if (Unclaimed(gpu)) block += UnclaimedLines(gpu, stats);
  }
  for (const std::string& reason : StatusReasons(stats)) {
    block += "  " + base::Printable(reason) + "\n";
  }
  return block;
}

}  // namespace kessnar::report
