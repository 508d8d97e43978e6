#include <stop_token>

#include "cli/cli.hpp"
#include "monitor/monitor.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

int runMonitoring(const monitor::Settings& settings) {
  (void)platform::WriteStdout("KESSNAR Pro - Monitoring Mode\n");
  if (settings.swap) (void)platform::WriteStdout("Mesure du swap : ACTIVÉE\n");
  monitor::Engine engine = monitor::NewEngine(settings);
  (void)platform::WriteStdout("Appuyez sur Ctrl+C pour arrêter le monitoring.\n");
  (void)platform::WriteStdout("-------------------------------------------\n");
  // Nothing in this mode cancels the loop: Ctrl+C ends the process.
  (void)engine.monitor.Start(std::stop_token{});
  return exitOK;
}

}  // namespace kessnar::cli
