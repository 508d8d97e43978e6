#pragma once

// Name resolution under a deadline, shared by both socket implementations;
// not part of the platform's interface.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/socket.hpp"

namespace kessnar::platform {

// The addresses to try for `host`: "localhost" is the loopback itself, so it
// needs no resolver (nor its files, nor its time); any other host as it is.
std::vector<std::string> LoopbackOrHost(std::string_view host);

// One lookup at a time may run past its deadline (a name server that never
// answers): while it runs, the next lookup is refused at once, so a service
// loses one thread to a dead resolver, not one per check.
bool ClaimLookup();
void ReleaseLookup();

// Runs `lookup`, a blocking resolution of `host`, on a thread of its own and
// gives its result, or fails when `deadline` passes first (the thread then
// ends on its own, its result dropped).
template <class List, class Lookup>
base::Result<List> LookupWithin(Lookup lookup, Deadline deadline, const std::string& host) {
  if (!ClaimLookup()) {
    return base::fail("résolution de " + host +
                      " : une résolution précédente n'a pas encore abouti");
  }
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<base::Result<List>> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, lookup = std::move(lookup)]() mutable {
    base::Result<List> result = lookup();
    const std::lock_guard hold(shared->lock);
    shared->result.emplace(std::move(result));
    ReleaseLookup();
    shared->done.notify_one();
  }).detach();
  std::unique_lock hold(shared->lock);
  if (!shared->done.wait_until(hold, deadline, [&] { return shared->result.has_value(); })) {
    return base::fail("résolution de " + host + " : " + std::string(deadlinePassed));
  }
  return std::move(*shared->result);
}

}  // namespace kessnar::platform
