/*
 * Notes SIGHUP in an atomic flag and points standard output and error at a log file. TakeHangup
 * sees nothing until WatchHangup has run; after a hangup the caller can redirect the streams to a
 * newly opened file. StandardOutputIsFile compares file identity, so a renamed log no longer
 * matches its old path.
 */
#include "platform/service.hpp"

#include <signal.h>
#include <sys/stat.h>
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

// Reading and clearing are one step, so a hangup landing in between is not lost; several before
// one call count as one.
bool TakeHangup() { return hangup.exchange(false); }

Status RedirectStandardStreams(const File& file) {
  const int fd = static_cast<int>(file.handle());
  // If standard error fails after this, standard output already writes to the new file.
  if (auto out = Duplicate(fd, STDOUT_FILENO); !out) return out;
  return Duplicate(fd, STDERR_FILENO);
}

bool StandardOutputIsFile(const std::string& path) {
  struct stat output {};
  struct stat entry {};
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::lstat(path.c_str(), &entry) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return S_ISREG(output.st_mode) && output.st_dev == entry.st_dev && output.st_ino == entry.st_ino;
}

Status WriteStandardOutput(std::string_view text, std::size_t& written) {
  if (auto status = posix::WriteAll(STDOUT_FILENO, text, &written); !status) {
    return base::fail(Error::Wrap("write /dev/stdout: ", status.error()));
  }
  return {};
}

}  // namespace kessnar::platform
