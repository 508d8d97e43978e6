#include <stop_token>
#include <utility>

#include "cli/cli.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

int runMonitoring(hardware::HardwareProvider& provider, std::int64_t interval, bool swap,
                  bool noSuggest, bool explain,
                  std::function<void(const models::SystemStats&)> onCheck) {
  (void)platform::WriteStdout("KESSNAR Pro - Monitoring Mode\n");
  if (swap) (void)platform::WriteStdout("Mesure du swap : ACTIVÉE\n");
  auto engine = newMonitor(provider, interval, swap);
  if (noSuggest) engine.DisableSuggestions();
  if (explain) engine.EnableExplain();
  if (onCheck) engine.OnEachCheck(std::move(onCheck));
  (void)platform::WriteStdout("Appuyez sur Ctrl+C pour arrêter le monitoring.\n");
  (void)platform::WriteStdout("-------------------------------------------\n");
  // Nothing in this mode cancels the loop: Ctrl+C ends the process.
  (void)engine.Start(std::stop_token{});
  return exitOK;
}

}  // namespace kessnar::cli
