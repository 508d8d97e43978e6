/*
 * Answers localhost without a resolver and holds the flag that limits lookups to one at a time.
 */
#include "platform/name_lookup.hpp"

#include <atomic>

#include "base/text.hpp"

namespace kessnar::platform {

namespace {

// Process-wide: the resolver it guards is.
std::atomic<bool> lookupRunning{false};

}  // namespace

std::vector<std::string> LoopbackOrHost(std::string_view host) {
  if (base::EqualFoldASCII(host, "localhost")) return {"127.0.0.1", "::1"};
  return {std::string(host)};
}

// exchange tests and sets in one step, so two racing callers cannot both claim.
bool ClaimLookup() { return !lookupRunning.exchange(true); }

void ReleaseLookup() { lookupRunning.store(false); }

}  // namespace kessnar::platform
