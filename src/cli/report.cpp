#include <memory>
#include <string>
#include <utility>

#include "cli/cli.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "report/check.hpp"
#include "report/prometheus.hpp"

namespace kessnar::cli {

namespace {

// Suggestions are in neither export: the process scans are skipped.
std::optional<models::SystemStats> measureOnce(hardware::HardwareProvider& provider, bool swap,
                                               std::chrono::seconds deadline) {
  auto engine = newMonitor(provider, 0, swap);
  engine.DisableSuggestions();
  return snapshotWithin([&engine] { return engine.CollectSnapshot(); }, deadline);
}

}  // namespace

int runPrometheusQuery(hardware::HardwareProvider& provider, bool swap,
                       std::chrono::seconds deadline) {
  const auto stats = measureOnce(provider, swap, deadline);
  if (!stats) {
    (void)platform::WriteStderr("Erreur: " + deadlineText(deadline) + "\n");
    endNow(exitError);
  }
  return reportOutput(platform::WriteStdout(report::PrometheusText(*stats, KESSNAR_VERSION)));
}

int runCheck(hardware::HardwareProvider& provider, bool swap, std::chrono::seconds deadline) {
  const auto stats = measureOnce(provider, swap, deadline);
  if (!stats) {
    const report::CheckResult timedOut = report::TimedOutCheck(deadlineText(deadline));
    (void)platform::WriteStdout(timedOut.line + "\n");
    endNow(timedOut.exitCode);
  }
  const report::CheckResult result = report::PluginCheck(*stats);
  if (auto written = platform::WriteStdout(result.line + "\n"); !written) {
    return reportOutput(written);
  }
  return result.exitCode;
}

std::function<void(const models::SystemStats&)> textfileWriter(const std::string& path) {
  if (path.empty()) return {};
  // A failure is told once, not at every check, until a write succeeds again.
  auto lastError = std::make_shared<std::string>();
  return [path, lastError](const models::SystemStats& stats) {
    auto written = report::WriteTextfile(path, report::PrometheusText(stats, KESSNAR_VERSION));
    if (written) {
      lastError->clear();
      return;
    }
    if (written.error().message() == *lastError) return;
    *lastError = written.error().message();
    (void)platform::WriteStderr("Erreur textfile: " + *lastError + "\n");
  };
}

}  // namespace kessnar::cli
