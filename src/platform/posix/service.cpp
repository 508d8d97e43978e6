#include "platform/service.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

std::atomic<bool> hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void NoteHangup(int /*signal*/) { hangup.store(true); }

Status Duplicate(int from, int to) {
  while (::dup2(from, to) < 0) {
    if (errno != EINTR) return base::fail("dup2: " + posix::ErrnoText(errno));
  }
  return {};
}

}  // namespace

void WatchHangup() {
  struct sigaction action {};
  action.sa_handler = NoteHangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &action, nullptr);
}

bool TakeHangup() { return hangup.exchange(false); }

Status RedirectStandardStreams(const File& file) {
  const int fd = static_cast<int>(file.handle());
  if (auto out = Duplicate(fd, STDOUT_FILENO); !out) return out;
  return Duplicate(fd, STDERR_FILENO);
}

}  // namespace kessnar::platform
