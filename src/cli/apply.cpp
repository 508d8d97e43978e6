/*
 * Ends one process on explicit request: the applier is first asked whether it refuses the PID, and
 * only then told to terminate it; either failure goes to stderr and returns exitError.
 */
#include <string>

#include "action/applier.hpp"
#include "cli/cli.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

int runApply(std::int64_t pid, const std::string& procfs) {
  auto applier = action::NewApplier(procfs);
  // An engaged result is the reason for refusing; returning here leaves the process untouched.
  if (auto refused = applier->Refusal(pid)) {
    (void)platform::WriteStderr("Refus: " + *refused + "\n");
    return exitError;
  }
  const std::string number = std::to_string(pid);
  (void)platform::WriteStdout("Application : terminaison du PID " + number + "...\n");
  if (auto ended = applier->Terminate(pid); !ended) {
    (void)platform::WriteStderr("Échec: " + ended.error().message() + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("PID " + number + " terminé.\n");
  return exitOK;
}

}  // namespace kessnar::cli
