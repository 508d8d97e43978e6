#include <string>
#include <string_view>

#include "daemon/daemon_internal.hpp"
#include "platform/platform.hpp"

namespace kessnar::daemon {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

base::Status terminate(std::int64_t pid) {
  const std::string number = std::to_string(pid);
  // Started like the service itself: in the user's console, no hidden window.
  const platform::Completed run = platform::Run(platform::Command{
      .name = "taskkill",
      .args = {"/PID", number, "/T"},
      .mergeStderr = true,
  });
  if (!run.status) {
    return base::fail(base::Error::Wrap("échec de l'arrêt du PID " + number + ": ",
                                        run.status.error(), " (" + run.output + ")"));
  }
  return {};
}

}  // namespace kessnar::daemon
