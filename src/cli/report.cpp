/*
 * Exports one measurement, either as Prometheus text or as a one-line check. Both modes go through
 * measureOnce, which works on its own copy of the settings, and both leave through endNow on a
 * timeout, because the measuring thread may still be running.
 */
#include <string>

#include "cli/cli.hpp"
#include "monitor/monitor.hpp"
#include "platform/console.hpp"
#include "report/check.hpp"
#include "report/prometheus.hpp"

namespace kessnar::cli {

namespace {

// Suggestions are in neither export: the process scans are skipped.
std::optional<models::SystemStats> measureOnce(monitor::Settings settings,
                                               std::chrono::seconds deadline) {
  settings.noSuggest = true;
  monitor::Engine engine = monitor::NewEngine(settings);
  return snapshotWithin([&engine] { return engine.monitor.CollectSnapshot(); }, deadline);
}

}  // namespace

int runPrometheusQuery(const monitor::Settings& settings, std::chrono::seconds deadline) {
  const auto stats = measureOnce(settings, deadline);
  if (!stats) {
    (void)platform::WriteStderr("Erreur: " + deadlineText(deadline) + "\n");
    endNow(exitError);
  }
  return reportOutput(platform::WriteStdout(report::PrometheusText(*stats, KESSNAR_VERSION)));
}

int runCheck(const monitor::Settings& settings, std::chrono::seconds deadline) {
  const auto stats = measureOnce(settings, deadline);
  if (!stats) {
    // A timeout is still a check result: its line goes to standard output and its own code becomes
    // the exit status, unlike the Prometheus mode's exitError.
    const report::CheckResult timedOut = report::TimedOutCheck(deadlineText(deadline));
    (void)platform::WriteStdout(timedOut.line + "\n");
    endNow(timedOut.exitCode);
  }
  const report::CheckResult result = report::PluginCheck(*stats);
  if (auto written = platform::WriteStdout(result.line + "\n"); !written) {
    // A result that could not be written is not reported through its code: the status becomes
    // exitError.
    return reportOutput(written);
  }
  return result.exitCode;
}

}  // namespace kessnar::cli
