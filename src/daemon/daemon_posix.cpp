#include <string>
#include <string_view>

#include "action/applier.hpp"
#include "daemon/daemon_internal.hpp"

namespace kessnar::daemon {

bool sameName(std::string_view a, std::string_view b) { return a == b; }

base::Status terminate(std::int64_t pid) {
  // SIGTERM to the service and its descendants, as --apply does.
  if (auto ended = action::NewApplier()->Terminate(pid); !ended) {
    return base::fail(
        base::Error::Wrap("échec de l'arrêt du PID " + std::to_string(pid) + ": ", ended.error()));
  }
  return {};
}

}  // namespace kessnar::daemon
