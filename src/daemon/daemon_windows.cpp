/*
 * Supplies the service's Windows-specific steps: names compare without regard to ASCII case, and a
 * process tree is ended through the system's taskkill tool.
 */
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "daemon/daemon_internal.hpp"
#include "platform/process.hpp"

namespace kessnar::daemon {

bool sameName(std::string_view a, std::string_view b) { return base::EqualFoldASCII(a, b); }

base::Status terminate(std::int64_t pid) {
  const std::string number = std::to_string(pid);
  // Started like the service itself: in the user's console, no hidden window.
  const platform::Completed run = platform::Run(platform::Command{
      .name = "taskkill",
      .args = {"/PID", number, "/T"},
      .mergeStderr = true,
  });
  // With stderr merged into the output, the tool's own explanation ends up in the error's
  // brackets.
  if (!run.status) {
    return base::fail(base::Error::Wrap("échec de l'arrêt du PID " + number + ": ",
                                        run.status.error(), " (" + run.output + ")"));
  }
  return {};
}

}  // namespace kessnar::daemon
