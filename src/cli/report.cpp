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
models::SystemStats measureOnce(hardware::HardwareProvider& provider, bool swap) {
  auto engine = newMonitor(provider, 0, swap);
  engine.DisableSuggestions();
  return engine.CollectSnapshot();
}

}  // namespace

int runPrometheusQuery(hardware::HardwareProvider& provider, bool swap) {
  const std::string text = report::PrometheusText(measureOnce(provider, swap), KESSNAR_VERSION);
  if (auto written = platform::WriteStdout(text); !written) {
    (void)platform::WriteStderr("Erreur: " + written.error().message() + "\n");
    return exitError;
  }
  return exitOK;
}

int runCheck(hardware::HardwareProvider& provider, bool swap) {
  const report::CheckResult result = report::PluginCheck(measureOnce(provider, swap));
  (void)platform::WriteStdout(result.line + "\n");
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
