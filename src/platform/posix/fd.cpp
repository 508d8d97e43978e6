/*
 * Wraps raw descriptor calls so that failures come back as errors carrying the errno text.
 */
#include "platform/posix/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kessnar::platform::posix {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

base::Status WriteAll(int fd, std::string_view text, std::size_t* written) {
  std::size_t done = 0;
  // Without a caller's counter the local one stands in, so the loop can count unconditionally.
  if (written == nullptr) written = &done;
  *written = 0;
  while (!text.empty()) {
    const ssize_t got = ::write(fd, text.data(), text.size());
    if (got < 0) {
      // An interrupted call wrote nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return base::fail(ErrnoText(errno));
    }
    *written += static_cast<std::size_t>(got);
    // If 4 of 10 bytes went in, the next round offers the other 6.
    text.remove_prefix(static_cast<std::size_t>(got));
  }
  return {};
}

void Close(int fd) { ::close(fd); }

base::Result<UniqueFd> DuplicateAbove(int fd, int floor) {
  // The kernel picks the lowest free number from floor + 1 up: a floor of 2 gives 3 or more.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, floor + 1);
  if (copy < 0) return base::fail("fcntl: " + ErrnoText(errno));
  return UniqueFd(copy);
}

}  // namespace kessnar::platform::posix
