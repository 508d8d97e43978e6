/*
 * Runs external programs and returns their standard output. runTool and runPowershell only choose
 * the command line and the error prefix; both go through runHidden, which passes the command and
 * its timeout to platform::Run and wraps a failed status with that prefix.
 */
#include "hardware/runner.hpp"

#include <utility>

#include "platform/process.hpp"

namespace kessnar::hardware {

using base::Error;
using base::fail;
using base::Result;

namespace {

// Output is kept only from a child that started and ended with status 0.
Result<std::string> runHidden(std::string_view name, std::vector<std::string> args,
                              std::chrono::milliseconds timeout, std::string_view failurePrefix) {
  platform::Command command;
  command.name = std::string(name);
  command.args = std::move(args);
  command.timeout = timeout;
  command.background = true;
  platform::Completed completed = platform::Run(command);
  if (!completed.status) return fail(Error::Wrap(failurePrefix, completed.status.error()));
  // Moved explicitly, since returning a member of a local object would otherwise copy it.
  return std::move(completed.output);
}

}  // namespace

Result<std::string> runTool(std::string_view name, std::vector<std::string> args,
                            std::chrono::milliseconds timeout) {
  const std::string prefix = std::string(name) + " indisponible ou en échec: ";
  return runHidden(name, std::move(args), timeout, prefix);
}

// The script comes last because -Command takes everything after it. -NoProfile keeps startup
// scripts from adding text to the output.
Result<std::string> runPowershell(std::string_view script, std::chrono::milliseconds timeout) {
  return runHidden("powershell.exe",
                   {"-NoProfile", "-NonInteractive", "-Command", std::string(script)}, timeout,
                   "PowerShell indisponible ou en échec: ");
}

}  // namespace kessnar::hardware
