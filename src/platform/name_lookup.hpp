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
  shared->done.wait_until(hold, deadline, [&] { return shared->result.has_value(); });
  std::optional<base::Result<List>> result = std::move(shared->result);
  if (!result) return base::fail("résolution de " + host + " : " + std::string(deadlinePassed));
  return std::move(*result);
}

// Connects to the first address of `host` that accepts: `resolve(name)`
// gives an address list (addrinfo or ADDRINFOW), `connect(address)` a socket.
// A refusal moves on to the next address; the deadline ends the search.
template <class Resolve, class Connect>
base::Result<Socket> ConnectFirst(std::string_view host, Resolve resolve, Connect connect) {
  std::optional<base::Error> last;
  for (const std::string& candidate : LoopbackOrHost(host)) {
    auto addresses = resolve(candidate);
    if (!addresses) return base::fail(addresses.error());
    for (const auto* address = addresses->get(); address != nullptr; address = address->ai_next) {
      auto socket = connect(*address);
      if (socket) return socket;
      last = std::move(socket.error());
      if (last->message() == deadlinePassed) return base::fail(*last);
    }
  }
  return base::fail(
      last.value_or(base::Error("résolution de " + std::string(host) + " : aucune adresse")));
}

}  // namespace kessnar::platform
