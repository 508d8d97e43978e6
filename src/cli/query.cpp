/*
 * Takes one measurement under a deadline and prints it as text or JSON. runQuery builds the
 * engine, has snapshotWithin collect the snapshot on another thread, then hands the result to
 * writeJson or writeText. Failures are reported on standard error and give exitError.
 * reportOutput, which turns a write's status into an exit status, also serves the other one-shot
 * modes.
 */
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "cli/cli.hpp"
#include "monitor/monitor.hpp"
#include "platform/console.hpp"
#include "report/diagnostic.hpp"
#include "report/json.hpp"
#include "report/text.hpp"

namespace kessnar::cli {

namespace {

// One write per line; the first line that cannot be written ends the output.
base::Status printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (auto written = platform::WriteStdout(line); !written) return written;
  }
  return {};
}

int writeJson(const models::SystemStats& stats, bool explain) {
  base::json::Object tree = report::ToJson(stats);
  if (explain) report::AddExplanation(tree, stats);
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
  std::vector<std::string> lines = report::QueryText(stats);
  // printLines adds no line ends, so the "\n" entry is what writes the break before the
  // diagnostic.
  if (explain) lines.insert(lines.end(), {"\n", report::DiagnosticBlock(stats)});
  return reportOutput(printLines(lines));
}

}  // namespace

int reportOutput(const base::Status& written) {
  if (written) return exitOK;
  (void)platform::WriteStderr(
      "Erreur: écriture impossible sur la sortie standard: " + written.error().message() + "\n");
  return exitError;
}

int runQuery(const monitor::Settings& settings, bool json, std::chrono::seconds deadline) {
  monitor::Engine engine = monitor::NewEngine(settings);
  const auto stats =
      snapshotWithin([&engine] { return engine.monitor.CollectSnapshot(); }, deadline);
  if (!stats) {
    (void)platform::WriteStderr("Erreur: " + deadlineText(deadline) + "\n");
    // The measuring thread may still be using `engine`, which lives in this frame: returning would
    // destroy it under that thread. endNow does not return, so `stats` holds a value below.
    endNow(exitError);
  }
  if (json) return writeJson(*stats, settings.explain);
  return writeText(*stats, settings.explain);
}

}  // namespace kessnar::cli
