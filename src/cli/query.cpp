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

void printLine(const std::string& line) { (void)platform::WriteStdout(line + "\n"); }

std::string percent(double value) { return base::Fixed(value, 1) + "%"; }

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

}  // namespace

std::string formatResource(const std::optional<models::Resource>& r) {
  return monitor::formatMem(r);
}

void printTextStats(const models::SystemStats& stats) {
  printLine("Statut: " + stats.Status);
  printLine("RAM:  " + formatResource(stats.Memory));
  printLine("VRAM: " + formatResource(stats.VideoMemory));
  if (stats.Swap) printLine("Swap: " + formatResource(stats.Swap));
  printLine("CPU:  " + percent(stats.CPU.Percentage));
  for (const auto& gpu : stats.GPUs) {
    printLine("GPU " + std::to_string(gpu.Index) + ": " + base::Fixed(gpu.UsedMB, 0) + "/" +
              base::Fixed(gpu.TotalMB, 0) + " MB (" + percent(gpu.Percentage) + ")");
  }
  const std::string block = action::FormatSuggestions(stats.Suggestions);
  if (!block.empty()) (void)platform::WriteStdout("\n" + block);
}

int runQuery(hardware::HardwareProvider& provider, bool jsonOut, bool swap, bool noSuggest,
             bool explain) {
  auto engine = newMonitor(provider, 0, swap);
  if (noSuggest) engine.DisableSuggestions();
  const models::SystemStats stats = engine.CollectSnapshot();
  if (jsonOut) return writeJson(stats, explain);
  printTextStats(stats);
  if (explain) {
    // Appended rather than "\n" + block: g++ 12 at -O3 warns about the latter (-Wrestrict).
    std::string block = "\n";
    block += monitor::DiagnosticBlock(stats);
    (void)platform::WriteStdout(block);
  }
  return exitOK;
}

}  // namespace kessnar::cli
