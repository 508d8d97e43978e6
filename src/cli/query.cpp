#include <string>
#include <utility>
#include <variant>

#include "action/action.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

namespace {

std::string percent(double value) { return base::Fixed(value, 1) + "%"; }

// One write per line; the first line that cannot be written ends the output.
base::Status printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (auto written = platform::WriteStdout(line); !written) return written;
  }
  return {};
}

int writeJson(const models::SystemStats& stats, bool explain) {
  auto tree = std::get<base::json::Object>(models::ToJson(stats).data());
  if (explain) monitor::AddExplanation(tree, stats);
  auto document = base::json::Write(std::move(tree));
  if (!document) {
    (void)platform::WriteStderr("Erreur d'encodage JSON: " + document.error().message() + "\n");
    return exitError;
  }
  if (auto written = platform::WriteStdout(*document); !written) {
    (void)platform::WriteStderr("Erreur d'encodage JSON: " + written.error().message() + "\n");
    return exitError;
  }
  return exitOK;
}

int writeText(const models::SystemStats& stats, bool explain) {
  base::Status written = printTextStats(stats);
  if (written && explain) {
    written = printLines({"\n", monitor::DiagnosticBlock(stats)});
  }
  return reportOutput(written);
}

}  // namespace

std::string formatResource(const std::optional<models::Resource>& r) {
  return monitor::formatMem(r);
}

base::Status printTextStats(const models::SystemStats& stats) {
  std::vector<std::string> lines{
      "Statut: " + stats.Status + "\n",
      "RAM:  " + formatResource(stats.Memory) + "\n",
      "VRAM: " + formatResource(stats.VideoMemory) + "\n",
  };
  if (stats.Swap) lines.push_back("Swap: " + formatResource(stats.Swap) + "\n");
  lines.push_back("CPU:  " + monitor::formatCPU(stats.CPU) + "\n");
  for (const auto& gpu : stats.GPUs) {
    lines.push_back("GPU " + std::to_string(gpu.Index) + ": " + base::Fixed(gpu.UsedMB, 0) + "/" +
                    base::Fixed(gpu.TotalMB, 0) + " MB (" + percent(gpu.Percentage) + ")\n");
  }
  const std::string block = action::FormatSuggestions(stats.Suggestions);
  if (!block.empty()) lines.push_back("\n" + block);
  return printLines(lines);
}

int reportOutput(const base::Status& written) {
  if (written) return exitOK;
  (void)platform::WriteStderr(
      "Erreur: écriture impossible sur la sortie standard: " + written.error().message() + "\n");
  return exitError;
}

int runQuery(hardware::HardwareProvider& provider, const QuerySettings& settings) {
  auto engine = newMonitor(provider, 0, settings.swap);
  if (settings.noSuggest) engine.DisableSuggestions();
  const auto stats =
      snapshotWithin([&engine] { return engine.CollectSnapshot(); }, settings.deadline);
  if (!stats) {
    (void)platform::WriteStderr("Erreur: " + deadlineText(settings.deadline) + "\n");
    endNow(exitError);
  }
  if (settings.json) return writeJson(*stats, settings.explain);
  return writeText(*stats, settings.explain);
}

}  // namespace kessnar::cli
